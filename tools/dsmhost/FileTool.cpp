// encrypt and decrypt: a file or a pipe through the module. Each record of the stream is the
// plain length (4 bytes, little-endian) and the module's message for that many bytes, since
// the receiver must know the plain length to ask for the message, as a VNC host knows it from
// its protocol. An output file appears whole or not at all.
//
// With an engine that authenticates, the stream also refuses any change, cut, dropped,
// duplicated or reordered record: it starts with a header (kMagic, kVersion, the engine's tag,
// and a random stream number) and its records' plain bytes start with that stream number, the
// record's number (8 bytes, little-endian, from 0) and its kind: first the header again, then
// the data, then an end record with the number of data bytes, after which the stream ends.
// Streams without a header (of the other engines, and of earlier releases) still decrypt, with
// a warning that such changes would not be seen.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "Host.h"
#include "TraceSettings.h"
#include "loader/HostOs.h"

namespace {

constexpr int kMaxRecord = 64 << 20; // a larger length can only be damage

constexpr char kMagic[] = "VZSTREAM"; // 8 bytes; as a record's length it would be damage
constexpr unsigned char kVersion = 2;
constexpr size_t kStreamIdSize = 16;
constexpr size_t kHeaderSize = 8 + 1 + 2 + kStreamIdSize;
constexpr size_t kRecordHeadSize = kStreamIdSize + 8 + 1; // stream, record number, kind
enum Kind : unsigned char { kHeaderRecord = 'H', kDataRecord = 'D', kEndRecord = 'E' };

void PutLittleEndian(unsigned char* to, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        to[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t LittleEndian(const unsigned char* from, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | from[i];
    return value;
}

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

// Up to `size` bytes of the input: fewer only at its end, none there.
size_t ReadChunk(const Input& in, unsigned char* data, size_t size) {
    size_t got = std::fread(data, 1, size, in.file());
    if (got == 0 && std::ferror(in.file()))
        throw UsageError{std::string("read failed: ") + std::strerror(errno)};
    return got;
}

void CheckKey(const Options& options) {
    if (!options.haveKey)
        throw UsageError{"no key: " +
                         (options.noKey.empty()
                              ? "use --key-file FILE or --key-env NAME, or set VEVAZERIZIR_KEY"
                              : options.noKey)};
}

} // namespace

namespace {

// The header of a stream of the engine with `tag`: magic, version, tag, stream number.
std::vector<unsigned char> Header(uint16_t tag, const unsigned char* streamId) {
    std::vector<unsigned char> header(kMagic, kMagic + 8);
    header.push_back(kVersion);
    header.push_back(static_cast<unsigned char>(tag));
    header.push_back(static_cast<unsigned char>(tag >> 8));
    header.insert(header.end(), streamId, streamId + kStreamIdSize);
    return header;
}

// Writes one record: the plain length, then the module's message.
void WriteRecord(const DsmModule& module, Output& out, const unsigned char* plain, size_t size) {
    int length = 0;
    unsigned char* message =
        module.TransformBuffer(const_cast<unsigned char*>(plain), static_cast<int>(size), &length);
    if (!message || length <= 0)
        throw DataError{"the module made no message"};
    unsigned char header[4];
    PutLittleEndian(header, size, 4);
    out.Write(header, sizeof header);
    out.Write(message, static_cast<size_t>(length));
}

// The records of a stream with a header: each one's plain bytes after the stream number, the
// record's number and its kind.
class RecordWriter {
public:
    RecordWriter(const DsmModule& module, Output& out, size_t chunk) : module_(module), out_(out) {
        std::random_device random;
        for (size_t i = 0; i < kStreamIdSize; i += 4)
            PutLittleEndian(streamId_ + i, random(), 4);
        plain_.resize(kRecordHeadSize + std::max(chunk, kHeaderSize)); // the header record too
        std::memcpy(plain_.data(), streamId_, kStreamIdSize);
    }
    const unsigned char* streamId() const { return streamId_; }
    unsigned char* payload() { return plain_.data() + kRecordHeadSize; }
    void Write(Kind kind, size_t size) {
        PutLittleEndian(plain_.data() + kStreamIdSize, number_++, 8);
        plain_[kStreamIdSize + 8] = kind;
        WriteRecord(module_, out_, plain_.data(), kRecordHeadSize + size);
    }

private:
    const DsmModule& module_;
    Output& out_;
    unsigned char streamId_[kStreamIdSize];
    uint64_t number_ = 0;
    std::vector<unsigned char> plain_;
};

} // namespace

int RunEncrypt(const DsmModule& module, const Options& options) {
    CheckKey(options);
    const CryptEngine engine = RequireEncryption(options, "encrypt");
    Input in(options);
    Output out(options, in, true);
    SetKey(module, options.key);
    const size_t chunk = static_cast<size_t>(options.chunk);
    if (!RowOf(engine).authenticates) {
        std::vector<unsigned char> plain(chunk);
        while (size_t got = ReadChunk(in, plain.data(), chunk))
            WriteRecord(module, out, plain.data(), got);
        out.Commit();
        return 0;
    }
    RecordWriter records(module, out, chunk);
    const std::vector<unsigned char> header = Header(RowOf(engine).tag, records.streamId());
    out.Write(header.data(), header.size());
    std::memcpy(records.payload(), header.data(), header.size());
    records.Write(kHeaderRecord, header.size());
    uint64_t total = 0;
    while (size_t got = ReadChunk(in, records.payload(), chunk)) {
        records.Write(kDataRecord, got);
        total += got;
    }
    PutLittleEndian(records.payload(), total, 8);
    records.Write(kEndRecord, 8);
    out.Commit();
    return 0;
}

namespace {

// Reads the records of a stream, each restored by the module.
class RecordReader {
public:
    RecordReader(const DsmModule& module, FILE* in, size_t maxPlain)
        : module_(module), in_(in), maxPlain_(maxPlain) {}
    // The plain bytes of the next record, whose length field is `header` (read already) or
    // the next four bytes; false at a clean end before them.
    bool Next(const unsigned char* header, std::vector<unsigned char>* plain) {
        unsigned char read[4];
        if (!header) {
            if (!ReadExactly(in_, read, sizeof read, true))
                return false;
            header = read;
        }
        ++record_;
        uint64_t length = LittleEndian(header, 4);
        if (length == 0 || length > maxPlain_)
            throw DataError{"record " + std::to_string(record_) +
                            ": not a stream of this tool (bad length)"};
        int size = 0;
        unsigned char* buffer = module_.RestoreBuffer(nullptr, static_cast<int>(length), &size);
        if (!buffer || size <= 0)
            throw DataError{"the module gave no restore buffer"};
        ReadExactly(in_, buffer, static_cast<size_t>(size), false);
        plain->resize(static_cast<size_t>(size));
        int got = -1;
        module_.RestoreBuffer(plain->data(), size, &got);
        if (got != static_cast<int>(length))
            throw DataError{"record " + std::to_string(record_) +
                            ": damaged, or made with another key or engine"};
        plain->resize(length);
        return true;
    }
    long record() const { return record_; }

private:
    const DsmModule& module_;
    FILE* in_;
    size_t maxPlain_;
    long record_ = 0;
};

// The rest of a stream with a header, whose magic's first four bytes are read, for the engine
// `chosen` that the trace settings choose.
void DecryptWithHeader(const DsmModule& module, CryptEngine chosen, FILE* in, Output& out) {
    unsigned char header[kHeaderSize];
    std::memcpy(header, kMagic, 4);
    ReadExactly(in, header + 4, kHeaderSize - 4, false);
    if (std::memcmp(header, kMagic, 8) != 0)
        throw DataError{"not a stream of this tool (bad header)"};
    if (header[8] != kVersion)
        throw DataError{"a stream of format " + std::to_string(header[8]) +
                        ", which this dsmhost does not know"};
    const uint16_t tag = static_cast<uint16_t>(LittleEndian(header + 9, 2));
    if (tag != RowOf(chosen).tag || !RowOf(chosen).authenticates) {
        std::string made = "an engine this dsmhost does not know";
        for (const EngineText& text : kEngineTexts)
            if (RowOf(text.engine).tag == tag && RowOf(text.engine).authenticates)
                made = std::string("the ") + text.name + " engine (bit " +
                       Hex(RowOf(text.engine).traceBit) + " of VEVAZERIZIR_TRACE)";
        throw DataError{std::string("the stream was made with ") + made + ", and the " +
                        TextOf(chosen).name + " engine is chosen"};
    }
    RecordReader records(module, in, kMaxRecord + kRecordHeadSize);
    std::vector<unsigned char> plain;
    uint64_t number = 0, total = 0;
    for (;;) {
        if (!records.Next(nullptr, &plain))
            throw DataError{"the stream is cut short: it ends without its end record"};
        const std::string where = "record " + std::to_string(records.record()) + ": ";
        if (plain.size() < kRecordHeadSize ||
            std::memcmp(plain.data(), header + kHeaderSize - kStreamIdSize, kStreamIdSize) != 0)
            throw DataError{where + "of another stream"};
        if (LittleEndian(plain.data() + kStreamIdSize, 8) != number++)
            throw DataError{where + "out of place: records were dropped, repeated or reordered"};
        const unsigned char kind = plain[kStreamIdSize + 8];
        const unsigned char* payload = plain.data() + kRecordHeadSize;
        const size_t size = plain.size() - kRecordHeadSize;
        if (number == 1) {
            if (kind != kHeaderRecord || size != kHeaderSize ||
                std::memcmp(payload, header, kHeaderSize) != 0)
                throw DataError{where + "the header was changed"};
        } else if (kind == kDataRecord) {
            out.Write(payload, size);
            total += size;
        } else if (kind == kEndRecord && size == 8 && LittleEndian(payload, 8) == total) {
            unsigned char more;
            if (std::fread(&more, 1, 1, in) != 0)
                throw DataError{where + "more data follows the end record"};
            return;
        } else {
            throw DataError{where + "not a record of this tool"};
        }
    }
}

} // namespace

int RunDecrypt(const DsmModule& module, const Options& options) {
    CheckKey(options);
    const CryptEngine chosen = RequireEncryption(options, "decrypt");
    Input in(options);
    Output out(options, in, false);
    SetKey(module, options.key);
    unsigned char first[4];
    bool any = ReadExactly(in.file(), first, sizeof first, true);
    if (any && std::memcmp(first, kMagic, sizeof first) == 0) {
        DecryptWithHeader(module, chosen, in.file(), out);
        out.Commit();
        return 0;
    }
    // The engines that authenticate write every stream with a header: one without (an empty
    // one too) was cut or is of another engine.
    if (RowOf(chosen).authenticates)
        throw DataError{std::string("the stream has no header, and the ") + TextOf(chosen).name +
                        " engine makes every stream with one: it was cut, or made with another "
                        "engine"};
    if (any) {
        RecordReader records(module, in.file(), kMaxRecord);
        std::vector<unsigned char> plain;
        for (const unsigned char* header = first; records.Next(header, &plain); header = nullptr)
            out.Write(plain.data(), plain.size());
    }
    out.Commit();
    host::WriteText(stderr, "dsmhost: warning: the stream has no header (one of an engine that "
                            "does not authenticate, or of an earlier release): a change, a cut "
                            "at a record's end or a dropped or reordered record would not have "
                            "been seen\n");
    return 0;
}
