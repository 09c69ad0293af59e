#include "trace/TraceFlags.h"

#include "platform/System.h"

std::atomic<uint32_t> TraceFlags{0}; // process-wide: written under LogLock

namespace {

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

bool IsBlank(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

} // namespace

bool ScanTraceValue(const wchar_t* text, uint32_t* value, TraceRefusal* refusal) {
    TraceRefusal unused;
    TraceRefusal& why = refusal ? *refusal : unused;
    why = TraceRefusal::NoPrefix;
    if (text[0] != L'0' || text[1] != L'x')
        return false;
    const wchar_t* p = text + 2;
    while (IsBlank(*p))
        ++p;
    bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+')
        ++p;
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X') && HexDigit(p[2]) >= 0)
        p += 2;
    uint64_t number = 0;
    bool wide = false;
    const wchar_t* digits = p;
    for (int d; (d = HexDigit(*p)) >= 0; ++p) {
        number = number * 16 + static_cast<uint64_t>(d);
        if (number > 0xFFFFFFFFu) {
            wide = true;
            number &= 0xFFFFFFFFu; // only keeps the loop from overflowing; refused below
        }
    }
    why = p == digits ? TraceRefusal::NoNumber : wide ? TraceRefusal::TooWide : TraceRefusal::None;
    if (why != TraceRefusal::None)
        return false;
    uint32_t result = static_cast<uint32_t>(number);
    *value = negative ? 0u - result : result;
    return true;
}

template <typename GetVariable> bool ReadTraceVariable(GetVariable read) {
    wchar_t buffer[kTraceValueUnits];
    DWORD length = read(L"VEVAZERIZIR_TRACE", buffer, kTraceValueUnits);
    if (length == 0 || length >= kTraceValueUnits)
        return false;
    uint32_t value;
    if (!ScanTraceValue(buffer, &value))
        return false;
    TraceFlags.store(value, std::memory_order_relaxed);
    return true;
}
template bool ReadTraceVariable(DWORD (*)(LPCWSTR, LPWSTR, DWORD));
