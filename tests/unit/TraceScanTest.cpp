// The trace value scanner: what VEVAZERIZIR_TRACE values are accepted, and as what.
#include <gtest/gtest.h>

#include "trace/TraceFlags.h"

namespace {

struct ScanCase {
    const wchar_t* text;
    bool accepted;
    uint32_t value;
    TraceRefusal why = TraceRefusal::None;
};
constexpr TraceRefusal kNoPrefix = TraceRefusal::NoPrefix, kNoNumber = TraceRefusal::NoNumber,
                       kTooWide = TraceRefusal::TooWide;

class TraceScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(TraceScan, ReadsAsTheHexPatternDoes) {
    const ScanCase& c = GetParam();
    uint32_t value = 0xDEADBEEF;
    TraceRefusal why = TraceRefusal::None;
    EXPECT_EQ(ScanTraceValue(c.text, &value, &why), c.accepted);
    EXPECT_EQ(why, c.why);
    if (c.accepted)
        EXPECT_EQ(value, c.value);
    else
        EXPECT_EQ(value, 0xDEADBEEFu) << "a refused value must not be stored";
}

INSTANTIATE_TEST_SUITE_P(
    Values, TraceScan,
    ::testing::Values(ScanCase{L"0x3", true, 0x3}, ScanCase{L"0x1", true, 0x1},
                      ScanCase{L"0x2", true, 0x2}, ScanCase{L"0x13;more", true, 0x13},
                      ScanCase{L"0x30", true, 0x30}, ScanCase{L"0xFf", true, 0xFF},
                      ScanCase{L"0x 7", true, 0x7},    // blanks after the literal 0x
                      ScanCase{L"0x0x21", true, 0x21}, // a second prefix is part of %x
                      ScanCase{L"0x0X21", true, 0x21},
                      ScanCase{L"0x-1", true, 0xFFFFFFFF}, // a sign, as scanf takes it
                      ScanCase{L"0x+5", true, 0x5}, ScanCase{L"0x0xg", true, 0x0},
                      ScanCase{L"0xffffffff", true, 0xFFFFFFFF},
                      ScanCase{L"0x00000000013", true, 0x13}, // leading zeros are not width
                      ScanCase{L"3", false, 0, kNoPrefix}, ScanCase{L"0X3", false, 0, kNoPrefix},
                      ScanCase{L" 0x3", false, 0, kNoPrefix}, ScanCase{L"0x", false, 0, kNoNumber},
                      ScanCase{L"0x;", false, 0, kNoNumber}, ScanCase{L"", false, 0, kNoPrefix},
                      ScanCase{L"x3", false, 0, kNoPrefix},
                      ScanCase{L"0x100000000", false, 0, kTooWide}, // wider than 32 bits: refused
                      ScanCase{L"0x123456789abcdef01", false, 0, kTooWide}));

} // namespace
