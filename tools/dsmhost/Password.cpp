// The password as the bytes that a host passes: Unicode text goes into the character set of the
// system's narrow strings (the ANSI code page on Windows), or into UTF-8 with --key-utf8; a
// character that the set cannot hold is refused, never replaced. POSIX variables hold bytes,
// which go as they are.
#include <cerrno>
#include <cstring>

#include "Host.h"
#include "loader/HostOs.h"

namespace {

constexpr size_t kMaxKeyFile = 1 << 20;

unsigned char Byte(const std::string& text, size_t i) {
    return static_cast<unsigned char>(text[i]);
}

// The character at text[*i], moving *i past it; false for bytes that are not UTF-8: stray or
// cut sequences, overlong forms, surrogates, values beyond U+10FFFF.
bool NextUtf8(const std::string& text, size_t* i, char32_t* c) {
    unsigned char first = Byte(text, *i);
    size_t length = first < 0x80                    ? 1
                    : first >= 0xC2 && first < 0xE0 ? 2
                    : first >= 0xE0 && first < 0xF0 ? 3
                    : first >= 0xF0 && first < 0xF5 ? 4
                                                    : 0;
    if (length == 0 || text.size() - *i < length)
        return false;
    char32_t value = length == 1 ? first : first & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = Byte(text, *i + k);
        if ((next & 0xC0) != 0x80)
            return false;
        value = value << 6 | (next & 0x3F);
    }
    static const char32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLowest[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
        return false;
    *i += length;
    *c = value;
    return true;
}

void AppendUtf8(char32_t c, std::string* text) {
    if (c < 0x80) {
        *text += static_cast<char>(c);
        return;
    }
    static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    *text += static_cast<char>(kLead[more] | (c >> (6 * more)));
    for (int k = more - 1; k >= 0; --k)
        *text += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
}

// `source` names the key file ("key file NAME", or standard input).
UsageError NotText(const std::string& source) {
    return UsageError{source + " is neither UTF-8 nor UTF-16 with a byte-order mark"};
}

// The first line of UTF-16 text behind its byte-order mark, as UTF-8.
std::string Utf16Line(const std::string& content, bool bigEndian, const std::string& source) {
    auto unit = [&](size_t i) -> char32_t {
        return bigEndian ? Byte(content, i) << 8 | Byte(content, i + 1)
                         : Byte(content, i + 1) << 8 | Byte(content, i);
    };
    std::string line;
    for (size_t i = 2; i < content.size();) {
        if (content.size() - i < 2)
            throw NotText(source);
        char32_t c = unit(i);
        i += 2;
        if (c >= 0xDC00 && c < 0xE000)
            throw NotText(source);
        if (c >= 0xD800 && c < 0xDC00) {
            char32_t low = content.size() - i < 2 ? 0 : unit(i);
            if (low < 0xDC00 || low >= 0xE000)
                throw NotText(source);
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c == '\r' || c == '\n')
            break;
        AppendUtf8(c, &line);
    }
    return line;
}

// Sets the password from `text`: Unicode text (UTF-8), or when `unicode` is false the bytes of
// a POSIX variable or terminal, which `bytes` names. `empty` says what to do when there is
// none.
void SetPassword(const std::string& text, bool unicode, const std::string& empty, Options* options,
                 const char* bytes = "") {
    if (text.empty()) {
        options->noKey = empty;
        return;
    }
    if (text.find('\0') != std::string::npos)
        throw UsageError{"the password holds a NUL character (a UTF-16 key file needs a "
                         "byte-order mark)"};
    if (options->keyUtf8) {
        if (!unicode && !IsUtf8(text))
            throw UsageError{"the password is not UTF-8 text, as --key-utf8 wants it"};
        options->key = text;
        options->keyCharset = "UTF-8";
    } else if (!unicode) {
        options->key = text;
        options->keyCharset = bytes;
    } else {
        std::string charset;
        switch (host::ToNarrowCharset(text, &options->key, &charset)) {
        case host::Encoded::Done:
            break;
        case host::Encoded::DoesNotFit:
            throw UsageError{"the password has a character that " + charset +
                             " cannot hold; --key-utf8 passes it as UTF-8"};
        case host::Encoded::NoCharset:
            throw UsageError{"cannot find " + charset +
                             "; --key-utf8 passes the password as UTF-8"};
        }
        options->keyCharset = charset;
    }
    options->haveKey = true;
}

} // namespace

bool IsUtf8(const std::string& text) {
    char32_t c;
    for (size_t i = 0; i < text.size();)
        if (!NextUtf8(text, &i, &c))
            return false;
    return true;
}

bool ToWide(const std::string& utf8, std::wstring* wide) {
    wide->clear();
    char32_t c;
    for (size_t i = 0; i < utf8.size();) {
        if (!NextUtf8(utf8, &i, &c))
            return false;
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            *wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        *wide += static_cast<wchar_t>(c);
    }
    return true;
}

std::string KeyFileLine(const std::string& content, const std::string& source) {
    if (content.size() >= 2 && Byte(content, 0) == 0xFF && Byte(content, 1) == 0xFE)
        return Utf16Line(content, false, source);
    if (content.size() >= 2 && Byte(content, 0) == 0xFE && Byte(content, 1) == 0xFF)
        return Utf16Line(content, true, source);
    size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0, end = start;
    char32_t c;
    while (end < content.size() && content[end] != '\r' && content[end] != '\n')
        if (!NextUtf8(content, &end, &c))
            throw NotText(source);
    return content.substr(start, end - start);
}

void ReadKeyFile(const std::string& path, Options* options) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : "key file " + path;
    FILE* file = standardInput ? stdin : host::OpenFile(path, "rb");
    if (!file)
        throw UsageError{"cannot read " + name + ": " + std::strerror(errno)};
    std::string content(kMaxKeyFile + 1, '\0');
    size_t size = std::fread(&content[0], 1, content.size(), file);
    bool failed = std::ferror(file);
    int error = errno;
    if (!standardInput)
        std::fclose(file);
    if (failed)
        throw UsageError{"cannot read " + name + ": " + std::strerror(error)};
    if (size > kMaxKeyFile)
        throw UsageError{name + " is larger than 1 MiB"};
    content.resize(size);
    SetPassword(KeyFileLine(content, name), true,
                "the first line of " + name +
                    " is empty, and an empty password is no key: write the VNC password on it",
                options);
}

bool ReadKeyVariable(const std::string& name, bool named, Options* options) {
    std::string value;
    switch (host::GetEnv(name, &value)) {
    case host::Variable::Unset:
        if (named)
            options->noKey = "variable " + name + " is not set";
        return false;
    case host::Variable::NotText:
        throw UsageError{"variable " + name + " is not Unicode text"};
    case host::Variable::Set:
        SetPassword(value, host::kVariablesAreText,
                    "variable " + name +
                        " is empty, and an empty password is no key: set it to the VNC password",
                    options, "the variable's bytes");
    }
    return true;
}

// The terminal gives text where variables do (Windows' console), bytes where they hold bytes.
void ReadKeyFromTerminal(Options* options) {
    std::string line;
    if (!host::ReadHiddenLine("dsmhost: password (not shown): ", &line))
        throw UsageError{"cannot read the password from the terminal"};
    SetPassword(line, host::kVariablesAreText,
                "the password typed is empty, and an empty password is no key", options,
                "the terminal's bytes");
}
