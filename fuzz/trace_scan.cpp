// The trace-variable scanner against a model of its rule, written here on its own: the literal
// "0x", then blanks, an optional sign, an optional 0x or 0X (taken only when a hex digit
// follows, as scanf's %x takes it), hex digits; a number wider than 32 bits is refused. For
// ASCII text the standard library's swscanf with "0x%x" must agree wherever it has an answer
// of its own (it does not refuse wide numbers). Each text lies in a buffer of its exact size.
//
// Input: one byte of options, then the value.
//   options bit 0  the value goes through the environment as UTF-8 bytes and InitLogFlags'
//                  reload; else straight to the scanner as wide text, where a byte 0xFF and
//                  the two bytes after it make one wide character (high byte first)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "support/Hex.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

[[noreturn]] void Fail(const char* what, uint32_t got, uint32_t wanted) {
    std::fprintf(stderr, "trace_scan: %s (0x%x, 0x%x)\n", what, got, wanted);
    std::abort();
}

enum class Verdict { kAccepted, kNoNumber, kTooWide };

// The rule. `value` receives the number modulo 2^32 (negated for a minus sign).
Verdict Model(const std::wstring& text, uint32_t* value) {
    if (text.compare(0, 2, L"0x") != 0)
        return Verdict::kNoNumber;
    size_t i = 2;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r')))
        ++i;
    bool negative = i < text.size() && text[i] == L'-';
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        ++i;
    if (i + 2 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
        test::HexDigit(text[i + 2]) >= 0)
        i += 2;
    size_t first = i;
    while (i < text.size() && test::HexDigit(text[i]) >= 0)
        ++i;
    if (i == first)
        return Verdict::kNoNumber;
    while (first < i - 1 && text[first] == L'0') // leading zeros add no width
        ++first;
    if (i - first > 8)
        return Verdict::kTooWide;
    uint32_t number = 0;
    for (size_t k = first; k < i; ++k)
        number = number << 4 | static_cast<uint32_t>(test::HexDigit(text[k]));
    *value = negative ? ~number + 1 : number;
    return Verdict::kAccepted;
}

// UTF-8 as the POSIX layer reads values: each character in turn; a byte that does not start
// a valid sequence (a stray continuation byte, a cut sequence, an overlong form, a surrogate,
// a value above U+10FFFF) becomes U+FFFD and decoding goes on with the next byte.
// The text of UTF-8 bytes; false in *allValid when some bytes are no character (each becomes U+FFFD
// in the text then).
std::wstring DecodeUtf8(const std::string& bytes, bool* allValid) {
    std::wstring out;
    *allValid = true;
    for (size_t i = 0; i < bytes.size();) {
        auto b = static_cast<unsigned char>(bytes[i]);
        int extra = b < 0x80 ? 0 : b >= 0xC0 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : 3;
        bool complete = b < 0x80 || (b >= 0xC0 && b < 0xF8);
        uint32_t c = b & (0x7F >> extra);
        for (int k = 1; complete && k <= extra; ++k) {
            complete = i + k < bytes.size() && (bytes[i + k] & 0xC0) == 0x80;
            c = c << 6 | (bytes[i + k] & 0x3F);
        }
        const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        bool valid = complete && c >= least[extra] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        out += valid ? static_cast<wchar_t>(c) : L'\xFFFD';
        *allValid = *allValid && valid;
        i += valid ? static_cast<size_t>(extra) + 1 : 1;
    }
    return out;
}

void CheckScanner(const std::wstring& text) {
    std::unique_ptr<wchar_t[]> exact(new wchar_t[text.size() + 1]);
    std::wmemcpy(exact.get(), text.c_str(), text.size() + 1);
    const uint32_t kUntouched = 0x5EED5EED;
    uint32_t got = kUntouched;
    bool accepted = ScanTraceValue(exact.get(), &got);
    uint32_t wanted = 0;
    Verdict verdict = Model(text, &wanted);
    if (accepted != (verdict == Verdict::kAccepted))
        Fail(accepted ? "accepted a value the rule refuses" : "refused a value the rule accepts",
             got, wanted);
    if (accepted && got != wanted)
        Fail("read another number", got, wanted);
    if (!accepted && got != kUntouched)
        Fail("a refused value was stored", got, kUntouched);

    bool ascii = true;
    for (wchar_t c : text)
        ascii = ascii && c > 0 && c < 0x80;
    if (!ascii || verdict == Verdict::kTooWide)
        return;
    unsigned int standard = 0;
    int fields = std::swscanf(exact.get(), L"0x%x", &standard);
    if ((fields == 1) != accepted || (accepted && standard != got))
        Fail("differs from swscanf", got, standard);
}

// The environment entry of the trace variable, put in place once and rewritten for every
// input: setenv would keep every value it was ever given, and the harness would grow without
// bound.
constexpr size_t kMaxInput = 1024;
constexpr size_t kValueAt = sizeof "VEVAZERIZIR_TRACE=" - 1;
char traceEntry[kValueAt + kMaxInput + 1] = "VEVAZERIZIR_TRACE=";

// Through the environment: the value in UTF-8, read into 100 units at most (99 characters and
// the terminator); a value that is longer, not valid UTF-8 or not accepted leaves TraceFlags as
// it was.
void CheckEnvironment(const std::string& bytes) {
    bool utf8 = true;
    std::wstring text = DecodeUtf8(bytes, &utf8);
    const uint32_t kBefore = 0xA5A5A5A4; // no log bit: the reload opens nothing
    TraceFlags.store(kBefore);
    std::memcpy(traceEntry + kValueAt, bytes.c_str(), bytes.size() + 1);
    ReloadTraceFlags();
    uint32_t wanted = kBefore;
    uint32_t value = 0;
    if (utf8 && text.size() < 100 && Model(text, &value) == Verdict::kAccepted)
        wanted = value;
    uint32_t got = TraceFlags.load();
    if (got != wanted)
        Fail("TraceFlags after the reload", got, wanted);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A log that a value asks for can't be opened: its folder does not exist.
    setenv("KVL_LOG", "/nonexistent/vevazerizir-fuzz", 1);
    unsetenv("VEVAZERIZIR_TRACE");
    LoadTraceFlags();
    putenv(traceEntry); // from now on the variable is this buffer (empty until an input)
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput)
        return 0;
    if (data[0] & 1) {
        std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
        CheckEnvironment(bytes.substr(0, bytes.find('\0')));
        return 0;
    }
    std::wstring text;
    for (size_t i = 1; i < size && data[i] != 0; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text += static_cast<wchar_t>(data[i + 1] << 8 | data[i + 2]);
            i += 2;
        } else {
            text += static_cast<wchar_t>(data[i]);
        }
    }
    CheckScanner(text.substr(0, text.find(L'\0')));
    return 0;
}
