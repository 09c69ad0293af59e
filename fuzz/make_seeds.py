#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<harness>/: one small input per case that each
harness should start from (the input layouts are described at the top of each harness). Run it
again after changing a layout; the fuzzers add what they find to copies, never here."""
import hashlib
import pathlib
import re
import struct

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
ENGINES = pathlib.Path(__file__).resolve().parent.parent / "src" / "crypt" / "Engines.h"
IV = bytes.fromhex("c43648663b644eaca9532deb4ee50aaa")
KEY = b"fuzzing-key-0123456789"  # the key that the restore harness sets
KEY16 = KEY[:16]  # what the CBC engines take of it
GCM_KEY = PBKDF2HMAC(hashes.SHA256(), 32, b"VEVAZErizir AES-256-GCM 1", 600000).derive(KEY)
GCM_TAG = struct.pack("<H", 0x47A3)


def aes(key32, plain):
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key32), modes.CBC(IV)).encryptor()
    return enc.update(data) + enc.finalize()


def write(harness, name, data):
    folder = ROOT / harness
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def restore(name, engine, options, param, payload):
    write("restore", name, bytes([engine, options]) + struct.pack("<H", param) + payload)


def engines():
    """The rows of the engines' table, in its order (the harnesses number the engines so):
    each engine's class and its tag (0: none)."""
    rows = re.findall(r"^\s*ENGINE\((\w+), (\w+), (0x[0-9A-Fa-f]+|0), (?:true|false), "
                      r"(?:true|false)\)", ENGINES.read_text(), re.M)
    return [(name, int(tag, 16)) for name, _, tag in rows]


def gcm(plain):
    """The GCM engine's message body for the plain text: a nonce of a sender number of its own
    and a count, the ciphertext and the GCM tag."""
    nonce = bytes(range(0xA0, 0xA8)) + struct.pack("<I", 5)
    return nonce + AESGCM(GCM_KEY).encrypt(nonce, plain, GCM_TAG)


# Each engine's seed names and the body of its message for the plain text (with the key that
# the restore harness sets): the AES engines' ciphertext, the pass-through engine's plain bytes.
BODIES = {
    "CNGWinCrypt": ("cng", lambda p: aes(KEY16 * 2, p)),
    "WinCrypt": ("cryptoapi", lambda p: aes(hashlib.sha256(KEY16).digest(), p)),
    "NoCrypt": ("pass", lambda p: p),
    "CNGGcmCrypt": ("gcm", gcm),
}
NUMBER = {name: i for i, (name, _) in enumerate(engines())}  # each engine's place in the table
CNG, CAPI, PASS = (NUMBER[n] for n in ("CNGWinCrypt", "WinCrypt", "NoCrypt"))

plain = b"hello, world"
for engine, (name, tag) in enumerate(engines()):
    if name not in BODIES:
        raise SystemExit("make_seeds.py: no message for the engine %s" % name)
    n, body = BODIES[name]
    message = (struct.pack("<H", tag) if tag else b"") + body(plain)
    restore(f"{n}-raw-message", engine, 0x00, 0, message)
    restore(f"{n}-raw-verbose", engine, 0x01, 0, message)
    restore(f"{n}-raw-first-phase-size", engine, 0x08, 0, message)
    restore(f"{n}-raw-beyond-buffer", engine, 0x10, 5, message)
    restore(f"{n}-raw-negative", engine, 0x18, 7, message)
    restore(f"{n}-raw-no-first-phase", engine, 0x20, 0, message)
    restore(f"{n}-raw-twice", engine, 0x40, 0, message)
    restore(f"{n}-raw-one-byte", engine, 0x00, 0, message[:1])
    restore(f"{n}-raw-other-size", engine, 0x80, 40, message)
    restore(f"{n}-round-trip", engine, 0x02, 0, plain)
    restore(f"{n}-round-trip-empty", engine, 0x02, 0, b"")
    restore(f"{n}-round-trip-block", engine, 0x03, 0, bytes(range(32)))
    restore(f"{n}-bit-flip", engine, 0x02, 1 << 14 | 37, plain)
    restore(f"{n}-truncated", engine, 0x02, 2 << 14 | 17, plain)
    restore(f"{n}-lengthened", engine, 0x02, 3 << 14 | 0x41, plain)
    restore(f"{n}-foreign", engine, 0x06, 0, plain)
    restore(f"{n}-foreign-other", engine, 0x86, 0, plain)

for name, options, text in (
    ("cng-key", CNG, b"secret"),
    ("cryptoapi-key", CAPI, b"secret"),
    ("pass-key", PASS, b"secret"),
    ("key-and-more", CNG, b"secret,other,parts"),
    ("empty", CNG, b""),
    ("comma-only", CAPI, b","),
    ("host-handle", CNG | 4, b"ignored"),
    ("null-text", CNG | 8, b""),
    ("key-127", CNG, b"k" * 127),
    ("key-128", CNG, b"k" * 128),
    ("key-longer-than-16", CAPI, b"0123456789abcdefXYZ"),
    ("key-15", CNG, b"0123456789abcde"),
    ("zero-inside", CNG, b"k\x00hidden"),
):
    write("params", name, bytes([options]) + text)

for name, options, text in (
    ("hex3", 0, b"0x3"),
    ("blanks", 0, b"0x \t7"),
    ("minus", 0, b"0x-1"),
    ("plus", 0, b"0x+5"),
    ("second-prefix", 0, b"0x0X1f;more"),
    ("prefix-without-digit", 0, b"0x0xg"),
    ("eight-digits", 0, b"0xffffffff"),
    ("too-wide", 0, b"0x123456789"),
    ("leading-zeros", 0, b"0x00000000013"),
    ("no-prefix", 0, b"3"),
    ("capital-x", 0, b"0X3"),
    ("leading-blank", 0, b" 0x3"),
    ("wide-blank", 0, b"0x\xff\x30\x007"),
    ("wide-digit", 0, b"0x\xff\xff\x11"),
    ("env-hex13", 1, b"0x13;text"),
    ("env-99", 1, b"0x" + b"0" * 96 + b"7"),
    ("env-100", 1, b"0x" + b"0" * 97 + b"7"),
    ("env-utf8", 1, b"0x\xc3\xa9"),
):
    write("trace_scan", name, bytes([options]) + text)


def dump(name, limit, options, selector, data):
    write("data_printing", name,
          struct.pack("<hBH", limit, options, selector) + data)


data = bytes(range(256)) * 2
dump("two-bytes", 32, 0, 2, b"\x0a\xff")
dump("at-limit", 32, 0, 32, data[:32])
dump("over-limit", 32, 0, 33, data[:33])
dump("hundred", 32, 0, 100, data[:100])
dump("floor", 4, 0, 5, data[:5])
dump("below-floor", 1, 0, 9, data[:9])
dump("negative-limit", -5, 0, 9, data[:9])
dump("large-limit", 300, 0, 400, data[:400])
dump("null", 32, 1, 4, data[:4])
dump("empty", 32, 0, 0, b"")
dump("negative-size", 32, 0x10, 3, data[:3])
dump("fresh", 8, 2, 20, data[:20])
dump("released", 32, 4, 40, data[:40])
dump("smaller-reserve", 16, 8, 0x40, data[:64])
