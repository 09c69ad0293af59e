#!/usr/bin/env python3
"""The GCM engine's messages, made by the built module through its exports as a host makes them,
restored with Python's cryptography package (PBKDF2HMAC, AESGCM), apart from the module's code:
for each password (up to its comma), every message decrypts under the key derived here, carries
the tag as its authenticated data and a nonce of one sender number and a count that goes up by
one; and messages made here are restored by the module, unless changed.
Usage: check_gcm_messages.py MODULE
Prints "all checks passed" and exits with 0 only when every check held."""
import ctypes
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

TAG = bytes([0xA3, 0x47])
SIZES = [0, 1, 15, 16, 17, 1000, 65536]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("check failed: " + what)


def key_of(password):
    return PBKDF2HMAC(hashes.SHA256(), 32, b"VEVAZErizir AES-256-GCM 1", 600000).derive(password)


os.environ["VEVAZERIZIR_TRACE"] = "0x40"  # the GCM engine, no log
module = ctypes.CDLL(sys.argv[1])
int_p = ctypes.POINTER(ctypes.c_int)
bytes_p = ctypes.POINTER(ctypes.c_ubyte)
module.SetParams.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
module.TransformBuffer.argtypes = [ctypes.c_char_p, ctypes.c_int, int_p]
module.TransformBuffer.restype = bytes_p
module.RestoreBuffer.argtypes = [ctypes.c_void_p, ctypes.c_int, int_p]
module.RestoreBuffer.restype = bytes_p
module.InitLogFlags.argtypes = []


def send(plain):
    size = ctypes.c_int(-1)
    message = module.TransformBuffer(plain or b"\0", len(plain), ctypes.byref(size))
    check(bool(message) and size.value == len(plain) + 30, "a message of the plain length + 30")
    return ctypes.string_at(message, size.value) if message else b""


def receive(message, plain_size):
    size = ctypes.c_int(-1)
    buffer = module.RestoreBuffer(None, plain_size, ctypes.byref(size))
    check(bool(buffer) and size.value == plain_size + 30, "a restore buffer of the message's size")
    ctypes.memmove(buffer, message, len(message))
    destination = ctypes.create_string_buffer(plain_size + 1)
    got = ctypes.c_int(-1)
    module.RestoreBuffer(destination, len(message), ctypes.byref(got))
    return destination.raw[:got.value] if got.value > 0 else b""


# The usual password; 127 bytes, the longest; bytes that are not ASCII; a text with more parts.
PARAMS = [b"VncPassword16chr", bytes(33 + i % 94 for i in range(127)),
          "pässwörd".encode("cp1252"), b"first part,second part"]
for params in PARAMS:
    password = params.split(b",")[0]
    check(module.SetParams(None, params) == 1, "SetParams")
    module.InitLogFlags()  # the next buffer call makes the shared object with this password
    aes = AESGCM(key_of(password))
    sender = None
    for count, n in enumerate(SIZES):
        plain = bytes((i * 7 + 3 + count) % 256 for i in range(n))
        message = send(plain)
        if len(message) != n + 30:
            continue
        check(message[:2] == TAG, "the tag a3 47")
        sender = sender or message[2:10]
        check(message[2:10] == sender, "one sender number in every nonce")
        check(struct.unpack("<I", message[10:14])[0] == count, "the count of the message")
        try:
            check(aes.decrypt(message[2:14], message[14:], message[:2]) == plain,
                  "Python's plain bytes")
        except Exception as error:  # cryptography's InvalidTag
            check(False, "Python refuses the module's message: %r" % error)
    # Python's messages, from a sender of its own: restored, unless one bit is changed.
    for count, n in enumerate([1, 100, 5000]):
        plain = os.urandom(n)
        nonce = b"\x11" * 8 + struct.pack("<I", 1000 + count)
        message = TAG + nonce + aes.encrypt(nonce, plain, TAG)
        flipped = bytearray(message)
        flipped[-1] ^= 1
        check(receive(bytes(flipped), n) == b"", "a changed message refused")
        check(receive(message, n) == plain, "Python's message restored")

print("some checks failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
