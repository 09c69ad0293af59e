// Hex text of bytes and bytes of hex text, for the tests, the fuzz harnesses and the benchmarks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace test {

// The value of the hex digit `c`, in either case, or -1.
inline int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return static_cast<int>(c - L'0');
    if (c >= L'a' && c <= L'f')
        return static_cast<int>(c - L'a' + 10);
    if (c >= L'A' && c <= L'F')
        return static_cast<int>(c - L'A' + 10);
    return -1;
}

// The lower-case hex text of `size` bytes.
inline std::string ToHex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}
inline std::string ToHex(const std::vector<unsigned char>& v) {
    return ToHex(v.data(), v.size());
}

// The bytes of hex text, two digits each.
inline std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
    return bytes;
}

} // namespace test
