// A host that ends its process while its threads are inside buffer calls: eight threads make
// round trips without pause, four through the exports and four through objects of their own,
// and the main thread then calls exit(0) or returns from main. The module's unload runs while
// the threads still call (POSIX), or after the system has ended them (Windows); either way the
// process must end with status 0, neither crashing nor hanging.
//
//   guest_exit_host <module> exit|return [log folder]
// With a log folder (emptied first), the log is on with trace lines, written by every thread
// until the end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "loader/DsmModule.h"
#include "loader/HostOs.h"
#include "support/BufferCalls.h"
#include "support/EngineNames.h"

namespace {

constexpr int kThreads = 8;
constexpr long kRoundsBeforeExit = 400; // in all, so that every thread is well under way
const test::EngineInfo& kEngine = test::kEngines[test::kCryptoApi];

std::atomic<long> rounds{0};
std::atomic<bool> wrong{false};

void Loop(DsmModule* module, IPlugin* object, int seed) {
    const test::BufferCalls calls = object ? test::BufferCalls(object) : test::BufferCalls(*module);
    std::vector<unsigned char> plain(4096), back(4096 + 32);
    for (unsigned round = 0;; ++round) {
        int size = static_cast<int>((round * 613 + seed * 97) % plain.size()) + 1;
        for (int i = 0; i < size; ++i)
            plain[i] = static_cast<unsigned char>(i + round);
        int length = -1, wanted = -1, got = -1;
        unsigned char* message = calls.Transform(plain.data(), size, &length);
        unsigned char* buffer = calls.Restore(nullptr, size, &wanted);
        if (!message || !buffer || wanted != length) {
            wrong = true;
            continue;
        }
        std::memcpy(buffer, message, static_cast<size_t>(length));
        calls.Restore(back.data(), length, &got);
        if (got != size || std::memcmp(back.data(), plain.data(), static_cast<size_t>(size)) != 0)
            wrong = true;
        ++rounds;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[2], "exit") != 0 && std::strcmp(argv[2], "return") != 0)) {
        std::fprintf(stderr, "usage: guest_exit_host <module> exit|return [log folder]\n");
        return 2;
    }
    if (argc > 3) {
        // The folder keeps the log of the last run only.
        std::error_code ignored;
        std::filesystem::remove_all(argv[3], ignored);
        std::filesystem::create_directories(argv[3], ignored);
        host::SetEnv("KVL_LOG", argv[3]);
        host::SetEnv("VEVAZERIZIR_TRACE", test::Trace(kEngine, 0x3).c_str());
    } else {
        host::SetEnv("VEVAZERIZIR_TRACE", test::Trace(kEngine).c_str());
    }
    // The host's objects live as long as the process: the threads use them until the end.
    auto* module = new DsmModule();
    std::string error;
    if (!module->Load(argv[1], &error)) {
        std::fprintf(stderr, "guest_exit_host: %s\n", error.c_str());
        return 2;
    }
    if (module->SetParams(nullptr, "VncPassword16chr") != 1) {
        std::fprintf(stderr, "guest_exit_host: SetParams refused the key\n");
        return 2;
    }
    for (int t = 0; t < kThreads; ++t) {
        IPlugin* object = t % 2 ? module->CreatePluginInterface() : nullptr;
        if (t % 2 && !object) {
            std::fprintf(stderr, "guest_exit_host: no object\n");
            return 2;
        }
        std::thread(Loop, module, object, t).detach();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rounds.load() < kRoundsBeforeExit) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "guest_exit_host: only %ld round trips in 30 s\n", rounds.load());
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (wrong) {
        std::fprintf(stderr, "guest_exit_host: a round trip failed before the exit\n");
        return 2;
    }
    std::printf("guest_exit_host: %ld round trips, now %s while the threads call\n", rounds.load(),
                argv[2]);
    std::fflush(stdout);
    if (std::strcmp(argv[2], "exit") == 0)
        std::exit(0);
    return 0;
}
