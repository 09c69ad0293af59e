// How long a small call waits while other connections stream large messages: a 100-byte
// TransformBuffer on one thread while K other threads each send 1 MiB messages, every
// connection on an object of its own (default CNG engine, the key "password") and every message
// copied out as a host sends it. All buffer calls of the process share one lock, so the small
// call waits for the large messages ahead of it; served in turn, it waits for at most K of them.
//
// Goal for each K: the small call's p99 at most 3 * (K + 1) large messages, where a large
// message takes the larger of its time alone (K = 0, measured first) and the interval between
// large messages under that K's load (their count over the time), which counts a CPU shared
// with more threads than it has cores but not the wait for the lock.
//
//   vz_lock_wait [MODULE] [--quick] [--strict]
//
// --quick: K = 0 and 2, 20 calls, at most 1 s each. --strict: exit 3 when a goal is missed.
// Exit status 1 when a call failed, 2 when the module cannot be loaded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loader/DsmModule.h"
#include "loader/HostOs.h"
#include "support/EngineTable.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmall = 100;
constexpr int kLarge = 1 << 20;
constexpr int kAloneMessages = 21;                      // after one that grows the buffers
constexpr auto kSpacing = std::chrono::milliseconds(2); // between two small calls
const test::EngineInfo& kEngine = test::kEngines[test::kCng];

struct Plan {
    std::vector<int> loads{0, 1, 2, 8};
    int calls = 200;
    Clock::duration cap = std::chrono::seconds(10);
};

DsmModule M;

// Keeps the compiler from dropping a copy that nothing reads.
inline void Clobber(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Nearest rank: the least value with at least `q` of the values at or below it.
double Percentile(const std::vector<double>& sorted, double q) {
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::max<size_t>(rank, 1) - 1];
}

// One connection as a host drives it: an object of its own, its text and its send buffer.
struct Connection {
    explicit Connection(int size)
        : object(M.NewPlugin()), plain(static_cast<size_t>(size), 0x5A),
          sent(static_cast<size_t>(test::MessageSize(kEngine, size))) {}

    // One message through the module, copied out; false when the call failed.
    bool Send() {
        int size = static_cast<int>(plain.size());
        int length = 0;
        unsigned char* message = object->TransformBuffer(plain.data(), size, &length);
        if (!message || length != test::MessageSize(kEngine, size))
            return false;
        std::memcpy(sent.data(), message, static_cast<size_t>(length));
        Clobber(sent.data());
        return true;
    }

    std::unique_ptr<DsmPlugin> object;
    std::vector<unsigned char> plain, sent;
};

struct Result {
    int load = 0;
    std::vector<double> waits; // ms, sorted; the last call of a capped run ended at the cap
    bool capped = false;
    double interval = 0; // ms between large messages under the load; 0: none was sent
};

// The median time of one large message with nothing else running, in ms; < 0 when a call failed.
double LargeAlone() {
    Connection c(kLarge);
    if (!c.object || !c.Send())
        return -1;
    std::vector<double> times;
    for (int i = 0; i < kAloneMessages; ++i) {
        Clock::time_point start = Clock::now();
        if (!c.Send())
            return -1;
        times.push_back(Milliseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return Percentile(times, 0.5);
}

// The small calls while `load` threads stream; false when a call failed.
bool Measure(int load, const Plan& plan, Result* result) {
    result->load = load;
    Connection small(kSmall);
    std::vector<std::unique_ptr<Connection>> streams;
    for (int i = 0; i < load; ++i)
        streams.push_back(std::make_unique<Connection>(kLarge));
    if (!small.object || !small.Send()) // its buffer reaches its size before the load starts
        return false;
    for (auto& s : streams)
        if (!s->object)
            return false;

    std::atomic<bool> stop{false}, failed{false}, timing{false};
    std::atomic<int> ready{0};
    std::atomic<long> sent{0}; // large messages since the streams started
    std::vector<std::thread> threads;
    for (auto& s : streams) {
        Connection* c = s.get();
        threads.emplace_back([&, c] {
            // This thread's buffer in the object reaches its size before any stream starts,
            // so that no first message waits behind the others.
            bool ok = c->Send();
            ++ready;
            while (ok && !timing && !stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (ok && !stop) {
                ok = c->Send();
                sent += ok;
            }
            if (!ok) {
                failed = true;
                stop = true;
            }
        });
    }
    while (ready < load && !failed)
        std::this_thread::yield();

    // At the cap the streams stop, which lets a small call that is still waiting through.
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    Clock::time_point start = Clock::now();
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!wake.wait_until(lock, start + plan.cap, [&] { return done; })) {
            result->capped = true;
            stop = true;
        }
    });
    timing = true;
    bool ok = true;
    for (int i = 0; i < plan.calls && ok && !stop; ++i) {
        std::this_thread::sleep_for(kSpacing);
        Clock::time_point begin = Clock::now();
        ok = small.Send();
        result->waits.push_back(Milliseconds(Clock::now() - begin));
    }
    double elapsed = Milliseconds(Clock::now() - start);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_one();
    watch.join();
    stop = true;
    for (auto& t : threads)
        t.join();
    if (sent > 0)
        result->interval = elapsed / static_cast<double>(sent);
    std::sort(result->waits.begin(), result->waits.end());
    return ok && !failed;
}

} // namespace

int main(int argc, char** argv) {
    std::string path = VZ_DEFAULT_MODULE;
    bool strict = false;
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0) {
            strict = true;
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            plan.loads = {0, 2};
            plan.calls = 20;
            plan.cap = std::chrono::seconds(1);
        } else {
            path = argv[i];
        }
    }
    std::string error;
    if (!M.Load(path, &error)) {
        std::fprintf(stderr, "vz_lock_wait: %s\n", error.c_str());
        return 2;
    }
    host::SetEnv("VEVAZERIZIR_TRACE", test::Trace(kEngine).c_str());
    M.InitLogFlags(); // re-reads the variable: new objects use the CNG engine
    if (M.SetParams(nullptr, "password") != 1) {
        std::fprintf(stderr, "vz_lock_wait: SetParams refused the key\n");
        return 1;
    }

    double alone = LargeAlone();
    if (alone < 0) {
        std::fprintf(stderr, "vz_lock_wait: a 1 MiB TransformBuffer failed\n");
        return 1;
    }
    std::printf("wait of a 100-byte TransformBuffer while K threads stream 1 MiB messages (%s "
                "engine); one 1 MiB message alone: %.2f ms (median of %d)\n",
                kEngine.label, alone, kAloneMessages);
    std::printf("%3s %6s %11s %11s %11s %10s %11s  %s\n", "K", "calls", "median ms", "p99 ms",
                "largest ms", "large ms", "goal p99 <=", "result");
    int missed = 0;
    for (int load : plan.loads) {
        Result r;
        if (!Measure(load, plan, &r) || r.waits.empty()) {
            std::fprintf(stderr, "vz_lock_wait: a TransformBuffer failed at K = %d\n", load);
            return 1;
        }
        double large = std::max(alone, r.interval);
        double goal = 3.0 * (load + 1) * large;
        double p99 = Percentile(r.waits, 0.99);
        std::string verdict = "met";
        if (r.capped) {
            verdict =
                "MISSED: capped at " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(plan.cap).count()) +
                " s, " + std::to_string(r.waits.size()) + " of " + std::to_string(plan.calls) +
                " calls done";
        } else if (p99 > goal) {
            verdict = "MISSED";
        }
        missed += verdict != "met";
        std::printf("%3d %6zu %11.3f %11.3f %11.3f %10.2f %11.2f  %s\n", load, r.waits.size(),
                    Percentile(r.waits, 0.5), p99, r.waits.back(), large, goal, verdict.c_str());
        std::fflush(stdout);
    }
    return strict && missed ? 3 : 0;
}
