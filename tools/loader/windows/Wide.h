// Conversions between UTF-8, in which the host's text travels, and the system's wide strings.
#pragma once

#include <string>

namespace host {

// False for bytes that are not UTF-8.
bool Widen(const std::string& text, std::wstring* wide);
// False for a wide string that is not Unicode text (a lone surrogate).
bool ToUtf8(const wchar_t* wide, size_t length, std::string* text);

} // namespace host
