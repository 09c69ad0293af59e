// Byte dumps for log lines: exact texts, the bounded form of long data, and the text buffer that
// the dumps of one object share.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "trace/DataPrinting.h"

namespace {

// Bytes 0, 1, 2, ... so that every position of a dump can be read off its value.
std::vector<unsigned char> Counting(int size) {
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    return bytes;
}

TEST(DataPrinting, NamesMissingAndEmptyData) {
    DataPrinting printer;
    unsigned char byte = 0x41;
    EXPECT_STREQ(printer.PrintData(nullptr, 5, 32), "NULL");
    EXPECT_STREQ(printer.PrintData(nullptr, 0, 32), "NULL");
    EXPECT_STREQ(printer.PrintData(&byte, 0, 32), "LEN 0");
}

TEST(DataPrinting, ShortDataInLowercaseWithLeadingZeros) {
    DataPrinting printer;
    const unsigned char tag[] = {0x0a, 0xff};
    EXPECT_STREQ(printer.PrintData(tag, 2, 32), "0aff (2 bytes)");
    const unsigned char one[] = {0x05};
    EXPECT_STREQ(printer.PrintData(one, 1, 32), "05 (1 bytes)"); // the suffix always says bytes
    const unsigned char mixed[] = {0x00, 0x01, 0x0f, 0x10, 0xab, 0xcd, 0xef, 0xff};
    EXPECT_STREQ(printer.PrintData(mixed, 8, 32), "00010f10abcdefff (8 bytes)");
}

TEST(DataPrinting, DataOfExactlyTheLimitIsShownWhole) {
    DataPrinting printer;
    std::vector<unsigned char> data = Counting(32);
    EXPECT_STREQ(printer.PrintData(data.data(), 32, 32),
                 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f (32 bytes)");
    EXPECT_STREQ(printer.PrintData(data.data(), 8, 8), "0001020304050607 (8 bytes)");
}

// One byte over the limit: limit - 4 leading bytes, "..", the last three bytes, so that the hex
// part is exactly 2 x limit characters.
TEST(DataPrinting, DataOverTheLimitShowsItsHeadAndItsLastBytes) {
    DataPrinting printer;
    std::vector<unsigned char> data = Counting(100);
    EXPECT_STREQ(printer.PrintData(data.data(), 33, 32),
                 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b..1e1f20 (33 bytes)");
    EXPECT_STREQ(printer.PrintData(data.data(), 100, 32),
                 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b..616263 (100 bytes)");
    EXPECT_STREQ(printer.PrintData(data.data(), 9, 8), "00010203..060708 (9 bytes)");
    EXPECT_STREQ(printer.PrintData(data.data(), 5, 4), "..020304 (5 bytes)");
}

// The text stays bounded by the limit however long the data, also for a limit above the
// buffer's first size.
TEST(DataPrinting, TextLengthDependsOnTheLimitOnly) {
    DataPrinting printer;
    std::vector<unsigned char> data = Counting(5000);
    for (int limit : {4, 32, 100, 1000}) {
        SCOPED_TRACE(limit);
        std::string text = printer.PrintData(data.data(), 5000, limit);
        EXPECT_EQ(text.size(), static_cast<size_t>(2 * limit) + std::strlen(" (5000 bytes)"));
        EXPECT_EQ(text.substr(text.size() - 21), "..858687 (5000 bytes)") << text;
    }
}

// A dump after a longer one on the same object reads as on a fresh object: nothing of the
// earlier text is left behind.
TEST(DataPrinting, SmallerLimitAfterLargerGivesTheFreshText) {
    std::vector<unsigned char> data = Counting(300);
    DataPrinting used;
    used.PrintData(data.data(), 300, 120);
    DataPrinting fresh;
    std::string expected = fresh.PrintData(data.data(), 40, 8);
    EXPECT_EQ(expected, "00010203..252627 (40 bytes)");
    EXPECT_EQ(std::string(used.PrintData(data.data(), 40, 8)), expected);
    const unsigned char tag[] = {0xa3, 0x21};
    EXPECT_STREQ(used.PrintData(tag, 2, 32), "a321 (2 bytes)");
}

TEST(DataPrinting, ReserveTextReportsTheBufferSize) {
    DataPrinting printer;
    EXPECT_EQ(printer.ReserveText(32), 95); // the size every object starts with
    EXPECT_EQ(printer.ReserveText(8), 95);  // a smaller limit keeps the larger buffer
    EXPECT_EQ(printer.ReserveText(64), 64 * 2 + 31);
    EXPECT_EQ(printer.ReserveText(32), 64 * 2 + 31);
    EXPECT_EQ(printer.ReserveText(0), 31); // a limit of 0 releases the buffer
    EXPECT_EQ(printer.ReserveText(16), 16 * 2 + 31);
    const unsigned char tag[] = {0x0a, 0xff};
    EXPECT_STREQ(printer.PrintData(tag, 2, 32), "0aff (2 bytes)");
}

} // namespace
