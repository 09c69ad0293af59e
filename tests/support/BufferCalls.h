// The three buffer calls of either the exports (the shared object) or an object's slots, called
// as the header declares them. It needs only the loader, so that the guest hosts and the
// benchmarks use it as the tests do.
#pragma once

#include "VEVAZErizir.h"
#include "loader/DsmModule.h"

namespace test {

// The buffer exports of a loaded module, as a host resolves them.
struct BufferExports {
    unsigned char* (*transform)(unsigned char*, int, int*);
    unsigned char* (*restore)(unsigned char*, int, int*);
    void (*release)(unsigned char*);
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

} // namespace test
