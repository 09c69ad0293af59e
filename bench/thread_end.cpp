// How long a thread's end takes while another thread is inside a large TransformBuffer: the
// end releases the thread's records in the module (on Windows under the loader lock, which
// holds up every thread start and end of the host), so it must not wait for the encryption.
// Prints the median of both times and their ratio; the goal is a ratio under 0.1.
//
//   vz_thread_end [MODULE] [--strict]   (--strict: exit 3 when the goal is missed)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "loader/HostOs.h"

namespace {

using Clock = std::chrono::steady_clock;
typedef unsigned char* (*BufferCall)(unsigned char*, int, int*);

constexpr int kLargeMessage = 32 << 20;
constexpr int kRuns = 9;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::string path = VZ_DEFAULT_MODULE;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0)
            strict = true;
        else
            path = argv[i];
    }
    void* module = host::LoadModule(path);
    auto setParams =
        reinterpret_cast<int (*)(void*, const char*)>(host::FindFunction(module, "SetParams"));
    auto transform = reinterpret_cast<BufferCall>(
        module ? host::FindFunction(module, "TransformBuffer") : nullptr);
    if (!setParams || !transform) {
        std::fprintf(stderr, "vz_thread_end: cannot load %s\n", path.c_str());
        return 2;
    }
    setParams(nullptr, "password");
    std::vector<unsigned char> large(kLargeMessage, 0x5A);
    std::vector<double> ends, calls;
    for (int run = 0; run < kRuns + 1; ++run) {
        std::atomic<bool> used{false}, go{false}, inside{false};
        std::thread shortLived([&] {
            unsigned char byte = 1;
            int n = 0;
            transform(&byte, 1, &n); // a record in the shared object
            used = true;
            while (!go)
                std::this_thread::yield();
        });
        while (!used)
            std::this_thread::yield();
        Clock::duration call{};
        std::thread encrypting([&] {
            int n = 0;
            inside = true;
            Clock::time_point start = Clock::now();
            transform(large.data(), kLargeMessage, &n);
            call = Clock::now() - start;
        });
        while (!inside)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // well inside the call
        Clock::time_point end = Clock::now();
        go = true;
        shortLived.join();
        Clock::duration ending = Clock::now() - end;
        encrypting.join();
        if (run > 0) { // the first run grows the buffers
            ends.push_back(Milliseconds(ending));
            calls.push_back(Milliseconds(call));
        }
    }
    double ratio = Median(ends) / Median(calls);
    std::printf("thread end during a 32 MiB TransformBuffer: %.3f ms (median of %d), the call "
                "%.1f ms; ratio %.4f, goal < 0.1%s\n",
                Median(ends), kRuns, Median(calls), ratio, ratio < 0.1 ? "" : "  MISSED");
    return strict && ratio >= 0.1 ? 3 : 0;
}
