#include "loader/ModuleImage.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "loader/HostOs.h"

namespace {

// The bytes of an open file at any offset, read on demand; zeros past its end.
class Bytes {
public:
    explicit Bytes(FILE* file) : file_(file) {
        if (std::fseek(file, 0, SEEK_END) == 0) {
            long end = std::ftell(file);
            size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
    }
    uint64_t size() const { return size_; }
    // The little- or big-endian number of `width` bytes at `offset`.
    uint64_t Number(uint64_t offset, int width, bool bigEndian) {
        unsigned char bytes[8] = {};
        if (offset < size_ && offset <= static_cast<uint64_t>(LONG_MAX) &&
            std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0)
            std::fread(bytes, 1, static_cast<size_t>(width), file_);
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= static_cast<uint64_t>(bytes[bigEndian ? width - 1 - i : i]) << (8 * i);
        return value;
    }

private:
    FILE* file_;
    uint64_t size_ = 0;
};

// The end of `bytes` bytes at `offset`, for offsets that damage may make as large as they come.
uint64_t End(uint64_t offset, uint64_t bytes) {
    return offset > UINT64_MAX - bytes ? UINT64_MAX : offset + bytes;
}

// At most this many table entries are read: more can only be damage, and each one of them
// lies past any real module's end.
constexpr uint64_t kMaxEntries = 4096;

// The ELF header (64 or 52 bytes), the program header table and every segment's bytes in the
// file.
void ReadElf(Bytes& file, ModuleImage* image) {
    const bool wide = file.Number(4, 1, false) == 2; // EI_CLASS: ELFCLASS64
    const bool big = file.Number(5, 1, false) == 2;  // EI_DATA: ELFDATA2MSB
    image->bits = wide ? 64 : file.Number(4, 1, false) == 1 ? 32 : 0;
    image->machine = static_cast<unsigned>(file.Number(18, 2, big));
    const int word = wide ? 8 : 4;
    image->needed = wide ? 64 : 52;
    if (file.size() < image->needed)
        return;
    const uint64_t tableAt = file.Number(wide ? 32 : 28, word, big); // e_phoff
    const uint64_t entrySize = file.Number(wide ? 54 : 42, 2, big);  // e_phentsize
    const uint64_t entries = std::min(file.Number(wide ? 56 : 44, 2, big), kMaxEntries);
    image->needed = std::max(image->needed, End(tableAt, entries * entrySize));
    if (file.size() < image->needed)
        return;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = End(tableAt, i * entrySize);
        const uint64_t offset = file.Number(entry + (wide ? 8 : 4), word, big);  // p_offset
        const uint64_t bytes = file.Number(entry + (wide ? 32 : 16), word, big); // p_filesz
        if (bytes)
            image->needed = std::max(image->needed, End(offset, bytes));
    }
}

// The headers up to the section table, the headers' size that the optional header gives, and
// every section's raw data.
void ReadPe(Bytes& file, uint64_t pe, ModuleImage* image) {
    image->machine = static_cast<unsigned>(file.Number(pe + 4, 2, false));
    const uint64_t sections = std::min(file.Number(pe + 6, 2, false), kMaxEntries);
    const uint64_t optional = pe + 24, optionalSize = file.Number(pe + 20, 2, false);
    const uint64_t magic = file.Number(optional, 2, false);
    image->bits = magic == 0x10B ? 32 : magic == 0x20B ? 64 : 0;
    const uint64_t table = optional + optionalSize;
    image->needed = std::max(End(table, sections * 40), file.Number(optional + 60, 4, false));
    if (file.size() < image->needed)
        return;
    for (uint64_t i = 0; i < sections; ++i) {
        const uint64_t section = table + i * 40;
        const uint64_t bytes = file.Number(section + 16, 4, false);  // SizeOfRawData
        const uint64_t offset = file.Number(section + 20, 4, false); // PointerToRawData
        if (bytes)
            image->needed = std::max(image->needed, End(offset, bytes));
    }
}

} // namespace

ModuleImage ReadModuleImage(const std::string& path) {
    ModuleImage image;
    FILE* handle = host::OpenFile(path, "rb");
    if (!handle)
        return image;
    Bytes file(handle);
    image.size = file.size();
    if (file.Number(0, 4, true) == 0x7F454C46) { // "\x7F" "ELF"
        image.format = "ELF";
        ReadElf(file, &image);
    } else if (file.Number(0, 2, true) == 0x4D5A) { // "MZ", then e_lfanew leads to "PE\0\0"
        const uint64_t pe = file.Number(60, 4, false);
        if (file.size() < 64 || file.size() < End(pe, 24)) {
            image.format = "PE"; // the headers that lead to the image's own are cut off
            image.needed = file.size() < 64 ? 64 : End(pe, 24);
        } else if (file.Number(pe, 4, true) == 0x50450000) {
            image.format = "PE";
            ReadPe(file, pe, &image);
        }
    }
    std::fclose(handle);
    return image;
}

std::string Describe(const ModuleImage& image) {
    struct Machine {
        const char* format;
        unsigned machine;
        const char* name;
    };
    static const Machine kMachines[] = {
        {"ELF", 3, "x86"},       {"ELF", 62, "x86-64"},   {"ELF", 40, "ARM"},
        {"ELF", 183, "AArch64"}, {"PE", 0x14C, "x86"},    {"PE", 0x8664, "x86-64"},
        {"PE", 0x1C4, "ARM"},    {"PE", 0xAA64, "ARM64"},
    };
    std::string machine = "machine " + std::to_string(image.machine);
    for (const Machine& m : kMachines)
        if (std::string(m.format) == image.format && m.machine == image.machine)
            machine = m.name;
    return std::string(image.bits ? std::to_string(image.bits) + "-bit " : "") + image.format +
           " " + machine;
}
