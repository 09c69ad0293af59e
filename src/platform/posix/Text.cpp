#include "platform/posix/Text.h"

namespace platform {

namespace {

bool IsCharacter(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The character at `p`, and the byte after it; null when the bytes at `p` are no character.
const unsigned char* Decode(const unsigned char* p, char32_t* c) {
    unsigned char b = *p;
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0)
        return nullptr;
    char32_t value = extra == 0 ? b : (b & (0x3F >> extra));
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) // also stops at the terminator
            return nullptr;
        value = (value << 6) | (p[i] & 0x3F);
    }
    static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000}; // below: an overlong form
    if (value < kSmallest[extra] || !IsCharacter(value))
        return nullptr;
    *c = value;
    return p + extra + 1;
}

} // namespace

DWORD ToUtf8(const wchar_t* text, size_t length, char* out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<char32_t>(text[i]);
        if (!IsCharacter(c))
            return ERROR_NO_UNICODE_TRANSLATION;
        unsigned char bytes[4];
        size_t count;
        if (c < 0x80) {
            bytes[0] = static_cast<unsigned char>(c);
            count = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            count = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            count = 4;
        }
        if (size - n <= count) // keeps room for the terminator
            return ERROR_BUFFER_OVERFLOW;
        for (size_t j = 0; j < count; ++j)
            out[n++] = static_cast<char>(bytes[j]);
    }
    if (n >= size)
        return ERROR_BUFFER_OVERFLOW;
    out[n] = '\0';
    return ERROR_SUCCESS;
}

bool PutUtf8(const char* text, WideSink& sink) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        char32_t c;
        p = Decode(p, &c);
        if (!p)
            return false;
        sink.Put(static_cast<wchar_t>(c));
    }
    return true;
}

} // namespace platform
