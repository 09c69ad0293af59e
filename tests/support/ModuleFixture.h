// A fresh module in this test process, with the log in a temporary folder, and round trips
// through its exports or through an IPlugin object.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/BufferCalls.h"
#include "support/TestSupport.h"

namespace test {

typedef std::vector<unsigned char> Bytes;

// Sets the log folder and the trace value (null: no variable) before anything logs.
class LoggedModule {
public:
    explicit LoggedModule(const char* trace = "0x3") {
        SetEnv("KVL_LOG", dir.str().c_str());
        SetEnv("VEVAZERIZIR_TRACE", trace);
    }
    std::filesystem::path log() const { return LogPath(dir.path()); }
    std::vector<std::string> messages() const { return LogMessages(log()); }
    bool logHas(const std::string& text) const { return LogHas(log(), text); }
    int logCount(const std::string& text) const {
        int n = 0;
        for (const std::string& m : messages())
            n += m.find(text) != std::string::npos;
        return n;
    }

    TempDir dir;
    Module m;
};

// Round trips through the buffer calls of either the exports or an object.
struct Calls : BufferCalls {
    explicit Calls(const Module& m) : BufferCalls(m) {}
    explicit Calls(DsmPlugin* p) : BufferCalls(p->object()) {}

    // The message for `plain`.
    Bytes Send(Bytes plain) const {
        int n = -1;
        unsigned char dummy = 0;
        unsigned char* out =
            Transform(plain.empty() ? &dummy : plain.data(), static_cast<int>(plain.size()), &n);
        if (!out || n < 0)
            return Bytes();
        return Bytes(out, out + n);
    }
    // The plain bytes of `message`, restored in two phases for `plainSize` bytes; fails the
    // test when the message size does not match what the first phase asks for.
    Bytes Receive(const Bytes& message, int plainSize) const {
        int want = -1;
        unsigned char* buffer = Restore(nullptr, plainSize, &want);
        EXPECT_EQ(want, static_cast<int>(message.size()));
        if (!buffer || want != static_cast<int>(message.size()))
            return Bytes();
        std::copy(message.begin(), message.end(), buffer);
        Bytes plain(message.size() + 1);
        int got = -1;
        Restore(plain.data(), want, &got);
        EXPECT_GE(got, 0);
        plain.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return plain;
    }
};

// Plain byte i = (i * 7 + 3) mod 256, as in tests/vectors/engine_messages.txt.
inline Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>((i * 7 + 3) % 256);
    return b;
}

// The message of the vector table for this engine, key and plain length.
inline Bytes VectorMessage(const std::string& engine, const std::string& key, size_t length) {
    return FindVector(engine, key, length).message;
}

} // namespace test
