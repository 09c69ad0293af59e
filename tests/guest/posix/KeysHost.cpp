// A Linux host that is short of pthread keys, or races the module for them, or loads another
// plug-in with static TLS between the module's loads. Each mode is one test:
//
//   guest_keys_host used_up <module> <log folder>
//     For each count N in a table, a child process takes every key but N, loads the module with
//     the log on, and makes an object of each engine: it must work, or fail with a log line that
//     names the cause (0x5aa for the module's keys, 0xc000009a or 0x5aa for OpenSSL's set-up),
//     never "out of memory". Then the host frees its keys, and every engine's new object must
//     work. No child may crash.
//   guest_keys_host race <module>
//     A host thread makes and deletes keys without pause while the main thread loads and
//     unloads the module: every load must give a working object.
//   guest_keys_host static_tls <module> <neighbour>
//     Cycles of: load the module, load the neighbour (16 bytes of initial-exec TLS), unload the
//     module, unload the neighbour. Static TLS in the module would leave a hole at every cycle
//     until the C library can place no more.
//   guest_keys_host no_tls_segment <module>
//     The module's file has no PT_TLS program header.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "VEVAZErizir.h"
#include "crypt/Engines.h"
#include "support/BufferCalls.h"

namespace {

constexpr int kFreeCounts[] = {0, 1, 2, 3, 4, 5, 6, 12}; // 12: enough for the module and OpenSSL
constexpr int kRaceCycles = 10000;
constexpr auto kRaceTime = std::chrono::seconds(4);
constexpr int kStaticTlsCycles = 300;

struct Module {
    void* handle = nullptr;
    int (*setParams)(void*, const char*) = nullptr;
    void (*initLogFlags)() = nullptr;
    IPlugin* (*create)() = nullptr;
};

// Loads the module and resolves what the tests call; "" or what went wrong.
std::string Load(const char* path, Module* module) {
    module->handle = dlopen(path, RTLD_NOW);
    if (!module->handle) {
        const char* error = dlerror();
        return std::string("the module did not load: ") + (error ? error : "?");
    }
    module->setParams =
        reinterpret_cast<int (*)(void*, const char*)>(dlsym(module->handle, "SetParams"));
    module->initLogFlags = reinterpret_cast<void (*)()>(dlsym(module->handle, "InitLogFlags"));
    module->create =
        reinterpret_cast<IPlugin* (*)()>(dlsym(module->handle, "CreatePluginInterface"));
    if (!module->setParams || !module->initLogFlags || !module->create)
        return "an export is missing";
    if (module->setParams(nullptr, "VncPassword16chr") != 1)
        return "SetParams refused the key";
    return "";
}

// A new object of the engine that the trace variable chooses now: "" when it made round trips,
// "no object" when there was none, else what went wrong.
std::string TryObject(const Module& module) {
    IPlugin* object = module.create();
    if (!object)
        return "no object";
    const test::BufferCalls calls(object);
    bool worked =
        test::RoundTrip(calls, 1) && test::RoundTrip(calls, 100) && test::RoundTrip(calls, 3000);
    DestroyPluginInterface(object);
    return worked ? "" : "an object's round trip failed";
}

// The trace value of each engine of the module's table, with the log on.
std::vector<std::string> EngineTraces() {
    std::vector<std::string> traces;
    for (const EngineRow& row : kEngineRows) {
        char trace[16];
        std::snprintf(trace, sizeof trace, "0x%x", static_cast<unsigned>(row.traceBit | 0x1));
        traces.push_back(trace);
    }
    return traces;
}

void ChooseEngine(const Module& module, const std::string& trace) {
    setenv("VEVAZERIZIR_TRACE", trace.c_str(), 1);
    module.initLogFlags();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes keys until only `left` are free; false when the process had fewer.
bool TakeKeys(int left, std::vector<pthread_key_t>* held) {
    pthread_key_t key;
    while (held->size() < 4096 && pthread_key_create(&key, nullptr) == 0)
        held->push_back(key);
    if (held->size() < static_cast<size_t>(left))
        return false;
    for (int i = 0; i < left; ++i) {
        pthread_key_delete(held->back());
        held->pop_back();
    }
    return true;
}

// One row, in a child of its own: "" or what went wrong.
std::string UsedUpRow(int left, const char* path, const std::string& folder) {
    setenv("KVL_LOG", folder.c_str(), 1);
    setenv("VEVAZERIZIR_TRACE", "0x1", 1);
    std::string log = folder + "/VEVAZErizir_" + std::to_string(getpid()) + ".log";
    std::vector<pthread_key_t> held;
    if (!TakeKeys(left, &held))
        return "the process has too few keys to begin with";
    Module module;
    std::string failure = Load(path, &module);
    if (!failure.empty())
        return failure;
    for (const std::string& trace : EngineTraces()) {
        ChooseEngine(module, trace);
        size_t before = ReadFile(log).size();
        std::string result = TryObject(module);
        std::string lines = ReadFile(log).substr(before);
        if (result == "no object") {
            bool named = lines.find("0x5aa") != std::string::npos ||
                         lines.find("0xc000009a") != std::string::npos;
            if (!named || lines.find("out of memory") != std::string::npos)
                return "engine " + trace + " failed, and the log does not name " + "the cause:\n" +
                       lines;
        } else if (!result.empty()) {
            return "engine " + trace + ": " + result;
        }
    }
    for (pthread_key_t key : held)
        pthread_key_delete(key);
    for (const std::string& trace : EngineTraces()) {
        ChooseEngine(module, trace);
        std::string result = TryObject(module);
        if (!result.empty())
            return "engine " + trace + " after the host freed its keys: " + result +
                   "; the log:\n" + ReadFile(log);
    }
    return "";
}

int UsedUp(const char* path, const std::string& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    int failed = 0;
    for (int left : kFreeCounts) {
        std::fflush(stdout);
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return 2;
        pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            alarm(30);
            std::string failure = UsedUpRow(left, path, folder);
            if (write(pipeEnds[1], failure.data(), failure.size()) < 0)
                _exit(3);
            _exit(failure.empty() ? 0 : 1);
        }
        close(pipeEnds[1]);
        std::string failure;
        char chunk[512];
        for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
            failure.append(chunk, static_cast<size_t>(n));
        close(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            failure = "the host died of signal " + std::to_string(WTERMSIG(status)) + " " + failure;
        else if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && failure.empty()))
            failure = "the host ended with status " + std::to_string(status);
        std::printf("%d keys free at load: %s\n", left, failure.empty() ? "ok" : failure.c_str());
        failed += !failure.empty();
    }
    return failed ? 1 : 0;
}

// A cycle's round trips run on a thread of their own: its end gives up the reference that its
// table holds on the module, so that the unload is real.
std::string OnThread(const Module& module) {
    std::string result;
    std::thread([&] { result = TryObject(module); }).join();
    return result;
}

std::string Unload(const char* path, Module* module) {
    if (dlclose(module->handle) != 0)
        return "dlclose failed";
    if (void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        return "the module stayed loaded";
    }
    return "";
}

// After `failure` (of the load, "" when it worked): the module used on a thread of its own and
// unloaded; the first failure, or "".
std::string UseAndUnload(const char* path, Module* module, std::string failure) {
    if (failure.empty())
        failure = OnThread(*module);
    if (module->handle) {
        std::string unloaded = Unload(path, module);
        if (failure.empty())
            failure = unloaded;
    }
    return failure;
}

int Race(const char* path) {
    setenv("VEVAZERIZIR_TRACE", "0x0", 1);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // It holds one key at all times and swaps it, so that a key below the lowest free one
        // is freed at every turn.
        pthread_key_t held;
        if (pthread_key_create(&held, nullptr) != 0)
            return;
        while (!stop.load(std::memory_order_relaxed)) {
            pthread_key_t next;
            if (pthread_key_create(&next, nullptr) == 0) {
                pthread_key_delete(held);
                held = next;
            }
        }
        pthread_key_delete(held);
    });
    auto end = std::chrono::steady_clock::now() + kRaceTime;
    int cycle = 0, failed = 0;
    std::string first;
    for (; cycle < kRaceCycles && std::chrono::steady_clock::now() < end; ++cycle) {
        Module module;
        std::string failure = UseAndUnload(path, &module, Load(path, &module));
        if (!failure.empty() && failed++ == 0)
            first = "cycle " + std::to_string(cycle + 1) + ": " + failure;
    }
    stop = true;
    churn.join();
    std::printf("%d of %d loads failed%s%s\n", failed, cycle, failed ? "; first: " : "",
                first.c_str());
    return failed ? 1 : 0;
}

int StaticTls(const char* path, const char* neighbour) {
    setenv("VEVAZERIZIR_TRACE", "0x0", 1);
    for (int cycle = 1; cycle <= kStaticTlsCycles; ++cycle) {
        Module module;
        std::string failure = Load(path, &module);
        void* other = failure.empty() ? dlopen(neighbour, RTLD_NOW) : nullptr;
        if (failure.empty() && !other)
            failure = std::string("the neighbour did not load: ") + dlerror();
        failure = UseAndUnload(path, &module, failure);
        if (other)
            dlclose(other);
        if (!failure.empty()) {
            std::printf("cycle %d: %s\n", cycle, failure.c_str());
            return 1;
        }
    }
    std::printf("%d cycles\n", kStaticTlsCycles);
    return 0;
}

int NoTlsSegment(const char* path) {
    std::string image = ReadFile(path);
    Elf64_Ehdr header;
    if (image.size() < sizeof header)
        return std::printf("%s: not an ELF file\n", path), 2;
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr) > image.size())
        return std::printf("%s: not a 64-bit ELF file\n", path), 2;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_TLS) {
            std::printf("%s has a PT_TLS segment of %lu bytes\n", path,
                        static_cast<unsigned long>(segment.p_memsz));
            return 1;
        }
    }
    std::printf("no PT_TLS segment in %u program headers\n", header.e_phnum);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "used_up" && argc == 4)
        return UsedUp(argv[2], argv[3]);
    if (mode == "race" && argc == 3)
        return Race(argv[2]);
    if (mode == "static_tls" && argc == 4)
        return StaticTls(argv[2], argv[3]);
    if (mode == "no_tls_segment" && argc == 3)
        return NoTlsSegment(argv[2]);
    std::fprintf(stderr, "usage: guest_keys_host used_up|race|static_tls|no_tls_segment "
                         "<module> [log folder|neighbour]\n");
    return 2;
}
