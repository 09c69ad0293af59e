// UTF-8 <-> wchar_t conversion for the POSIX layer (names, values and paths), independent of
// the process locale.
#pragma once

#include <string>

namespace platform {

std::string ToUtf8(const wchar_t* text);
std::wstring FromUtf8(const char* text);

} // namespace platform
