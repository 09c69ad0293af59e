// encrypt and decrypt: a file or a pipe through the module. Each record of the stream is the
// plain length (4 bytes, little-endian) and the module's message for that many bytes, since
// the receiver must know the plain length to ask for the message, as a VNC host knows it from
// its protocol.
#include <cerrno>
#include <cstring>
#include <memory>

#include "Host.h"
#include "loader/HostOs.h"

namespace {

constexpr int kMaxRecord = 64 << 20; // a larger length can only be damage

struct File {
    FILE* f = nullptr;
    bool owned = false;
    ~File() {
        if (owned && f)
            std::fclose(f);
    }
};

void Open(File& file, const Options& options, size_t index, bool input) {
    if (options.files.size() <= index || options.files[index] == "-") {
        file.f = input ? stdin : stdout;
        return;
    }
    const std::string& name = options.files[index];
    file.f = host::OpenFile(name, input ? "rb" : "wb");
    if (!file.f)
        throw UsageError{"cannot " + std::string(input ? "read " : "write ") + name + ": " +
                         std::strerror(errno)};
    file.owned = true;
}

void Write(FILE* out, const void* data, size_t size) {
    if (size && std::fwrite(data, 1, size, out) != size)
        throw UsageError{std::string("write failed: ") + std::strerror(errno)};
}

// Reads exactly `size` bytes; false at a clean end before the first byte.
bool ReadExactly(FILE* in, void* data, size_t size, bool endAllowed) {
    size_t got = std::fread(data, 1, size, in);
    if (got == size)
        return true;
    if (std::ferror(in))
        throw UsageError{std::string("read failed: ") + std::strerror(errno)};
    if (got == 0 && endAllowed)
        return false;
    throw DataError{"the stream is truncated"};
}

void CheckKey(const Options& options) {
    if (!options.haveKey)
        throw UsageError{"no key: " +
                         (options.noKey.empty()
                              ? "use --key-file FILE or --key-env NAME, or set VEVAZERIZIR_KEY"
                              : options.noKey)};
}

} // namespace

int RunEncrypt(const DsmModule& module, const Options& options) {
    CheckKey(options);
    File in, out;
    Open(in, options, 0, true);
    Open(out, options, 1, false);
    SetKey(module, options.key);
    std::vector<unsigned char> chunk(static_cast<size_t>(options.chunk));
    for (;;) {
        size_t got = std::fread(chunk.data(), 1, chunk.size(), in.f);
        if (got == 0) {
            if (std::ferror(in.f))
                throw UsageError{std::string("read failed: ") + std::strerror(errno)};
            break;
        }
        int size = 0;
        unsigned char* message = module.TransformBuffer(chunk.data(), static_cast<int>(got), &size);
        if (!message || size <= 0)
            throw DataError{"the module made no message"};
        unsigned char header[4] = {
            static_cast<unsigned char>(got), static_cast<unsigned char>(got >> 8),
            static_cast<unsigned char>(got >> 16), static_cast<unsigned char>(got >> 24)};
        Write(out.f, header, sizeof header);
        Write(out.f, message, static_cast<size_t>(size));
    }
    if (std::fflush(out.f) != 0)
        throw UsageError{std::string("write failed: ") + std::strerror(errno)};
    return 0;
}

int RunDecrypt(const DsmModule& module, const Options& options) {
    CheckKey(options);
    File in, out;
    Open(in, options, 0, true);
    Open(out, options, 1, false);
    SetKey(module, options.key);
    std::vector<unsigned char> plain;
    for (long record = 1;; ++record) {
        unsigned char header[4];
        if (!ReadExactly(in.f, header, sizeof header, true))
            break;
        uint32_t length =
            header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
        if (length == 0 || length > static_cast<uint32_t>(kMaxRecord))
            throw DataError{"record " + std::to_string(record) +
                            ": not a stream of this tool (bad length)"};
        int size = 0;
        unsigned char* buffer = module.RestoreBuffer(nullptr, static_cast<int>(length), &size);
        if (!buffer || size <= 0)
            throw DataError{"the module gave no restore buffer"};
        ReadExactly(in.f, buffer, static_cast<size_t>(size), false);
        plain.resize(static_cast<size_t>(size));
        int got = -1;
        module.RestoreBuffer(plain.data(), size, &got);
        if (got != static_cast<int>(length))
            throw DataError{"record " + std::to_string(record) +
                            ": damaged, or made with another key or engine"};
        Write(out.f, plain.data(), length);
    }
    if (std::fflush(out.f) != 0)
        throw UsageError{std::string("write failed: ") + std::strerror(errno)};
    return 0;
}
