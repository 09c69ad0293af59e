#!/usr/bin/env python3
"""Makes gcm_messages.txt, the messages of the GCM engine, with Python's cryptography package
(PBKDF2HMAC, AESGCM), apart from the module's code; and checks the PBKDF2-HMAC-SHA256 vectors
of pbkdf2_sha256.txt (RFC 7914) with the same package first.
Usage: make_gcm_vectors.py [output-file]   (default: stdout)"""
import pathlib
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

HERE = pathlib.Path(__file__).resolve().parent
SALT = b"VEVAZErizir AES-256-GCM 1"
ITERATIONS = 600000
TAG = bytes([0xA3, 0x47])  # the engine's tag, 0x47A3 low byte first


def pbkdf2(password, salt, iterations, size):
    return PBKDF2HMAC(hashes.SHA256(), size, salt, iterations).derive(password)


def records(path):
    """The "Name = value" records of a table, separated by blank lines."""
    record = {}
    for line in path.read_text().splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if record:
                yield record
            record = {}
            continue
        name, value = line.split(" = ", 1)
        record[name] = value


def check_rfc_vectors():
    count = 0
    for r in records(HERE / "pbkdf2_sha256.txt"):
        key = pbkdf2(r["Password"].encode(), r["Salt"].encode(), int(r["Iterations"]),
                     len(bytes.fromhex(r["Key"])))
        if key.hex() != r["Key"]:
            raise SystemExit("make_gcm_vectors.py: PBKDF2 vector mismatch")
        count += 1
    if count != 2:
        raise SystemExit("make_gcm_vectors.py: expected 2 PBKDF2 vectors, checked %d" % count)
    print("PBKDF2-HMAC-SHA256 vectors: %d records OK" % count, file=sys.stderr)


def plain(n):
    return bytes((i * 7 + 3) % 256 for i in range(n))


def message(key, sender, count, data):
    nonce = sender + struct.pack("<I", count)
    sealed = AESGCM(key).encrypt(nonce, data, TAG)  # ciphertext, then the 16-byte tag
    made = TAG + nonce + sealed
    if AESGCM(key).decrypt(made[2:14], made[14:], made[:2]) != data:
        raise SystemExit("make_gcm_vectors.py: a message does not decrypt")
    return nonce, made


# Passwords: the usual one; one that agrees with it in its first 16 bytes; one byte; 127 bytes,
# the longest that the key store takes; bytes that are not ASCII (Windows-1252 text).
PASSWORDS = [
    b"VncPassword16chr",
    b"VncPassword16chrXYZW",
    b"a",
    bytes(33 + i % 94 for i in range(127)),
    "pässwörd".encode("cp1252"),
]
LENGTHS = [0, 1, 15, 16, 17, 1000]


def generate(out):
    print("# Messages of the GCM engine; made once with Python's cryptography (PBKDF2HMAC, AESGCM)",
          file=out)
    print("# by make_gcm_vectors.py. Key = PBKDF2-HMAC-SHA256(Password, \"%s\", %d, 32 bytes);"
          % (SALT.decode(), ITERATIONS), file=out)
    print("# Message = a3 47, Nonce (sender number, count low byte first), ciphertext, GCM tag,",
          file=out)
    print("# the tag bytes authenticated. Per password, in the order a receiver takes them.",
          file=out)
    print("# Plain byte i = (i * 7 + 3) mod 256.", file=out)
    keys = set()
    for p, password in enumerate(PASSWORDS):
        key = pbkdf2(password, SALT, ITERATIONS, 32)
        keys.add(key)
        sender = bytes(range(16 * p + 1, 16 * p + 9))
        sends = [(sender, count, n) for count, n in enumerate(LENGTHS)]
        if p == 0:
            # The last count of a sender, and a second sender whose counts start anywhere.
            sends.append((sender, 0xFFFFFFFF, 16))
            sends.append((bytes(range(0xF8, 0x100)), 1000000, 17))
        for sender_number, count, n in sends:
            nonce, made = message(key, sender_number, count, plain(n))
            print(file=out)
            print("Password = " + password.hex(), file=out)
            print("Key = " + key.hex(), file=out)
            print("Nonce = " + nonce.hex(), file=out)
            print("Plain = " + plain(n).hex(), file=out)
            print("Message = " + made.hex(), file=out)
    if len(keys) != len(PASSWORDS):
        raise SystemExit("make_gcm_vectors.py: two passwords gave one key")


check_rfc_vectors()
if len(sys.argv) > 1:
    with open(sys.argv[1], "w") as out:
        generate(out)
    print("wrote " + sys.argv[1], file=sys.stderr)
else:
    generate(sys.stdout)
