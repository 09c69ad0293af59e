// Sixteen threads at once through the built module, each on a plug-in object of its own and on
// the shared object behind the exports, every restored byte checked; then the log: whole,
// well-formed lines only, and every destructor counting the threads that used its object.
//
// Sizes: every 100th message is large, uniform over 0..256 KiB (both ends included), the others
// uniform over 0..2 KiB, which crosses the constructing thread's initial 1 KiB buffers and
// keeps the run short: about 23 MB each way per thread at 10,000 round trips. Each thread
// alternates between its own object and the exports. VEVAZERIZIR_STRESS_ROUNDS sets a smaller
// number of round trips per thread for the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/BufferCalls.h"
#include "support/TestSupport.h"

namespace {

constexpr int kThreads = 16;
constexpr int kLargeEvery = 100;
constexpr int kLargeMax = 256 * 1024;
constexpr int kSmallMax = 2048;

int Rounds() {
    const char* text = std::getenv("VEVAZERIZIR_STRESS_ROUNDS");
    int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 10000;
}

// SplitMix64: a fast generator for sizes and plain bytes, seeded per thread.
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    int Below(int bound) { return static_cast<int>(Next() % static_cast<uint64_t>(bound)); }
    void Fill(unsigned char* bytes, size_t size) {
        for (size_t i = 0; i < size; i += 8) {
            uint64_t word = Next();
            std::memcpy(bytes + i, &word, size - i < 8 ? size - i : 8);
        }
    }
};

// The CNG engine's message: the tag and the padded ciphertext.
int MessageSize(int plain) {
    return static_cast<int>(test::MessageSize(test::kEngines[test::kCng], plain));
}

// Failures from the worker threads: counted, the first few kept for the report.
class Failures {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (kept_.size() < 10)
            kept_.push_back(what);
        ++count_;
    }
    void Report() const {
        EXPECT_EQ(count_, 0) << "failed round trips; the first ones:";
        for (const std::string& what : kept_)
            ADD_FAILURE() << what;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> kept_;
    int count_ = 0;
};

// One round trip through the target, then with `release` FreeBuffer of both buffers; returns
// "" or what went wrong.
std::string RoundTrip(const test::BufferCalls& target, Random& random, int size, bool release) {
    // Never an empty vector: its data() may be null, and a host passes a real buffer.
    std::vector<unsigned char> plain(static_cast<size_t>(size > 0 ? size : 1));
    random.Fill(plain.data(), plain.size());
    int sent = -1;
    unsigned char* message = target.Transform(plain.data(), size, &sent);
    if (!message || sent != MessageSize(size))
        return "TransformBuffer of " + std::to_string(size) + " gave " + std::to_string(sent);
    int toRead = -1;
    unsigned char* restore = target.Restore(nullptr, size, &toRead);
    if (!restore || toRead != sent)
        return "first phase for " + std::to_string(size) + " gave " + std::to_string(toRead);
    std::memcpy(restore, message, static_cast<size_t>(sent));
    std::vector<unsigned char> back(static_cast<size_t>(sent)); // exactly the host's room
    int restored = -1;
    target.Restore(back.data(), sent, &restored);
    if (restored != size || std::memcmp(back.data(), plain.data(), static_cast<size_t>(size)) != 0)
        return "restored " + std::to_string(restored) + " of " + std::to_string(size) + " bytes";
    if (release) {
        target.Free(restore);
        target.Free(message);
    }
    return "";
}

// The size of a target's `index`-th message: its first one is empty, its second one 256 KiB.
int PickSize(Random& random, int index) {
    if (index == 0)
        return 0;
    if (index == 1)
        return kLargeMax;
    return index % kLargeEvery == kLargeEvery - 1 ? random.Below(kLargeMax + 1)
                                                  : random.Below(kSmallMax + 1);
}

// --- The log -----------------------------------------------------------------------------

// Matches `text` from `at` against a shape: literal text with the placeholders {d} (a decimal
// number, maybe negative), {p} (a pointer), {f} (a number with one decimal) and {dump} (a
// PrintData text, at the end). Numbers go to `values`.
bool Matches(const std::string& text, const char* shape, std::vector<long long>* values) {
    size_t at = 0;
    auto digits = [&](bool hex) {
        size_t start = at;
        while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) ||
                                    (hex && std::isxdigit(static_cast<unsigned char>(text[at])))))
            ++at;
        return at > start;
    };
    for (const char* s = shape; *s;) {
        if (std::strncmp(s, "{d}", 3) == 0) {
            size_t start = at;
            if (at < text.size() && text[at] == '-')
                ++at;
            if (!digits(false))
                return false;
            values->push_back(std::stoll(text.substr(start, at - start)));
            s += 3;
        } else if (std::strncmp(s, "{p}", 3) == 0) {
            if (text.compare(at, 5, "(nil)") == 0) {
                at += 5;
            } else {
                if (text.compare(at, 2, "0x") == 0) // glibc; Windows prints the digits alone
                    at += 2;
                if (!digits(true))
                    return false;
            }
            s += 3;
        } else if (std::strncmp(s, "{f}", 3) == 0) {
            if (!digits(false) || at >= text.size() || text[at++] != '.' || !digits(false))
                return false;
            s += 3;
        } else if (std::strncmp(s, "{dump}", 6) == 0) {
            std::string rest = text.substr(at);
            if (rest == "NULL" || rest == "LEN 0")
                return s[6] == '\0';
            size_t start = at;
            digits(true);
            size_t hex = at - start;
            if (text.compare(at, 2, "..") == 0) {
                at += 2;
                size_t tail = at;
                digits(true);
                hex += at - tail;
            }
            if (hex == 0 || hex % 2 != 0 || hex > 64 || text.compare(at, 2, " (") != 0)
                return false;
            at += 2;
            size_t number = at;
            if (!digits(false) || text.compare(at, 7, " bytes)") != 0)
                return false;
            values->push_back(std::stoll(text.substr(number, at - number)));
            at += 7;
            s += 6;
        } else {
            if (at >= text.size() || text[at] != *s)
                return false;
            ++at;
            ++s;
        }
    }
    return at == text.size();
}

// Every message a run without failures writes with 0x7 and the CNG engine.
const char* const kShapes[] = {
    "GetPlugin() called",
    "TransformBuffer(): called with datalen={d}",
    "RestoreBuffer(): called with datalen={d}",
    "CNGWinCrypt::GetEncryptSize: data {d}, cipher {d}",
    "CNGWinCrypt::Encrypt: equalBytes {f}% ({d}/{d})",
    "CNGWinCrypt::Encrypt: done {d}>{d} cipher: {dump}",
    "CNGWinCrypt::Decrypt: cipher: {dump}",
    "CNGWinCrypt::Decrypt: done data length {d}",
    test::kCtorCalled,
    "CipherPlugin::dtor(): called",
    "CipherPlugin::dtor(): {d} TLS data cleaned up",
    "CNGWinCrypt::Init: importing the key blob",
    "CNGWinCrypt::Init: key length {d}",
    test::kNoKeyLengthLine,
    "CNGWinCrypt::Init successfully initialized, block length {d}",
    "CreatePluginInterface() called",
    "InitLogFlags() called",
    "SetParams(): called with hostHandle={p}, params given",
    "SetParams(): key set",
    "FreeBuffer(): called with buffer={p}",
    "CipherPlugin::FreeBuffer(): called for address={p}",
};
constexpr int kSizeShape = 3;
constexpr int kEncryptShape = 5;
constexpr int kDecryptShape = 6;
constexpr int kDtorShape = 10;

// Checks every line (its shape, its thread, the sizes it reports), and returns, per thread,
// the record counts of its destructor lines.
std::map<long long, std::vector<long long>> CheckLog(const std::filesystem::path& file,
                                                     const std::vector<long long>& threads) {
    std::map<long long, std::vector<long long>> counts;
    int bad = 0;
    // Line by line: the log of a full run is over 100 MB. Every line must end in CR LF.
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (in.eof() || line.empty() || line.back() != '\r') {
            if (++bad <= 10)
                ADD_FAILURE() << "log line without CR LF: " << line;
            continue;
        }
        line.pop_back();
        std::optional<test::LogLine> parts = test::SplitLogLine(line);
        long long thread = parts ? static_cast<long long>(parts->thread) : 0;
        std::vector<long long> values;
        int shape = -1;
        if (parts) {
            for (int i = 0; i < static_cast<int>(sizeof kShapes / sizeof kShapes[0]); ++i) {
                values.clear();
                if (Matches(parts->text, kShapes[i], &values)) {
                    shape = i;
                    break;
                }
            }
        }
        bool known = std::find(threads.begin(), threads.end(), thread) != threads.end();
        bool sizes = true;
        if (shape == kSizeShape)
            sizes = values[1] == MessageSize(static_cast<int>(values[0])) - 2;
        if (shape == kEncryptShape)
            sizes =
                values[1] == MessageSize(static_cast<int>(values[0])) - 2 && values[2] == values[1];
        if (shape == kDecryptShape)
            sizes = values[0] % 16 == 0;
        if (shape < 0 || !known || !sizes) {
            if (++bad <= 10)
                ADD_FAILURE() << "malformed or unexpected log line: " << line;
            continue;
        }
        if (shape == kDtorShape)
            counts[thread].push_back(values[0]);
    }
    EXPECT_EQ(bad, 0) << "malformed or unexpected log lines";
    return counts;
}

// --- The test ------------------------------------------------------------------------------

class Stress : public ::testing::Test {
protected:
    // Runs the threads; returns, per thread id, the records that its destructor lines should
    // count. Odd threads get an object that this thread made (two records: maker and user),
    // even threads make their own (one record). This thread makes the shared object, which
    // all sixteen use (seventeen records), and InitLogFlags destroys it here afterwards. The
    // threads start together and first call FreeBuffer, so that records are also made on the
    // one path that takes no PluginLock of its own; every 997th round trip releases both
    // buffers, so that buffers are made again while the others work.
    std::map<long long, std::vector<long long>> Run(const char* trace) {
        test::SetEnv("KVL_LOG", dir_.str().c_str());
        test::SetEnv("VEVAZERIZIR_TRACE", trace);
        test::Module module;
        EXPECT_EQ(module.SetParams(nullptr, "stress test key"), 1);
        const int rounds = Rounds();

        std::vector<IPlugin*> given(kThreads, nullptr);
        for (int i = 1; i < kThreads; i += 2) {
            given[i] = module.CreatePluginInterface();
            EXPECT_NE(given[i], nullptr);
        }
        unsigned char byte = 0;
        int size = 0;
        EXPECT_NE(module.TransformBuffer(&byte, 1, &size), nullptr); // makes the shared object

        std::vector<long long> ids(kThreads);
        Failures failures;
        std::atomic<int> waiting{kThreads};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ids[i] = host::ThreadId();
                IPlugin* own = given[i] ? given[i] : module.CreatePluginInterface();
                --waiting;
                while (waiting > 0)
                    std::this_thread::yield();
                if (!own) {
                    failures.Add("no object of its own");
                    return;
                }
                Random random{static_cast<uint64_t>(i) * 7919 + 1};
                const test::BufferCalls targets[2] = {test::BufferCalls(own),
                                                      test::BufferCalls(module)};
                targets[1].Free(nullptr);
                targets[0].Free(nullptr);
                for (int round = 0; round < rounds; ++round) {
                    std::string what = RoundTrip(targets[round % 2], random,
                                                 PickSize(random, round / 2), round % 997 == 996);
                    if (!what.empty())
                        failures.Add("thread " + std::to_string(i) + ", round " +
                                     std::to_string(round) + ": " + what);
                }
                DestroyPluginInterface(own); // its destructor line has this thread's id
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        failures.Report();
        module.InitLogFlags(); // destroys the shared object on this thread

        std::map<long long, std::vector<long long>> expected;
        for (int i = 0; i < kThreads; ++i)
            expected[ids[i]].push_back(i % 2 ? 2 : 1);
        // The threads have ended and taken their records with them: only this thread's is left.
        expected[host::ThreadId()].push_back(1);
        return expected;
    }

    test::TempDir dir_;
};

TEST_F(Stress, RoundTripsWithTheLogOn) {
    auto expected = Run("0x7");
    auto file = test::LogPath(dir_.path());
    ASSERT_TRUE(std::filesystem::exists(file));
    std::vector<long long> threads;
    for (const auto& entry : expected)
        threads.push_back(entry.first);
    EXPECT_EQ(CheckLog(file, threads), expected);
}

TEST_F(Stress, RoundTripsWithTheLogOff) {
    Run(nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no log without the variable";
}

} // namespace
