// How the module's one lock serves many connections, in two parts.
//
// Streaming: how long a small call waits while other connections stream large messages: a
// 100-byte TransformBuffer on one thread while K other threads each send 1 MiB messages, every
// connection on an object of its own (default CNG engine, the key "password") and every message
// copied out as a host sends it. All buffer calls of the process share one lock, so the small
// call waits for the large messages ahead of it; served in turn, it waits for at most K of them.
// Goal for each K: the small call's p99 at most 3 * (K + 1) large messages, where a large
// message takes the larger of its time alone (K = 0, measured first) and the interval between
// large messages under that K's load (their count over the time), which counts a CPU shared
// with more threads than it has cores but not the wait for the lock.
//
// Many connections: N threads, each with an object of its own, make round trips as a host does
// (TransformBuffer, the message copied out, the two RestoreBuffer phases with the message read
// into the restore buffer), once with the module's lock taken by them all and once with a plain
// std::mutex that the host holds around each round trip, so that the module's lock is never
// contended: the best that a plain lock gives the same threads. Back to back: 16-byte round
// trips for N = 16, 32 and 64, in round trips per second; goal at least half the plain mutex's.
// Bursts: 64 threads each making one 1 KiB round trip every 2 ms, the time of each round trip
// (its wait for either lock included); goal p99 at most 2 ms or three times the plain mutex's,
// whichever is more.
//
//   vz_lock_wait [MODULE] [--quick] [--strict]
//
// --quick: K = 0 and 2, 20 calls, at most 1 s each; N = 32 only, 0.2 s per run. --strict: exit
// 3 when a goal is missed. Exit status 1 when a call failed, 2 when the module cannot be loaded.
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
#include "support/EngineNames.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmall = 100;
constexpr int kLarge = 1 << 20;
constexpr int kAloneMessages = 21;                      // after one that grows the buffers
constexpr auto kSpacing = std::chrono::milliseconds(2); // between two small calls
const test::EngineInfo& kEngine = test::kEngines[test::kCng];

struct Plan {
    std::vector<int> loads{0, 1, 2, 8, 16};
    int calls = 200;
    Clock::duration cap = std::chrono::seconds(10);
    std::vector<int> connections{16, 32, 64}; // threads making round trips back to back
    Clock::duration backToBack = std::chrono::seconds(1);
    Clock::duration bursts = std::chrono::seconds(2);
};

constexpr int kTinyRoundTrip = 16;
constexpr int kBurstRoundTrip = 1024;
constexpr int kBurstThreads = 64;
constexpr auto kBurstPeriod = std::chrono::milliseconds(2);
constexpr double kBackToBackGoal = 0.5; // of the plain mutex's round trips per second
constexpr double kBurstGoalMs = 2;      // or three times the plain mutex's p99, if more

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

// One connection's round trips as a host makes them: the message copied out as it is sent, and
// read into the restore buffer as it arrives.
struct RoundTripper {
    explicit RoundTripper(int size)
        : object(M.NewPlugin()), plain(static_cast<size_t>(size), 0x5A),
          wire(static_cast<size_t>(test::MessageSize(kEngine, size))),
          restored(static_cast<size_t>(size)) {}

    // False when a call failed or the plain bytes did not all come back.
    bool RoundTrip() {
        int size = static_cast<int>(plain.size());
        int length = 0;
        unsigned char* message = object->TransformBuffer(plain.data(), size, &length);
        if (!message || length != static_cast<int>(wire.size()))
            return false;
        std::memcpy(wire.data(), message, wire.size());
        int wanted = 0;
        unsigned char* in = object->RestoreBuffer(nullptr, size, &wanted);
        if (!in || wanted != length)
            return false;
        std::memcpy(in, wire.data(), wire.size());
        int got = 0;
        object->RestoreBuffer(restored.data(), length, &got);
        Clobber(restored.data());
        return got == size;
    }

    std::unique_ptr<DsmPlugin> object;
    std::vector<unsigned char> plain, wire, restored;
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

// Runs `body(i, mutex)` on `threads` threads, each with connection i of `size` bytes whose
// buffers have reached their size, all started at once; `mutex` is the host's lock, or null.
// False when a connection could not be made or a body returned false.
template <typename Body> bool OnConnections(int threads, int size, bool hostMutex, Body body) {
    std::vector<std::unique_ptr<RoundTripper>> connections;
    for (int i = 0; i < threads; ++i) {
        connections.push_back(std::make_unique<RoundTripper>(size));
        if (!connections.back()->object)
            return false;
    }
    std::mutex host;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, failed{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            RoundTripper& c = *connections[static_cast<size_t>(i)];
            bool ok = c.RoundTrip(); // this thread's buffers reach their size
            ++ready;
            while (!go)
                std::this_thread::yield();
            if (!ok || !body(i, c, hostMutex ? &host : nullptr))
                failed = true;
        });
    }
    while (ready < threads)
        std::this_thread::yield();
    go = true;
    for (auto& w : workers)
        w.join();
    return !failed;
}

// A round trip on `c` under the host's `mutex`, if there is one.
bool Guarded(RoundTripper& c, std::mutex* mutex) {
    if (!mutex)
        return c.RoundTrip();
    std::lock_guard<std::mutex> lock(*mutex);
    return c.RoundTrip();
}

// Round trips per second of `threads` threads making 16-byte round trips back to back for
// `time`; < 0 when a call failed.
double BackToBack(int threads, bool hostMutex, Clock::duration time) {
    std::atomic<bool> stop{false};
    std::atomic<long> total{0};
    Clock::time_point start{}, end{};
    std::atomic<int> started{0};
    std::thread timer;
    bool ok = OnConnections(threads, kTinyRoundTrip, hostMutex,
                            [&](int, RoundTripper& c, std::mutex* mutex) {
                                if (started.fetch_add(1) == 0) {
                                    start = Clock::now();
                                    timer = std::thread([&] {
                                        std::this_thread::sleep_for(time);
                                        end = Clock::now();
                                        stop = true;
                                    });
                                }
                                long count = 0;
                                bool fine = true;
                                while (fine && !stop) {
                                    fine = Guarded(c, mutex);
                                    ++count;
                                }
                                total += count;
                                return fine;
                            });
    if (timer.joinable())
        timer.join();
    if (!ok)
        return -1;
    return static_cast<double>(total) / std::chrono::duration<double>(end - start).count();
}

// The p99 time in ms of the round trips of 64 threads that each make one 1 KiB round trip every
// 2 ms for `time`, their starts spread over the period; < 0 when a call failed.
double Bursts(bool hostMutex, Clock::duration time) {
    std::vector<std::vector<double>> times(kBurstThreads);
    Clock::time_point begin = Clock::now() + std::chrono::milliseconds(100);
    bool ok = OnConnections(kBurstThreads, kBurstRoundTrip, hostMutex,
                            [&](int i, RoundTripper& c, std::mutex* mutex) {
                                std::vector<double>& own = times[static_cast<size_t>(i)];
                                Clock::time_point next = begin + kBurstPeriod * i / kBurstThreads;
                                for (; next < begin + time; next += kBurstPeriod) {
                                    std::this_thread::sleep_until(next);
                                    Clock::time_point start = Clock::now();
                                    if (!Guarded(c, mutex))
                                        return false;
                                    own.push_back(Milliseconds(Clock::now() - start));
                                }
                                return true;
                            });
    if (!ok)
        return -1;
    std::vector<double> all;
    for (const auto& own : times)
        all.insert(all.end(), own.begin(), own.end());
    std::sort(all.begin(), all.end());
    return all.empty() ? -1 : Percentile(all, 0.99);
}

// Prints the many-connection tables; the number of goals missed, or -1 when a call failed.
int ManyConnections(const Plan& plan) {
    std::printf("many connections, each on an object of its own (%s engine): the module's lock "
                "against a plain std::mutex that the host holds around each round trip\n",
                kEngine.label);
    std::printf("%7s %10s %12s %12s %8s %8s  %s\n", "threads", "round trip", "module rt/s",
                "plain rt/s", "ratio", "goal >=", "result");
    int missed = 0;
    for (int threads : plan.connections) {
        double module = BackToBack(threads, false, plan.backToBack);
        double plain = BackToBack(threads, true, plan.backToBack);
        if (module < 0 || plain < 0)
            return -1;
        double ratio = module / plain;
        bool met = ratio >= kBackToBackGoal;
        missed += !met;
        std::printf("%7d %8d B %12.0f %12.0f %8.3f %8.2f  %s\n", threads, kTinyRoundTrip, module,
                    plain, ratio, kBackToBackGoal, met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    double module = Bursts(false, plan.bursts);
    double plain = Bursts(true, plan.bursts);
    if (module < 0 || plain < 0)
        return -1;
    double goal = std::max(kBurstGoalMs, 3 * plain);
    bool met = module <= goal;
    missed += !met;
    std::printf("%7d %8d B  one every %lld ms each: p99 module %.3f ms, plain %.3f ms, goal <= "
                "%.3f ms  %s\n",
                kBurstThreads, kBurstRoundTrip,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kBurstPeriod).count()),
                module, plain, goal, met ? "met" : "MISSED");
    std::fflush(stdout);
    return missed;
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
            plan.connections = {32};
            plan.backToBack = std::chrono::milliseconds(200);
            plan.bursts = std::chrono::milliseconds(500);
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
    int many = ManyConnections(plan);
    if (many < 0) {
        std::fprintf(stderr, "vz_lock_wait: a round trip failed with many connections\n");
        return 1;
    }
    missed += many;
    return strict && missed ? 3 : 0;
}
