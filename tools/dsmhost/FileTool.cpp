// encrypt and decrypt: a file or a pipe through the module. Each record of the stream is the
// plain length (4 bytes, little-endian) and the module's message for that many bytes, since
// the receiver must know the plain length to ask for the message, as a VNC host knows it from
// its protocol. An output file appears whole or not at all.
#include <cerrno>
#include <cstring>
#include <memory>

#include "Host.h"
#include "TraceSettings.h"
#include "loader/HostOs.h"

namespace {

constexpr int kMaxRecord = 64 << 20; // a larger length can only be damage

// INPUT: a file, or standard input.
class Input {
public:
    explicit Input(const Options& options) {
        if (options.files.empty() || options.files[0] == "-")
            return;
        name_ = options.files[0];
        file_ = host::OpenFile(name_, "rb");
        if (!file_)
            throw UsageError{"cannot read " + name_ + ": " + std::strerror(errno)};
    }
    ~Input() {
        if (file_ != stdin)
            std::fclose(file_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    FILE* file() const { return file_; }
    const std::string& name() const { return name_; } // empty for standard input

private:
    FILE* file_ = stdin;
    std::string name_;
};

// OUTPUT: standard output, or a new file in OUTPUT's folder that takes OUTPUT's name only when
// the whole run has succeeded (Commit). Until then an OUTPUT that exists stays as it was, and a
// run that fails or is interrupted leaves no part of its output behind. A file that is also the
// input is refused before anything is written.
class Output {
public:
    Output(const Options& options, const Input& input, bool binary) {
        const bool toStandardOutput = options.files.size() < 2 || options.files[1] == "-";
        name_ = toStandardOutput ? "" : options.files[1];
        const host::FileId inputId = host::IdOfFile(input.file());
        if (toStandardOutput) {
            if (host::IdOfFile(stdout).SameFileAs(inputId))
                throw UsageError{"standard output is the input file" +
                                 (input.name().empty() ? "" : " " + input.name()) +
                                 ": the output would overwrite it; name another OUTPUT"};
            if (binary && !options.force && host::IsTerminal(stdout))
                throw UsageError{"standard output is a terminal, and the stream is binary: name "
                                 "an OUTPUT file or redirect the output (or pass --force)"};
            return;
        }
        if (host::IdOfPath(name_).SameFileAs(inputId))
            throw UsageError{"the input and the output are the same file, " + name_ +
                             ": the output would overwrite the input; name another OUTPUT"};
        file_ = host::CreateFileBeside(name_, &temporary_);
        if (!file_)
            throw UsageError{"cannot write " + name_ + ": " + std::strerror(errno)};
    }
    ~Output() {
        if (file_ == stdout || !file_)
            return;
        std::fclose(file_);
        host::RemoveFile(temporary_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Write(const void* data, size_t size) {
        if (size && std::fwrite(data, 1, size, file_) != size)
            Failed();
    }
    // Everything is written: OUTPUT takes the new file's name.
    void Commit() {
        if (std::fflush(file_) != 0)
            Failed();
        if (file_ == stdout)
            return;
        FILE* file = file_;
        file_ = nullptr;
        bool closed = std::fclose(file) == 0;
        int error = errno;
        if (!closed || !host::RenameOver(temporary_, name_)) {
            if (closed)
                error = errno;
            host::RemoveFile(temporary_);
            throw UsageError{"cannot write " + name_ + ": " + std::strerror(error)};
        }
    }

private:
    // A reader of standard output that has gone away ends the program quietly, as it ends
    // others; any other failure is the user's to see.
    [[noreturn]] void Failed() {
        if (file_ == stdout && host::ReaderHasGone())
            host::EndAsClosedPipe();
        throw UsageError{std::string("write failed: ") + std::strerror(errno)};
    }

    FILE* file_ = stdout;
    std::string name_, temporary_;
};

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
    RequireEncryption(options, "encrypt");
    Input in(options);
    Output out(options, in, true);
    SetKey(module, options.key);
    std::vector<unsigned char> chunk(static_cast<size_t>(options.chunk));
    for (;;) {
        size_t got = std::fread(chunk.data(), 1, chunk.size(), in.file());
        if (got == 0) {
            if (std::ferror(in.file()))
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
        out.Write(header, sizeof header);
        out.Write(message, static_cast<size_t>(size));
    }
    out.Commit();
    return 0;
}

int RunDecrypt(const DsmModule& module, const Options& options) {
    CheckKey(options);
    RequireEncryption(options, "decrypt");
    Input in(options);
    Output out(options, in, false);
    SetKey(module, options.key);
    std::vector<unsigned char> plain;
    for (long record = 1;; ++record) {
        unsigned char header[4];
        if (!ReadExactly(in.file(), header, sizeof header, true))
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
        ReadExactly(in.file(), buffer, static_cast<size_t>(size), false);
        plain.resize(static_cast<size_t>(size));
        int got = -1;
        module.RestoreBuffer(plain.data(), size, &got);
        if (got != static_cast<int>(length))
            throw DataError{"record " + std::to_string(record) +
                            ": damaged, or made with another key or engine"};
        out.Write(plain.data(), length);
    }
    out.Commit();
    return 0;
}
