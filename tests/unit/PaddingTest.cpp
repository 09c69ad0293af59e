// The PKCS#7 check that the CNG engine and the POSIX layer's ciphers make of a decrypted
// message: every pad byte counts, and nothing before the padding does.
#include <gtest/gtest.h>
#include <vector>

#include "platform/Padding.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Two blocks of plain bytes 0x41 that end in `pad` bytes of value `value`.
Bytes Message(unsigned pad, unsigned char value) {
    Bytes message(32, 0x41);
    for (unsigned i = 0; i < pad && i < message.size(); ++i)
        message[message.size() - 1 - i] = value;
    return message;
}

TEST(Padding, EveryLengthFromOneToABlockChecks) {
    for (unsigned pad = 1; pad <= 16; ++pad) {
        SCOPED_TRACE(pad);
        Bytes message = Message(pad, static_cast<unsigned char>(pad));
        EXPECT_EQ(platform::CheckedPaddingLength(message.data(), message.size()), pad);
        // A changed pad byte, wherever it is, refuses the message.
        for (unsigned i = 0; i < pad; ++i) {
            Bytes damaged = message;
            damaged[damaged.size() - 1 - i] ^= 0x80;
            EXPECT_EQ(platform::CheckedPaddingLength(damaged.data(), damaged.size()), 0u) << i;
        }
        // The byte just before the padding is plain text, whatever its value.
        Bytes before = message;
        before[31 - pad] = static_cast<unsigned char>(pad + 1);
        EXPECT_EQ(platform::CheckedPaddingLength(before.data(), before.size()), pad);
    }
}

TEST(Padding, LastBytesOfNoPaddingLengthAreRefused) {
    for (unsigned value : {0u, 17u, 32u, 0x80u, 0xFFu}) {
        Bytes message = Message(16, static_cast<unsigned char>(value));
        EXPECT_EQ(platform::CheckedPaddingLength(message.data(), message.size()), 0u) << value;
    }
    // Only whole blocks are messages.
    Bytes message = Message(4, 4);
    EXPECT_EQ(platform::CheckedPaddingLength(message.data(), 0), 0u);
    EXPECT_EQ(platform::CheckedPaddingLength(message.data() + 1, 31), 0u);
    EXPECT_EQ(platform::CheckedPaddingLength(message.data() + 16, 16), 4u);
}

} // namespace
