// The first line of a key file as editors save it: UTF-8 with or without a byte-order mark, or
// UTF-16 with one; whatever else is refused, and so is a file too large to be a key file.
#include <gtest/gtest.h>

#include <fstream>

#include "dsmhost/Host.h"
#include "support/TestSupport.h"

namespace {

TEST(KeyFile, FirstLineAsUtf8) {
    struct Case {
        const char* what;
        std::string content, line;
    };
    // The strings with NUL bytes carry their length, because a std::string made from a bare
    // literal ends at the first NUL: 14 is the mark's 2 bytes plus six 2-byte units. The UTF-8
    // mark stands in a literal of its own since \xBF would otherwise swallow the hex digits "caf".
    // In the pair case, 3D D8 11 DD are the units D83D and DD11, which make U+1F511, in UTF-8 F0
    // 9F 94 91.
    const Case cases[] = {
        {"empty file", "", ""},
        {"UTF-8, LF", "secret\nnext", "secret"},
        {"UTF-8, CR LF", "secret\r\nnext", "secret"},
        {"UTF-8, CR", "secret\rnext", "secret"},
        {"UTF-8 without line end", "пароль", "пароль"},
        {"UTF-8 with byte-order mark",
         "\xEF\xBB\xBF"
         "café\r\n",
         "café"},
        {"only a byte-order mark", "\xEF\xBB\xBF", ""},
        {"four-byte UTF-8", "\xF0\x9F\x94\x91 key", "\xF0\x9F\x94\x91 key"},
        {"a later line is not read", "secret\n\xFF\xFE", "secret"},
        {"UTF-16LE, CR LF",
         std::string("\xFF\xFE"
                     "s\0e\0c\0\r\0\n\0x\0",
                     14),
         "sec"},
        {"UTF-16BE, LF", std::string("\xFE\xFF\0s\0e\0c\0\n", 10), "sec"},
        {"UTF-16LE, Cyrillic and a pair", std::string("\xFF\xFE\x3F\x04\x3D\xD8\x11\xDD", 8),
         "п\xF0\x9F\x94\x91"},
        {"UTF-16 only a byte-order mark", "\xFF\xFE", ""},
        {"UTF-16 without byte-order mark reads as UTF-8", std::string("s\0e\0", 4),
         std::string("s\0e\0", 4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyFileLine(c.content, "key.txt"), c.line) << c.what;
}

TEST(KeyFile, NotTextIsRefused) {
    struct Case {
        const char* what;
        std::string content;
    };
    // Each entry breaks one rule of the encoding. C0 AF and E0 80 AF spell "/" in more bytes than
    // it needs, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000. In "cut
    // before the line end", E5 announces three bytes, but the line ends after two.
    const Case cases[] = {
        {"Latin-1", "caf\xE9"},
        {"stray continuation byte", "a\x80"},
        {"cut sequence", "\xD0"},
        {"cut before the line end", "\xE5\xAF\n"},
        {"overlong form", "\xC0\xAF"},
        {"overlong three-byte form", "\xE0\x80\xAF"},
        {"UTF-8 surrogate", "\xED\xA0\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"UTF-8 byte-order mark, then Latin-1", "\xEF\xBB\xBF"
                                                "caf\xE9"},
        {"UTF-16 odd length", std::string("\xFF\xFEs\0e", 5)},
        {"UTF-16 lone high surrogate", std::string("\xFF\xFE\x3D\xD8s\0", 6)},
        {"UTF-16 high surrogate at the end", std::string("\xFF\xFE\x3D\xD8", 4)},
        {"UTF-16 lone low surrogate", std::string("\xFF\xFE\x11\xDD", 4)},
    };
    for (const Case& c : cases)
        EXPECT_THROW(KeyFileLine(c.content, "key.txt"), UsageError) << c.what;
}

// A NUL character (a UTF-16 file without its mark) and a file larger than 1 MiB.
TEST(KeyFile, NulAndHugeFilesAreRefused) {
    test::TempDir dir;
    std::string file = (dir.path() / "key.txt").string();
    Options options;
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // it is read.
    std::ofstream(file, std::ios::binary) << std::string("s\0e\0c\0", 6);
    EXPECT_THROW(ReadKeyFile(file, &options), UsageError);
    // Seven bytes over the limit; the short, valid first line does not save the file.
    std::ofstream(file, std::ios::binary) << "secret\n" << std::string(1 << 20, 'x');
    EXPECT_THROW(ReadKeyFile(file, &options), UsageError);
    // Neither refusal may leave the options claiming a key.
    EXPECT_FALSE(options.haveKey);
    // The 7 bytes of "secret\n" and the filler make exactly 1 MiB, the largest size accepted.
    std::ofstream(file, std::ios::binary) << "secret\n" << std::string((1 << 20) - 7, 'x');
    ReadKeyFile(file, &options);
    EXPECT_TRUE(options.haveKey);
    EXPECT_EQ(options.key, "secret");
}

} // namespace
