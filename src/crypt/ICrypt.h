// The engine interface: one plain buffer in, one message out, and back. Status: 0 success,
// negative failure; callers test the sign alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypt/Engines.h"
#include "platform/HeapAllocated.h"

typedef int32_t CryptStatus;

// The key buffer that Init reads: the password text, at most 127 bytes, then zeros.
constexpr size_t kKeyBufferSize = 128;

constexpr CryptStatus kStatusSuccess = 0;
constexpr CryptStatus kStatusBufferTooSmall = static_cast<CryptStatus>(0xC0000023);
constexpr CryptStatus kStatusInvalidParameter = static_cast<CryptStatus>(0xC000000D);
constexpr CryptStatus kStatusNoMemory = static_cast<CryptStatus>(0xC0000017);
constexpr CryptStatus kStatusInitFailed = static_cast<CryptStatus>(0xC0000142);
constexpr CryptStatus kStatusWrongTag = static_cast<CryptStatus>(0xC0000702);
// A message that is no whole number of cipher blocks, or shorter than any message of its engine
// (STATUS_INVALID_BUFFER_SIZE).
constexpr CryptStatus kStatusInvalidBufferSize = static_cast<CryptStatus>(0xC0000206);
// A message whose authentication tag does not check: changed, cut, spliced or of another key
// (STATUS_AUTH_TAG_MISMATCH, as CNG returns it).
constexpr CryptStatus kStatusNotAuthentic = static_cast<CryptStatus>(0xC000A002);
// An authentic message that its sender sent before one already taken: a replay, or out of
// order (SEC_E_OUT_OF_SEQUENCE).
constexpr CryptStatus kStatusOutOfSequence = static_cast<CryptStatus>(0x80090310);

class ICrypt : public platform::HeapAllocated {
public:
    virtual ~ICrypt() {}
    // Called once, right after construction, with the key buffer (kKeyBufferSize bytes).
    virtual CryptStatus Init(const unsigned char* key) = 0;
    // The size of the message for `length` plain bytes, tag included; 0 when no message can
    // be made for that length (a negative one, or one too large to express). It follows from
    // the length alone, so it may be asked on any thread, beside the engine's other calls.
    virtual int GetEncryptSize(int length) = 0;
    // Writes the whole message for `length` plain bytes at `destination`; `destinationLength`
    // is what GetEncryptSize gave, `capacity` the bytes allocated there.
    virtual CryptStatus Encrypt(const unsigned char* source, int length, unsigned char* destination,
                                int destinationLength, size_t capacity) = 0;
    // Restores one whole message of `length` bytes; `source` is working space. A message that
    // holds at most `plainLength` plain bytes writes them to `destination` and their number to
    // *outLength; a longer one is refused and writes nothing to `destination`.
    virtual CryptStatus Decrypt(unsigned char* source, int length, unsigned char* destination,
                                int plainLength, int* outLength) = 0;
};

// Message tags (the engines' table in crypt/Engines.h holds them) go low byte first.
inline void WriteTag(unsigned char* message, uint16_t tag) {
    message[0] = static_cast<unsigned char>(tag & 0xFF);
    message[1] = static_cast<unsigned char>(tag >> 8);
}

inline bool HasTag(const unsigned char* message, int length, uint16_t tag) {
    return length >= kTagSize && message[0] == (tag & 0xFF) && message[1] == (tag >> 8);
}

class DataPrinting;
// The line that the tagged engines write for a message that lacks their tag (or is shorter
// than a tag), as `engine`'s: the message's first bytes, at most two, in hex. The CNG and
// pass-through engines write it as CNGWinCrypt's.
CryptStatus RejectTag(DataPrinting& printer, const char* engine, const unsigned char* message,
                      int length);

// Whether the `size` bytes at `a` share a byte with the `otherSize` bytes at `b` (an empty or
// null range shares none): a buffer that a call writes must lie apart from what it reads.
inline bool Overlaps(const unsigned char* a, size_t size, const unsigned char* b,
                     size_t otherSize) {
    auto start = reinterpret_cast<uintptr_t>(a), other = reinterpret_cast<uintptr_t>(b);
    return a && b && size && otherSize && start < other + otherSize && other < start + size;
}

// The refusal of a message with more plain bytes than the host asked for: its destination has
// room for `room` bytes and no more. kStatusSuccess when `produced` fits.
CryptStatus CheckPlainLength(const char* engine, int produced, int room);
