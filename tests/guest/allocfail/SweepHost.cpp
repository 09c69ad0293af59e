// An allocation-failure sweep through the built module, with FailAlloc preloaded. For every N
// from 1 until no allocation is left to fail, a fresh process (a child forked before the module
// was ever called) makes a host's usual calls with the N-th allocation failing, once or from
// then on: SetParams, round trips of several sizes through the exports, FreeBuffer,
// CreatePluginInterface, an object's round trips and its destruction, then the same on a new
// thread. Every call must work or fail cleanly (NULL with an out-length of 0, a refused
// restore writing nothing; SetParams 1), and the process must live on. Once the failures stop,
// the shared object, a new object and another thread must all work, within a time limit, so
// that a lock left held shows as a hang.
//
// The module's first call sets up OpenSSL (its POSIX platform), thousands of allocations that
// are sampled, every tenth; then, as in a host that uses OpenSSL itself, every allocation.
//
//   guest_alloc_sweep <module> <trace value, or - for none> once|from_then_on [N]
// With N, only that N runs, in this process (for a debugger); the exit status is Run's.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <openssl/evp.h>

#include "loader/DsmModule.h"
#include "support/BufferCalls.h"
#include "support/EngineNames.h"

namespace {

struct Hooks {
    void (*set)(long n, int fromThenOn);
    void (*arm)(int on);
    long (*counted)();
};
Hooks hooks;

DsmModule dsm;                                                // the module as the host loaded it
const test::EngineInfo* engine = &test::kEngines[test::kCng]; // the trace value's engine
const char kKey[] = "sweep-password-0123";

constexpr int kMaxSize = 70000;
constexpr int kGuard = 64;
constexpr unsigned char kFill = 0x5A;
// The host's buffers are static: it allocates nothing itself while armed. One thread at a time
// makes calls.
unsigned char plain[kMaxSize];
unsigned char destination[kMaxSize + kGuard];
char problem[512]; // the first thing that went wrong, printed once the failures are off

void Problem(const char* format, ...) {
    if (problem[0])
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem, sizeof problem, format, args);
    va_end(args);
}

using Target = test::BufferCalls;

// One round trip; true when it worked. With `mustWork` unset, a clean failure of any step is
// allowed.
bool RoundTrip(const Target& target, int size, bool mustWork, bool freeAfter = false) {
    for (int i = 0; i < size; ++i)
        plain[i] = static_cast<unsigned char>(i * 7 + size);
    int length = -7;
    unsigned char* message = target.Transform(plain, size, &length);
    if (!message) {
        if (length != 0 || mustWork)
            Problem("%s TransformBuffer(%d): NULL with out-length %d", target.Name(), size, length);
        return false;
    }
    if (length != test::MessageSize(*engine, size)) {
        Problem("%s TransformBuffer(%d): out-length %d", target.Name(), size, length);
        return false;
    }
    int wanted = -7;
    unsigned char* buffer = target.Restore(nullptr, size, &wanted);
    if (!buffer) {
        if (wanted != 0 || mustWork)
            Problem("%s RestoreBuffer(NULL, %d): NULL with out-length %d", target.Name(), size,
                    wanted);
        return false;
    }
    if (wanted != length) {
        Problem("%s RestoreBuffer(NULL, %d): out-length %d", target.Name(), size, wanted);
        return false;
    }
    std::memcpy(buffer, message, static_cast<size_t>(length));
    std::memset(destination, kFill, sizeof destination);
    int got = -7;
    target.Restore(destination, length, &got);
    bool guards = true;
    for (int i = got > 0 ? got : 0; i < size + kGuard; ++i)
        guards = guards && destination[i] == kFill;
    if (!guards) {
        Problem("%s second phase for %d bytes wrote where it should not (out-length %d)",
                target.Name(), size, got);
        return false;
    }
    if (got == 0 && !mustWork)
        return false;
    if (got != size || std::memcmp(destination, plain, static_cast<size_t>(size)) != 0) {
        Problem("%s second phase for %d bytes: out-length %d%s", target.Name(), size, got,
                got == size ? " and other bytes" : "");
        return false;
    }
    if (freeAfter) {
        target.Free(message);
        target.Free(buffer);
    }
    return true;
}

// A host's usual calls on one thread; failures allowed.
void UsualCalls(const int* sizes, int count) {
    for (int i = 0; i < count; ++i)
        RoundTrip(Target(dsm), sizes[i], false, i == 1);
    IPlugin* object = dsm.CreatePluginInterface();
    if (object) {
        RoundTrip(Target(object), 17, false);
        RoundTrip(Target(object), 3000, false, true);
        RoundTrip(Target(object), 40, false);
        DestroyPluginInterface(object);
    }
}

// Everything works, on this thread and on another.
void Works() {
    if (!dsm.GetParams() || std::strcmp(dsm.GetParams(), kKey) != 0)
        Problem("the key was not stored");
    RoundTrip(Target(dsm), 100, true);
    RoundTrip(Target(dsm), kMaxSize, true);
    IPlugin* object = dsm.CreatePluginInterface();
    if (!object) {
        Problem("no new object once the failures stopped");
        return;
    }
    RoundTrip(Target(object), 200, true);
    DestroyPluginInterface(object);
}

// One process's run with the N-th allocation failing: 0 when it failed and everything held,
// 3 when there was no N-th allocation (the sweep is over), 1 with a problem.
int Run(long n, bool fromThenOn) {
    alarm(10); // a hang is a failure; a run takes milliseconds
    hooks.set(n, fromThenOn);
    hooks.arm(1);
    int stored = dsm.SetParams(nullptr, kKey);
    const int mainSizes[] = {1, 100, 1500, kMaxSize};
    UsualCalls(mainSizes, 4);
    hooks.arm(0);
    if (stored != 1)
        Problem("SetParams returned %d", stored);
    std::thread other([] {
        hooks.arm(1);
        const int sizes[] = {1, 5000};
        UsualCalls(sizes, 2);
        hooks.arm(0);
    });
    other.join();
    bool reached = hooks.counted() >= n;

    hooks.set(0, 0);
    Works();
    std::thread another(Works);
    another.join();
    if (const char* folder = std::getenv("KVL_LOG"))
        unlink((std::string(folder) + "/VEVAZErizir_" + std::to_string(getpid()) + ".log").c_str());
    if (problem[0]) {
        std::fprintf(stderr, "N=%ld: %s\n", n, problem);
        return 1;
    }
    return reached ? 0 : 3;
}

// Runs N = 1, 1 + stride, ... each in a child, two at a time, until a child finds no N-th
// allocation; the number of problems (a sweep that never ends is one).
long Sweep(bool fromThenOn, long stride, const char* what) {
    constexpr int kParallel = 2;
    constexpr long kLimit = 100000;
    constexpr long kEnoughProblems = 20; // more would only repeat them
    constexpr long kEnoughHangs = 2;     // each takes the time limit
    long n = 1, problems = 0, hangs = 0;
    bool over = false;
    for (; !over && n < kLimit && problems < kEnoughProblems && hangs < kEnoughHangs;
         n += kParallel * stride) {
        pid_t children[kParallel];
        std::fflush(nullptr); // nothing buffered is written twice
        for (int i = 0; i < kParallel; ++i) {
            children[i] = fork();
            if (children[i] == 0) {
                int status = Run(n + i * stride, fromThenOn);
                std::fflush(nullptr);
                _exit(status);
            }
        }
        for (int i = 0; i < kParallel; ++i) {
            long at = n + i * stride;
            int status = 0;
            if (children[i] < 0 || waitpid(children[i], &status, 0) < 0) {
                std::fprintf(stderr, "N=%ld: no process\n", at);
                ++problems;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
                over = true;
            } else if (WIFSIGNALED(status)) {
                std::fprintf(stderr, "N=%ld: the process died of signal %d%s\n", at,
                             WTERMSIG(status),
                             WTERMSIG(status) == SIGALRM ? " (a hang: a lock left held?)" : "");
                ++problems;
                hangs += WTERMSIG(status) == SIGALRM;
            } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "N=%ld: the process ended with status %d\n", at,
                             WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                ++problems;
            }
        }
    }
    std::printf("guest_alloc_sweep, %s: N = 1 to %ld in steps of %ld, %ld with a problem\n", what,
                n - 1, stride, problems);
    if (!over) {
        std::printf("guest_alloc_sweep: stopped at N = %ld before the allocations ran out\n", n);
        ++problems;
    }
    return problems;
}

template <typename T> T Hook(const char* name) {
    return reinterpret_cast<T>(dlsym(RTLD_DEFAULT, name));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 ||
        (std::strcmp(argv[3], "once") != 0 && std::strcmp(argv[3], "from_then_on") != 0)) {
        std::fprintf(stderr, "usage: guest_alloc_sweep <module> <trace|-> once|from_then_on [N]\n");
        return 2;
    }
    hooks = {Hook<void (*)(long, int)>("vz_failalloc_set"), Hook<void (*)(int)>("vz_failalloc_arm"),
             Hook<long (*)()>("vz_failalloc_counted")};
    if (!hooks.set || !hooks.arm || !hooks.counted) {
        std::fprintf(stderr,
                     "guest_alloc_sweep: run with LD_PRELOAD=<path of libvz_failalloc.so>\n");
        return 2;
    }
    bool fromThenOn = std::strcmp(argv[3], "from_then_on") == 0;
    std::string trace = argv[2];
    std::string folder;
    unsetenv("KVL_LOG");
    if (trace == "-") {
        unsetenv("VEVAZERIZIR_TRACE");
    } else {
        setenv("VEVAZERIZIR_TRACE", trace.c_str(), 1);
        unsigned long value = std::strtoul(trace.c_str(), nullptr, 16);
        engine = &test::EngineOfTrace(static_cast<uint32_t>(value));
        if (value & 1) {
            folder = (std::filesystem::temp_directory_path() / "vz-alloc-sweep-XXXXXX").string();
            if (!mkdtemp(folder.data())) {
                std::perror("mkdtemp");
                return 2;
            }
            setenv("KVL_LOG", folder.c_str(), 1);
        }
    }
    std::string error;
    if (!dsm.Load(argv[1], &error)) {
        std::fprintf(stderr, "guest_alloc_sweep: %s\n", error.c_str());
        return 2;
    }

    if (argc == 5)
        return Run(std::atol(argv[4]), fromThenOn);
    long problems = Sweep(fromThenOn, 10, "OpenSSL untouched");
    EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    EVP_MD_free(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    problems += Sweep(fromThenOn, 1, "OpenSSL in use");
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return problems == 0 ? 0 : 1;
}
