// The reference host's commands end to end: files through encrypt and decrypt for each engine,
// damaged and foreign streams refused, and the demo session.
#include <fstream>

#include "dsmhost/Host.h"
#include "support/ModuleFixture.h"

namespace {

using test::Bytes;

void WriteBytes(const std::filesystem::path& file, const Bytes& data) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

Bytes ReadBytes(const std::filesystem::path& file) {
    std::string text = test::ReadFile(file);
    return Bytes(text.begin(), text.end());
}

// A module with the engine that `trace` selects and the host's options for files in a
// temporary folder.
class Host : public ::testing::TestWithParam<test::EngineInfo> {
protected:
    void SetUp() override {
        test::SetEnv("VEVAZERIZIR_TRACE", test::Trace(GetParam()).c_str());
        options.key = "host-test-password";
        options.haveKey = true;
        options.allowUnencrypted = !GetParam().encrypts; // the pass-through engine, on purpose
        options.chunk = 64;
    }
    std::filesystem::path path(const char* name) const { return dir.path() / name; }
    int Run(int (*command)(const DsmModule&, const Options&), const char* in, const char* out) {
        options.files = {path(in).string(), path(out).string()};
        return command(module, options);
    }

    test::TempDir dir;
    test::Module module;
    Options options;
};

// Sizes around the chunk and the block boundaries.
TEST_P(Host, EncryptThenDecryptGivesTheInputBack) {
    for (size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 128, 200, 1000}) {
        Bytes plain = test::Pattern(size);
        WriteBytes(path("plain"), plain);
        ASSERT_EQ(Run(RunEncrypt, "plain", "stream"), 0);
        ASSERT_EQ(Run(RunDecrypt, "stream", "back"), 0);
        EXPECT_EQ(ReadBytes(path("back")), plain) << size;
    }
}

TEST_P(Host, DamagedStreamIsRefused) {
    WriteBytes(path("plain"), test::Pattern(300));
    ASSERT_EQ(Run(RunEncrypt, "plain", "stream"), 0);
    Bytes stream = ReadBytes(path("stream"));
    struct Damage {
        const char* what;
        Bytes bytes;
    };
    Bytes flipped = stream, truncated(stream.begin(), stream.end() - 5), badLength = stream;
    flipped[stream.size() - 3] ^= 0x40; // in the last message's padding block
    badLength[3] = 0x7F;
    for (const Damage& d : {Damage{"flipped", flipped}, Damage{"truncated", truncated},
                            Damage{"bad length", badLength}}) {
        WriteBytes(path("damaged"), d.bytes);
        bool refused = false;
        try {
            Run(RunDecrypt, "damaged", "back");
        } catch (const DataError&) {
            refused = true;
        }
        // The pass-through engine carries no check of the data: only framing damage shows.
        if (GetParam().encrypts || std::string(d.what) != "flipped") {
            EXPECT_TRUE(refused) << d.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Host, ::testing::ValuesIn(test::kEngines),
                         [](const ::testing::TestParamInfo<test::EngineInfo>& info) {
                             return std::string(info.param.name);
                         });

// A stream made under one engine and key, then handed to decrypt.
class HostStreams : public ::testing::Test {
protected:
    // Encrypts `size` plain bytes under key "one" with the engine that `trace` selects, and
    // leaves the options set to decrypt the stream.
    void MakeStream(const char* trace, size_t size) {
        test::SetEnv("VEVAZERIZIR_TRACE", trace);
        module = std::make_unique<test::Module>();
        options.key = "one";
        options.haveKey = true;
        options.allowUnencrypted = true; // streams of the pass-through engine, on purpose
        WriteBytes(dir.path() / "plain", test::Pattern(size));
        options.files = {(dir.path() / "plain").string(), (dir.path() / "stream").string()};
        ASSERT_EQ(RunEncrypt(*module, options), 0);
        options.files = {(dir.path() / "stream").string(), (dir.path() / "back").string()};
    }

    test::TempDir dir;
    std::unique_ptr<test::Module> module;
    Options options;
};

// A stream of one engine is refused by another.
TEST_F(HostStreams, ForeignStreamsAreRefused) {
    MakeStream("0x10", 100);
    test::SetEnv("VEVAZERIZIR_TRACE", "0x0");
    module->InitLogFlags();
    EXPECT_THROW(RunDecrypt(*module, options), DataError) << "a pass-through stream to CNG";
    test::SetEnv("VEVAZERIZIR_TRACE", "0x20");
    module->InitLogFlags();
    EXPECT_THROW(RunDecrypt(*module, options), DataError) << "a pass-through stream to CryptoAPI";
}

TEST_F(HostStreams, WrongKeyIsRefused) {
    MakeStream("0x20", 1000);
    options.key = "two";
    module->InitLogFlags(); // the next object takes the new key
    EXPECT_THROW(RunDecrypt(*module, options), DataError);
}

TEST_F(HostStreams, NoKeyIsAUserError) {
    test::Module bare;
    EXPECT_THROW(RunEncrypt(bare, options), UsageError);
    EXPECT_THROW(RunDecrypt(bare, options), UsageError);
}

class HostDemo : public ::testing::TestWithParam<test::EngineInfo> {};

TEST_P(HostDemo, SessionArrivesIntact) {
    test::SetEnv("VEVAZERIZIR_TRACE", test::Trace(GetParam()).c_str());
    test::Module module;
    Options options;
    options.updates = 40;
    options.maxUpdate = 1 << 20;
    options.allowUnencrypted = !GetParam().encrypts;
    EXPECT_EQ(RunDemo(module, options), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, HostDemo, ::testing::ValuesIn(test::kEngines));

} // namespace
