// The caller's last-error code, kept across a scope.
#pragma once

#include "platform/SystemCalls.h"

namespace platform {

// Keeps the caller's last-error code across a scope, so that logging a failure never changes the
// code that the failing call left (opening and writing the log set their own).
class KeepLastError {
public:
    KeepLastError() : code_(sys::GetLastError()) {}
    ~KeepLastError() { sys::SetLastError(code_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD code_;
};

} // namespace platform
