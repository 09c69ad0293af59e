// demo: a server and a viewer, each with its own plug-in object, run a VNC-like session over a
// pair of pipes: a short handshake, then small input events one way and framebuffer updates
// of up to several MiB the other. Both sides know every message's plain size from the script,
// as RFB peers know them from the protocol, and every byte is checked.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

#include "Host.h"
#include "TraceSettings.h"
#include "loader/HostOs.h"

namespace {

// A deterministic script that both sides derive from the same seed.
class Script {
public:
    explicit Script(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t state_;
};

void Fill(std::vector<unsigned char>& data, uint64_t seed) {
    Script bytes(seed);
    for (size_t i = 0; i < data.size(); i += 8) {
        uint64_t v = bytes.Next();
        for (size_t j = i; j < data.size() && j < i + 8; ++j, v >>= 8)
            data[j] = static_cast<unsigned char>(v);
    }
}

// The plain sizes of one direction: the handshake, then the session.
std::vector<int> Sizes(bool fromServer, const Options& options) {
    std::vector<int> sizes =
        fromServer ? std::vector<int>{12, 2, 16, 4, 24 + 12} : std::vector<int>{12, 1, 16, 1};
    Script script(fromServer ? 1 : 2);
    for (int i = 0; i < options.updates; ++i) {
        if (fromServer) {
            // Mostly incremental updates, now and then a full screen.
            uint64_t r = script.Next();
            int size = r % 10 == 0
                           ? options.maxUpdate
                           : static_cast<int>(r % static_cast<uint64_t>(options.maxUpdate / 8)) + 1;
            sizes.push_back(size);
        } else {
            static const int events[] = {8, 6, 6, 6, 10}; // key, pointer, update request
            for (int e = 0; e < 4; ++e)
                sizes.push_back(events[script.Next() % 5]);
        }
    }
    return sizes;
}

void WriteAll(intptr_t end, const unsigned char* data, size_t size) {
    if (!host::WriteAll(end, data, size))
        throw DataError{"the connection broke while writing"};
}

void ReadAll(intptr_t end, unsigned char* data, size_t size) {
    if (!host::ReadAll(end, data, size))
        throw DataError{"the connection broke while reading"};
}

struct Totals {
    std::atomic<long> messages{0}, plainBytes{0}, wireBytes{0};
    std::atomic<bool> failed{false};
    // Written only by the first thread that fails, read only after every thread has ended.
    std::string error;
    void Fail(const std::string& what) {
        if (!failed.exchange(true))
            error = what;
    }
};

void Sender(DsmPlugin& object, intptr_t out, const std::vector<int>& sizes, uint64_t seed,
            Totals& totals) {
    try {
        std::vector<unsigned char> plain;
        for (size_t i = 0; i < sizes.size() && !totals.failed; ++i) {
            plain.resize(static_cast<size_t>(sizes[i]));
            Fill(plain, seed * 1000003 + i);
            int size = 0;
            unsigned char* message =
                object.TransformBuffer(plain.data(), static_cast<int>(plain.size()), &size);
            if (!message || size <= 0)
                throw DataError{"the module made no message"};
            WriteAll(out, message, static_cast<size_t>(size));
            totals.wireBytes += size;
        }
    } catch (const DataError& e) {
        totals.Fail(e.message);
    }
    host::CloseEnd(out);
}

void Receiver(DsmPlugin& object, intptr_t in, const std::vector<int>& sizes, uint64_t seed,
              Totals& totals) {
    try {
        std::vector<unsigned char> expected, plain;
        for (size_t i = 0; i < sizes.size() && !totals.failed; ++i) {
            expected.resize(static_cast<size_t>(sizes[i]));
            Fill(expected, seed * 1000003 + i);
            int size = 0;
            unsigned char* buffer = object.RestoreBuffer(nullptr, sizes[i], &size);
            if (!buffer || size <= 0)
                throw DataError{"the module gave no restore buffer"};
            ReadAll(in, buffer, static_cast<size_t>(size));
            plain.resize(static_cast<size_t>(size));
            int got = -1;
            object.RestoreBuffer(plain.data(), size, &got);
            if (got != sizes[i] || !std::equal(expected.begin(), expected.end(), plain.begin()))
                throw DataError{"message " + std::to_string(i + 1) + " of " +
                                std::to_string(sizes[i]) + " bytes did not arrive intact"};
            ++totals.messages;
            totals.plainBytes += sizes[i];
        }
    } catch (const DataError& e) {
        totals.Fail(e.message);
    }
    host::CloseEnd(in);
}

} // namespace

int RunDemo(const DsmModule& module, const Options& options) {
    RequireEncryption(options, "demo");
    std::string key = options.key;
    if (!options.haveKey) {
        // Both sides live in this process, so a key made for this run serves them.
        std::random_device random;
        key.clear();
        for (int i = 0; i < 16; ++i)
            key += static_cast<char>('a' + random() % 26);
    }
    SetKey(module, key);
    std::unique_ptr<DsmPlugin> server = module.NewPlugin(), viewer = module.NewPlugin();
    if (!server || !viewer)
        throw DataError{"the module made no plug-in object"};
    host::Pipe toViewer, toServer;
    if (!host::OpenPipe(&toViewer) || !host::OpenPipe(&toServer))
        throw DataError{"cannot make the connection"};

    std::vector<int> down = Sizes(true, options), up = Sizes(false, options);
    Totals totals;
    auto start = std::chrono::steady_clock::now();
    // Each thread closes its own end of a pipe when it ends, which stops its peer; a thread
    // that cannot start closes its end at once.
    std::vector<host::Thread*> threads;
    auto run = [&](std::function<void()> body, intptr_t end) {
        if (host::Thread* thread = host::StartThread(std::move(body))) {
            threads.push_back(thread);
        } else {
            totals.Fail("cannot start a thread");
            host::CloseEnd(end);
        }
    };
    threads.reserve(4);
    run([&] { Sender(*server, toViewer.write, down, 1, totals); }, toViewer.write);
    run([&] { Receiver(*viewer, toViewer.read, down, 1, totals); }, toViewer.read);
    run([&] { Sender(*viewer, toServer.write, up, 2, totals); }, toServer.write);
    run([&] { Receiver(*server, toServer.read, up, 2, totals); }, toServer.read);
    for (host::Thread* thread : threads)
        host::JoinThread(thread);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (totals.failed)
        throw DataError{totals.error};
    double mb = static_cast<double>(totals.plainBytes) / 1e6;
    std::printf("demo: %ld messages, %ld plain bytes, %ld bytes on the wire, %.1f MB/s, all "
                "intact\n",
                totals.messages.load(), totals.plainBytes.load(), totals.wireBytes.load(),
                seconds > 0 ? mb / seconds : 0.0);
    return 0;
}
