// UTF-8 <-> wchar_t conversion for the POSIX layer (names, values and paths), independent of
// the process locale. Nothing here allocates: text goes into the caller's bounded buffers.
#pragma once

#include <cstddef>

#include "platform/posix/WinTypes.h"

namespace platform {

// Writes `length` units of `text` as UTF-8, with a terminator, into `out` of `size` bytes.
// ERROR_NO_UNICODE_TRANSLATION when a unit is no character (a surrogate or a value past
// U+10FFFF), ERROR_BUFFER_OVERFLOW when the text does not fit; `out` is then unusable.
DWORD ToUtf8(const wchar_t* text, size_t length, char* out, size_t size);

// Wide units written into `out` up to `room`, and counted in full, so that one pass can both
// measure and fill.
struct WideSink {
    wchar_t* out;
    size_t room;
    size_t count;
    void Put(wchar_t c) {
        if (count < room)
            out[count] = c;
        ++count;
    }
};

// Puts the characters of the UTF-8 `text` into `sink`. False when `text` is not UTF-8 (a
// truncated or overlong sequence, a surrogate, a value past U+10FFFF): such bytes are never
// read as some other character.
bool PutUtf8(const char* text, WideSink& sink);

} // namespace platform
