// The two-phase restore of arbitrary messages, for every engine of the table: raw bytes as a peer
// might send them, and real messages that were cut, flipped, lengthened or sent to another
// engine. An engine that authenticates restores only a message that its key made, as it was
// made: the harness opens every one it restores with OpenSSL under the key it derives itself.
// Host buffers are allocated at their exact size, and the plug-in's buffers are released after
// every input, so the restore buffer holds exactly what the first phase asked for: any read
// outside a message is an AddressSanitizer report.
//
// Input: engine, options, a 16-bit parameter (little-endian), then the payload.
//   options bit 0     verbose trace (hex dumps and equal-bytes lines run)
//   options bit 1     round trip: the payload is plain text, made into a message first
//   options bit 2     round trip: restore with another engine than the one that sent
//   options bits 3-4  second-phase length: 0 the message, 1 the first phase's size,
//                     2 beyond the restore buffer, 3 zero or negative
//   options bit 5     no first phase (no restore buffer)
//   options bit 6     a second phase once more on the same restore buffer
//   options bit 7     raw: the first phase asks for the parameter instead of the payload size
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

#include "VEVAZErizir.h"
#include "exports/KeyStore.h"
#include "plugin/CipherPlugin.h"
#include "support/EngineNames.h"
#include "support/GcmModel.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

using test::kEngineCount;
using test::kEngines;
typedef test::EngineId Engine;

CipherPlugin* plugins[kEngineCount];
const char kKey[] = "fuzzing-key-0123456789";
std::vector<unsigned char> gcmKey; // the key of kKey for the engines that authenticate
std::filesystem::path logFolder;
long inputs = 0;

[[noreturn]] void Fail(Engine engine, const char* what, long a, long b) {
    std::fprintf(stderr, "restore (%s engine): %s (%ld, %ld)\n", kEngines[engine].label, what, a,
                 b);
    std::abort();
}

// A host's buffer of exactly `size` bytes (at least one, so that it is never null).
std::unique_ptr<unsigned char[]> HostBuffer(long size) {
    return std::unique_ptr<unsigned char[]>(new unsigned char[size > 0 ? size : 1]);
}

// The log is written while the harness runs, so that every error line is formatted; it is
// started afresh now and then to keep its size small.
void RestartLog() {
    CloseLogFile();
    std::error_code ignored;
    std::filesystem::remove(logFolder / ("VEVAZErizir_" + std::to_string(getpid()) + ".log"),
                            ignored);
    OpenLogFile();
}

void RemoveLogFolder() {
    CloseLogFile();
    std::error_code ignored;
    std::filesystem::remove_all(logFolder, ignored);
}

// What a second phase may answer, whatever the message: at most the plain length that the first
// phase asked for (`wanted`, -1 without one), and the exact answer wherever the message
// decides it.
void CheckSecondPhase(Engine engine, const unsigned char* message, long datalen, long capacity,
                      long wanted, long plain, const unsigned char* destination) {
    if (plain < 0)
        Fail(engine, "negative plain length", plain, datalen);
    if (plain > 0 && plain > wanted)
        Fail(engine, "more plain bytes than the first phase asked for", plain, wanted);
    if (datalen <= 0 || datalen > capacity || wanted < 0) {
        if (plain != 0)
            Fail(engine, "plain bytes from a refused length", plain, datalen);
        return;
    }
    const uint16_t ownTag = kEngines[engine].tag;
    long tag = ownTag ? 2 : 0;
    const bool tagged =
        !ownTag || (datalen >= 2 && (message[0] | message[1] << 8) == static_cast<int>(ownTag));
    if (kEngines[engine].authenticates) {
        std::vector<unsigned char> opened;
        if (plain == 0)
            return; // refused (or empty)
        if (!test::GcmOpen(gcmKey, message, datalen, &opened))
            Fail(engine, "a message restored that its key did not make so", plain, datalen);
        if (static_cast<long>(opened.size()) != plain ||
            std::memcmp(destination, opened.data(), opened.size()) != 0)
            Fail(engine, "plain bytes differ from the message", plain, datalen);
        return;
    }
    if (engine == test::kPassThrough) {
        long expected = tagged && datalen - 2 <= wanted ? datalen - 2 : 0;
        if (plain != expected)
            Fail(engine, "plain length differs from the message", plain, expected);
        if (tagged && plain > 0 && std::memcmp(destination, message + 2, plain) != 0)
            Fail(engine, "plain bytes differ from the message", plain, datalen);
        return;
    }
    long cipher = datalen - tag;
    bool blocks = cipher >= 16 && cipher % 16 == 0;
    if (!tagged || !blocks) {
        if (plain != 0)
            Fail(engine, "plain bytes from a message that can't be whole", plain, datalen);
        return;
    }
    // A decrypted message loses between 1 and 16 padding bytes; a refused one gives 0.
    if (plain != 0 && (plain > cipher - 1 || plain < cipher - 16))
        Fail(engine, "plain length outside the padding's range", plain, cipher);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The log goes to a folder of this process; a trace variable of the caller's is ignored.
    std::string folder =
        (std::filesystem::temp_directory_path() / "vevazerizir-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        std::abort();
    logFolder = folder;
    std::atexit(RemoveLogFolder);
    setenv("KVL_LOG", folder.c_str(), 1);
    setenv("VEVAZERIZIR_TRACE", "0x1", 1);
    LoadTraceFlags();
    if (!LogFileIsOpen())
        std::abort();
    SetParams(nullptr, kKey);
    gcmKey = test::GcmKeyOf(kKey);
    if (gcmKey.empty())
        std::abort();
    for (int e = 0; e < kEngineCount; ++e) {
        TraceFlags.store(TRACE_LOG_FILE | kEngines[e].bits);
        plugins[e] = CipherPlugin::Create(KeyBuffer);
        if (!plugins[e])
            std::abort();
        // The constructing thread starts with two buffers of 1024 bytes; releasing them makes
        // every input find the same state: no buffers at all.
        int n = 0;
        unsigned char byte = 0;
        plugins[e]->FreeBuffer(plugins[e]->RestoreBuffer(nullptr, 1, &n));
        plugins[e]->FreeBuffer(plugins[e]->TransformBuffer(&byte, 1, &n));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20))
        return 0;
    if (++inputs % 4096 == 0)
        RestartLog();
    Engine sender = static_cast<Engine>(data[0] % kEngineCount);
    unsigned options = data[1];
    long param = data[2] | (data[3] << 8);
    const unsigned char* payload = data + 4;
    long payloadSize = static_cast<long>(size - 4);
    bool roundTrip = options & 2;
    Engine engine = roundTrip && (options & 4)
                        ? static_cast<Engine>((sender + 1 + (options >> 7)) % kEngineCount)
                        : sender;
    TraceFlags.store(TRACE_LOG_FILE | (options & 1 ? TRACE_VERBOSE | TRACE_EQUAL_BYTES : 0));

    // The message that arrives, and the number of plain bytes the host expects with it.
    std::string message(reinterpret_cast<const char*>(payload), payloadSize);
    long wanted = !roundTrip && (options & 0x80) ? param : payloadSize;
    bool intact = false;
    unsigned char* transformBuffer = nullptr;
    if (roundTrip) {
        auto plain = HostBuffer(payloadSize);
        std::memcpy(plain.get(), payload, payloadSize);
        int length = -1;
        transformBuffer = plugins[sender]->TransformBuffer(plain.get(), payloadSize, &length);
        if (!transformBuffer || length != test::MessageSize(kEngines[sender], payloadSize))
            Fail(sender, "message size", length, test::MessageSize(kEngines[sender], payloadSize));
        message.assign(reinterpret_cast<const char*>(transformBuffer), length);
        long where = param & 0x3FFF;
        switch (param >> 14) {
        case 0:
            intact = engine == sender;
            break;
        case 1:
            message[(where / 8) % length] ^= static_cast<char>(1 << (where % 8));
            break;
        case 2:
            message.resize(where % length);
            break;
        default:
            message.push_back(static_cast<char>(where));
            break;
        }
    }

    // First phase: the restore buffer and the number of bytes to read into it.
    long capacity = 0;
    long expected = 0;
    unsigned char* restoreBuffer = nullptr;
    if (!(options & 0x20)) {
        int toRead = -1;
        restoreBuffer = plugins[engine]->RestoreBuffer(nullptr, wanted, &toRead);
        if (!restoreBuffer || toRead != test::MessageSize(kEngines[engine], wanted))
            Fail(engine, "first phase size", toRead, test::MessageSize(kEngines[engine], wanted));
        capacity = toRead;
        expected = toRead;
        // The host reads exactly that many bytes: as much of the message as there is, then
        // whatever else the stream carries (zeros here).
        long copied = static_cast<long>(message.size()) < toRead ? message.size() : toRead;
        std::memcpy(restoreBuffer, message.data(), copied);
        std::memset(restoreBuffer + copied, 0, toRead - copied);
    }

    long datalen;
    switch ((options >> 3) & 3) {
    case 0:
        datalen = static_cast<long>(message.size());
        break;
    case 1:
        datalen = expected;
        break;
    case 2:
        datalen = capacity + 1 + (param & 0x3F);
        break;
    default:
        datalen = param & 1 ? static_cast<long>(INT_MIN) + (param >> 1) : -(param >> 1);
        break;
    }
    // What the engine may see: the bytes in the restore buffer, before it works on them.
    long visible = datalen < capacity ? datalen : capacity;
    std::string seen(visible > 0 ? reinterpret_cast<const char*>(restoreBuffer) : "",
                     visible > 0 ? visible : 0);

    for (int pass = 0; pass < (options & 0x40 ? 2 : 1); ++pass) {
        // The first phase's length holds for every second phase until the next first phase;
        // the host's destination has room for the plain length it asked for there, or else for
        // the bytes it passes.
        long asked = restoreBuffer ? wanted : -1;
        auto destination = HostBuffer(asked >= 0 ? asked : datalen);
        int plain = -1;
        unsigned char* result =
            plugins[engine]->RestoreBuffer(destination.get(), static_cast<int>(datalen), &plain);
        if (result != restoreBuffer && result != nullptr)
            Fail(engine, "second phase returned a foreign buffer", plain, datalen);
        if (datalen < 0 && result != restoreBuffer)
            Fail(engine, "a negative length gave no restore buffer", plain, datalen);
        CheckSecondPhase(engine, reinterpret_cast<const unsigned char*>(seen.data()), datalen,
                         capacity, asked, plain, destination.get());
        if (pass == 0 && intact && datalen == static_cast<long>(message.size()) &&
            datalen <= capacity &&
            (plain != payloadSize ||
             (plain > 0 && std::memcmp(destination.get(), payload, payloadSize) != 0)))
            Fail(engine, "round trip lost the plain bytes", plain, payloadSize);
        // The engine may have decrypted in place: a further pass sees what it left.
        if (visible > 0)
            seen.assign(reinterpret_cast<const char*>(restoreBuffer), visible);
    }

    plugins[engine]->FreeBuffer(restoreBuffer);
    plugins[sender]->FreeBuffer(transformBuffer);
    return 0;
}
