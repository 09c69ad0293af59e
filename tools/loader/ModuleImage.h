// What a module file's headers say of it, read before the system's loader sees it: the format
// (ELF or PE), word size and machine, and whether the file holds everything that its headers
// announce, so that a file cut short is named rather than mapped.
#pragma once

#include <cstdint>
#include <string>

struct ModuleImage {
    const char* format = nullptr; // "ELF", "PE", or null: neither
    int bits = 0;
    unsigned machine = 0;
    uint64_t size = 0;   // the file's bytes
    uint64_t needed = 0; // the bytes that its headers announce: every ELF segment, every PE section
};

ModuleImage ReadModuleImage(const std::string& path);
// "64-bit ELF x86-64" and the like.
std::string Describe(const ModuleImage& image);
// True when the file is ELF or PE and lacks bytes that its headers announce.
inline bool IsCutShort(const ModuleImage& image) {
    return image.format && image.needed > image.size;
}
