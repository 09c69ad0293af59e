// The environment over the C library's: names and values are converted between UTF-8 and
// wchar_t in bounded buffers on the stack, and a failure sets its last-error code.
#include "platform/posix/Text.h"
#include "platform/posix/WinTypes.h"

#include <cstdlib>
#include <cwchar>

namespace {

constexpr size_t kNameBytes = 256; // an environment variable's name in UTF-8

// The UTF-8 value of the variable whose name is the `length` units at `name`; null, with the
// reason in `error`, when there is none.
const char* FindVariable(const wchar_t* name, size_t length, DWORD* error) {
    char utf8[kNameBytes];
    *error = platform::ToUtf8(name, length, utf8, sizeof utf8);
    if (*error)
        return nullptr;
    const char* value = std::getenv(utf8);
    if (!value)
        *error = ERROR_ENVVAR_NOT_FOUND;
    return value;
}

// Puts `source` into `sink` with each %NAME% whose variable is defined replaced by its value;
// other text, undefined references included, goes in unchanged. False when a value is not
// UTF-8.
bool Expand(const wchar_t* source, platform::WideSink& sink) {
    for (const wchar_t* p = source; *p;) {
        const wchar_t* close = *p == L'%' ? std::wcschr(p + 1, L'%') : nullptr;
        if (close && close > p + 1) {
            DWORD error;
            const char* value = FindVariable(p + 1, static_cast<size_t>(close - p - 1), &error);
            if (value) {
                if (!platform::PutUtf8(value, sink))
                    return false;
                p = close + 1;
                continue;
            }
        }
        sink.Put(*p++);
    }
    return true;
}

} // namespace

// Both environment calls convert names and values between UTF-8 and wchar_t; a value that is not
// UTF-8 makes them fail with ERROR_NO_UNICODE_TRANSLATION.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    DWORD error;
    const char* value = FindVariable(name, std::wcslen(name), &error);
    if (!value) {
        SetLastError(error);
        return 0;
    }
    platform::WideSink count = {nullptr, 0, 0};
    if (!platform::PutUtf8(value, count)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (count.count + 1 > size)
        return static_cast<DWORD>(count.count + 1);  // room needed, terminator included
    platform::WideSink sink = {buffer, size - 1, 0}; // bounded, as for ExpandEnvironmentStringsW
    platform::PutUtf8(value, sink);
    buffer[sink.count < size ? sink.count : size - 1] = L'\0';
    return static_cast<DWORD>(sink.count);
}

// Nothing is written when the result does not fit; the second pass is bounded all the same, as
// the environment may change in between.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    platform::WideSink count = {nullptr, 0, 0};
    if (!Expand(source, count)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    DWORD needed = static_cast<DWORD>(count.count + 1);
    if (needed > size)
        return needed;
    platform::WideSink sink = {destination, size - 1, 0};
    if (!Expand(source, sink)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    destination[sink.count < size ? sink.count : size - 1] = L'\0';
    return static_cast<DWORD>(sink.count + 1);
}
