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

// The stream of an engine that authenticates: its header in clear, then records of a plain
// length (4 bytes) and a message of the module.
struct Stream {
    explicit Stream(const Bytes& bytes) : header(bytes.begin(), bytes.begin() + kHeaderSize) {
        for (size_t at = kHeaderSize; at + 4 <= bytes.size();) {
            size_t length = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16;
            size_t end = at + 4 + length + 30;
            records.emplace_back(bytes.begin() + static_cast<long>(at),
                                 bytes.begin() + static_cast<long>(end));
            at = end;
        }
    }
    Bytes Join() const {
        Bytes bytes = header;
        for (const Bytes& record : records)
            bytes.insert(bytes.end(), record.begin(), record.end());
        return bytes;
    }
    static constexpr size_t kHeaderSize = 27; // magic, version, engine, stream number

    Bytes header;
    std::vector<Bytes> records;
};

// A stream of 300 bytes in 64-byte records (a header record, five of data, an end record) is
// refused after any change: a byte changed anywhere, a record dropped, repeated or moved, a
// record of another stream of the same password, the stream cut anywhere (at a record's end
// too) or lengthened. No output file is left. Each decrypt starts with a new object, as a new
// dsmhost process would.
class AuthenticatedStream : public Host {};

TEST_P(AuthenticatedStream, RefusesEveryChange) {
    const Bytes plain = test::Pattern(300);
    WriteBytes(path("plain"), plain);
    ASSERT_EQ(Run(RunEncrypt, "plain", "stream"), 0);
    ASSERT_EQ(Run(RunEncrypt, "plain", "other"), 0);
    const Bytes bytes = ReadBytes(path("stream"));
    const Stream stream(bytes), other(ReadBytes(path("other")));
    ASSERT_EQ(stream.records.size(), 7u);
    ASSERT_EQ(stream.Join(), bytes);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9),
              Bytes({'V', 'Z', 'S', 'T', 'R', 'E', 'A', 'M', 2}));
    EXPECT_EQ(bytes[9] | bytes[10] << 8, GetParam().tag);
    std::vector<std::pair<std::string, Bytes>> changed;
    for (size_t at = 0; at < bytes.size(); ++at) {
        Bytes flipped = bytes;
        flipped[at] ^= 0x01;
        changed.emplace_back("byte " + std::to_string(at) + " changed", flipped);
    }
    for (size_t length = 0; length < bytes.size(); length += 7)
        changed.emplace_back("cut to " + std::to_string(length),
                             Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)));
    for (size_t r = 0; r < stream.records.size(); ++r) {
        Stream dropped = stream, repeated = stream, foreign = stream, cut = stream;
        dropped.records.erase(dropped.records.begin() + static_cast<long>(r));
        changed.emplace_back("record " + std::to_string(r) + " dropped", dropped.Join());
        repeated.records.insert(repeated.records.begin() + static_cast<long>(r), stream.records[r]);
        changed.emplace_back("record " + std::to_string(r) + " repeated", repeated.Join());
        foreign.records[r] = other.records[r];
        changed.emplace_back("record " + std::to_string(r) + " of another stream", foreign.Join());
        cut.records.resize(r);
        changed.emplace_back("cut after record " + std::to_string(r), cut.Join());
        if (r + 1 < stream.records.size()) {
            Stream swapped = stream;
            std::swap(swapped.records[r], swapped.records[r + 1]);
            changed.emplace_back("records " + std::to_string(r) + " and next swapped",
                                 swapped.Join());
        }
    }
    Stream otherHeader = stream;
    otherHeader.header = other.header;
    changed.emplace_back("the header of another stream", otherHeader.Join());
    Bytes longer = bytes;
    longer.push_back(0);
    changed.emplace_back("a byte more", longer);
    for (const auto& [what, damaged] : changed) {
        WriteBytes(path("damaged"), damaged);
        std::filesystem::remove(path("back"));
        module.InitLogFlags();
        EXPECT_THROW(Run(RunDecrypt, "damaged", "back"), DataError) << what;
        EXPECT_FALSE(std::filesystem::exists(path("back"))) << what;
    }
    module.InitLogFlags();
    ASSERT_EQ(Run(RunDecrypt, "stream", "back"), 0);
    EXPECT_EQ(ReadBytes(path("back")), plain);
}

// Records shorter than the header that the first record carries, and than the end record's
// count.
TEST_P(AuthenticatedStream, TakesAnyChunkSize) {
    const Bytes plain = test::Pattern(50);
    WriteBytes(path("plain"), plain);
    for (int chunk : {1, 7, 8, 27, 28}) {
        options.chunk = chunk;
        ASSERT_EQ(Run(RunEncrypt, "plain", "stream"), 0) << chunk;
        module.InitLogFlags();
        ASSERT_EQ(Run(RunDecrypt, "stream", "back"), 0) << chunk;
        EXPECT_EQ(ReadBytes(path("back")), plain) << chunk;
    }
}

std::vector<test::EngineInfo> Authenticating() {
    std::vector<test::EngineInfo> engines;
    for (const test::EngineInfo& engine : test::kEngines)
        if (engine.authenticates)
            engines.push_back(engine);
    return engines;
}

INSTANTIATE_TEST_SUITE_P(Engines, AuthenticatedStream, ::testing::ValuesIn(Authenticating()),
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

// A stream of the GCM engine names its engine to another one, and a stream without a header is
// not taken for one of the GCM engine.
TEST_F(HostStreams, StreamsOfTheGcmEngineNameIt) {
    MakeStream(test::Trace(test::kEngines[test::kGcm]).c_str(), 100);
    test::SetEnv("VEVAZERIZIR_TRACE", "0x0");
    module->InitLogFlags();
    try {
        RunDecrypt(*module, options);
        ADD_FAILURE() << "a GCM stream decrypted by the CNG engine";
    } catch (const DataError& e) {
        EXPECT_EQ(e.message, "the stream was made with the GCM engine (bit 0x40 of "
                             "VEVAZERIZIR_TRACE), and the CNG engine is chosen");
    }
    MakeStream("0x0", 100);
    test::SetEnv("VEVAZERIZIR_TRACE", test::Trace(test::kEngines[test::kGcm]).c_str());
    module->InitLogFlags();
    EXPECT_THROW(RunDecrypt(*module, options), DataError) << "a CNG stream to the GCM engine";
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
