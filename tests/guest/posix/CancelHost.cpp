// A host that cancels its connection threads (pthread_cancel) while they make round trips with
// the trace log on, so that every call writes log lines while it holds the module's locks. Each
// round starts two threads on objects of their own and the shared object, cancels one of them
// while both call, and then makes a round trip on the main thread: it must come back. A thread
// cancelled inside the module while it holds a lock would leave every later call hanging; an
// alarm ends such a run.
//
//   guest_cancel_host <module> <log folder>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "loader/DsmModule.h"
#include "loader/HostOs.h"
#include "support/BufferCalls.h"

namespace {

constexpr int kRounds = 10;
constexpr unsigned kSecondsPerRound = 10;

struct Connection {
    DsmModule* module;
    IPlugin* object; // null: the shared object behind the exports
    std::atomic<long> rounds{0};
    std::atomic<bool> wrong{false};
};

// Round trips until cancelled; the host's own cancellation point is between two of them.
void* Loop(void* argument) {
    auto* connection = static_cast<Connection*>(argument);
    const test::BufferCalls own(connection->object), shared(*connection->module);
    for (long round = 0;; ++round) {
        if (!test::RoundTrip(round % 2 ? shared : own, static_cast<int>(round % 2000) + 1))
            connection->wrong = true;
        ++connection->rounds;
        pthread_testcancel();
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: guest_cancel_host <module> <log folder>\n");
        return 2;
    }
    std::error_code ignored;
    std::filesystem::remove_all(argv[2], ignored);
    std::filesystem::create_directories(argv[2], ignored);
    host::SetEnv("KVL_LOG", argv[2]);
    host::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    DsmModule module;
    std::string error;
    if (!module.Load(argv[1], &error) || module.SetParams(nullptr, "VncPassword16chr") != 1) {
        std::fprintf(stderr, "guest_cancel_host: %s\n", error.empty() ? "no key" : error.c_str());
        return 2;
    }
    for (int round = 0; round < kRounds; ++round) {
        alarm(kSecondsPerRound); // a hang ends the process with SIGALRM
        Connection connections[2] = {{&module, module.CreatePluginInterface()},
                                     {&module, module.CreatePluginInterface()}};
        pthread_t threads[2];
        for (int t = 0; t < 2; ++t) {
            if (!connections[t].object ||
                pthread_create(&threads[t], nullptr, Loop, &connections[t]) != 0) {
                std::fprintf(stderr, "guest_cancel_host: no object or thread\n");
                return 2;
            }
        }
        // Cancelled while it calls: after a number of round trips that varies from round to
        // round, so that the cancellation meets the calls at different points.
        while (connections[0].rounds.load() < 20 + 7 * round)
            std::this_thread::yield();
        pthread_cancel(threads[0]);
        pthread_join(threads[0], nullptr);
        const test::BufferCalls shared(module);
        bool back = test::RoundTrip(shared, 100) &&
                    test::RoundTrip(test::BufferCalls(connections[1].object), 100);
        pthread_cancel(threads[1]);
        pthread_join(threads[1], nullptr);
        alarm(0);
        if (!back || connections[0].wrong || connections[1].wrong) {
            std::fprintf(stderr, "guest_cancel_host: a round trip failed in round %d\n", round);
            return 1;
        }
        DestroyPluginInterface(connections[0].object);
        DestroyPluginInterface(connections[1].object);
    }
    std::printf("guest_cancel_host: %d rounds, each with a thread cancelled while it called\n",
                kRounds);
    return 0;
}
