// What both benchmark programs do as a host: its buffers for one message size, and a round trip
// through an object of the module, restore in two phases included.
//
// Every restore, of the module and of the limit, starts with a copy of the message into the
// receive buffer: it stands for the host's read from the peer, which a real restore also
// needs, and an in-place decryption destroys the message, so it must be there afresh.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VEVAZErizir.h"
#include "support/EngineNames.h"

namespace bench {

constexpr int kSizes[] = {16, 256, 1024, 16384, 65536, 1 << 20, 4 << 20};
constexpr int kRoom = 64; // padding and tag room behind each buffer

// Ends the program with a message: defined by each program.
[[noreturn]] void Die(const std::string& message);

// What each engine is compared with, as bench/ratios.py reads it from the result's context:
// "label:name" for each engine of the table that has a name (not null), in the table's order,
// joined by commas.
inline std::string EngineNames(const char* const (&names)[test::kEngineCount]) {
    std::string text;
    for (int e = 0; e < test::kEngineCount; ++e)
        if (names[e])
            text += std::string(text.empty() ? "" : ",") + test::kEngines[e].label + ":" + names[e];
    return text;
}

// A host's buffers for one size: the plain text, the message as sent, the limit's receive
// buffer and the restored text. They are cut from one page-aligned block at page offsets 0,
// 1024, 2048 and 3072, so that no copy between two of them runs at a distance of 1 to 31 bytes
// modulo 4096, which makes REP MOVSB very slow on AMD CPUs: an accident of placement must not
// slow the limit.
struct HostBuffers {
    explicit HostBuffers(int bytes) : size(static_cast<size_t>(bytes)) {
        size_t stride = (size + kRoom + 4095) / 4096 * 4096 + 1024;
        block = static_cast<unsigned char*>(std::malloc(4 * stride + 2 * 4096));
        if (!block)
            Die("out of memory");
        unsigned char* page = block + (4096 - reinterpret_cast<uintptr_t>(block) % 4096);
        plain = page;
        wire = page + stride;
        rx = page + 2 * stride;
        out = page + 3 * stride;
        for (size_t i = 0; i < size; ++i)
            plain[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    ~HostBuffers() { std::free(block); }
    HostBuffers(const HostBuffers&) = delete;
    HostBuffers& operator=(const HostBuffers&) = delete;

    size_t size;
    unsigned char* block;
    unsigned char *plain, *wire, *rx, *out;
};

// The buffer calls on one object: a type of their own rather than tests/support's BufferCalls,
// so that the timed path holds no choice between an object and the exports.
struct ObjectCalls {
    IPlugin* object;
    unsigned char* Transform(unsigned char* d, int n, int* o) {
        return object->TransformBuffer(d, n, o);
    }
    unsigned char* Restore(unsigned char* d, int n, int* o) {
        return object->RestoreBuffer(d, n, o);
    }
};

// Restores one message in the two phases; returns the plain length, or -1.
template <typename Calls>
inline int Restore(Calls& calls, const unsigned char* message, int length, int plainSize,
                   unsigned char* out) {
    int needed = 0;
    unsigned char* in = calls.Restore(nullptr, plainSize, &needed);
    if (!in || needed != length)
        return -1;
    std::memcpy(in, message, static_cast<size_t>(length)); // the read from the peer
    int restored = -1;
    return calls.Restore(out, length, &restored) ? restored : -1;
}

// One round trip through the module; true when the plain text came back whole.
template <typename Calls> inline bool RoundTrip(Calls& calls, HostBuffers& b, int size) {
    int length = 0;
    unsigned char* message = calls.Transform(b.plain, size, &length);
    return message && Restore(calls, message, length, size, b.out) == size;
}

} // namespace bench
