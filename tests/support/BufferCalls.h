// The three buffer calls of either the exports (the shared object) or an object's slots, called
// as the header declares them. It needs only the loader, so that the guest hosts and the
// benchmarks use it as the tests do.
#pragma once

#include <cstring>
#include <vector>

#include "VEVAZErizir.h"
#include "loader/DsmModule.h"

namespace test {

// The buffer exports of a loaded module, as a host resolves them.
struct BufferExports {
    VEVAZErizirTransformBufferFn transform;
    VEVAZErizirRestoreBufferFn restore;
    VEVAZErizirFreeBufferFn release;
};

class BufferCalls {
public:
    // The exports of a loaded module.
    explicit BufferCalls(const BufferExports& exports) : exports_(exports), object_(nullptr) {}
    explicit BufferCalls(const DsmModule& module)
        : BufferCalls(
              BufferExports{module.TransformBuffer, module.RestoreBuffer, module.FreeBuffer}) {}
    // The slots of `object`.
    explicit BufferCalls(IPlugin* object) : exports_(), object_(object) {}

    unsigned char* Transform(unsigned char* data, int size, int* out) const {
        return object_ ? object_->TransformBuffer(data, size, out)
                       : exports_.transform(data, size, out);
    }
    unsigned char* Restore(unsigned char* data, int size, int* out) const {
        return object_ ? object_->RestoreBuffer(data, size, out)
                       : exports_.restore(data, size, out);
    }
    void Free(unsigned char* buffer) const {
        object_ ? object_->FreeBuffer(buffer) : exports_.release(buffer);
    }
    // For reports: "object" or "exports".
    const char* Name() const { return object_ ? "object" : "exports"; }

private:
    BufferExports exports_;
    IPlugin* object_;
};

// One plain text of `size` bytes (byte i = i * 7 + 3) out and back in the two restore phases, the
// message copied as the host's read: true when the same bytes come back and nothing lands
// behind them.
inline bool RoundTrip(const BufferCalls& calls, int size) {
    std::vector<unsigned char> plain(static_cast<size_t>(size)), back(plain.size() + 1, 0x5A);
    for (int i = 0; i < size; ++i)
        plain[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + 3);
    int length = -1, wanted = -1, got = -1;
    unsigned char* message = calls.Transform(plain.data(), size, &length);
    unsigned char* buffer = calls.Restore(nullptr, size, &wanted);
    if (!message || !buffer || length <= 0 || wanted != length)
        return false;
    std::memcpy(buffer, message, static_cast<size_t>(length));
    calls.Restore(back.data(), length, &got);
    return got == size && std::memcmp(back.data(), plain.data(), plain.size()) == 0 &&
           back[plain.size()] == 0x5A;
}

} // namespace test
