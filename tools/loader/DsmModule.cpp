#include "loader/DsmModule.h"

#include <cstdio>

#include "loader/HostOs.h"

namespace {

template <typename T> bool Resolve(void* module, T& slot, const char* name, std::string* error) {
    slot = reinterpret_cast<T>(host::FindFunction(module, name));
    if (!slot && error->empty())
        *error = std::string("it does not export ") + name;
    return slot != nullptr;
}

// What the first bytes of a file say it is built for: an ELF or a PE image, its word size and
// its machine.
struct ImageKind {
    const char* format = nullptr; // null: neither ELF nor PE
    int bits = 0;
    unsigned machine = 0;
};

unsigned Read16(const unsigned char* p, bool bigEndian) {
    return bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0];
}

ImageKind ReadImageKind(const std::string& path) {
    ImageKind kind;
    unsigned char head[4096] = {};
    FILE* file = host::OpenFile(path, "rb");
    if (!file)
        return kind;
    size_t size = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (size >= 20 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        kind.format = "ELF";
        kind.bits = head[4] == 1 ? 32 : head[4] == 2 ? 64 : 0; // EI_CLASS
        kind.machine = Read16(head + 18, head[5] == 2);        // e_machine, in EI_DATA's order
    } else if (size >= 64 && head[0] == 'M' && head[1] == 'Z') {
        // e_lfanew leads to "PE\0\0", the machine, and 20 bytes on the optional header's magic.
        size_t pe = head[60] | head[61] << 8 | head[62] << 16 | static_cast<size_t>(head[63]) << 24;
        if (pe <= size - 26 && head[pe] == 'P' && head[pe + 1] == 'E' && !head[pe + 2] &&
            !head[pe + 3]) {
            kind.format = "PE";
            kind.machine = Read16(head + pe + 4, false);
            unsigned magic = Read16(head + pe + 24, false);
            kind.bits = magic == 0x10B ? 32 : magic == 0x20B ? 64 : 0;
        }
    }
    return kind;
}

std::string Describe(const ImageKind& kind) {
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
    std::string machine = "machine " + std::to_string(kind.machine);
    for (const Machine& m : kMachines)
        if (std::string(m.format) == kind.format && m.machine == kind.machine)
            machine = m.name;
    return std::string(kind.bits ? std::to_string(kind.bits) + "-bit " : "") + kind.format + " " +
           machine;
}

// Why `path` did not load, when the file itself shows it; else the system's words.
std::string LoadFailureCause(const std::string& path, const std::string& system) {
    if (host::IsFolder(path))
        return "it is a folder, not a module file";
    if (!host::IsFile(path))
        return "no such file";
    ImageKind module = ReadImageKind(path), self = ReadImageKind(host::ProgramFile());
    if (!module.format)
        return "the file is not a module (neither an ELF nor a PE image)";
    if (self.format && (std::string(module.format) != self.format || module.bits != self.bits ||
                        module.machine != self.machine))
        return "it is a module of another platform: " + Describe(module) + ", this host is " +
               Describe(self);
    return system.empty() ? "the system gives no reason" : system;
}

} // namespace

bool DsmModule::Load(const std::string& path, std::string* error) {
    error->clear();
    handle_ = host::LoadModule(path);
    if (!handle_) {
        std::string system = host::LoadFailure();
        *error = "cannot load module " + path + ": " + LoadFailureCause(path, system);
        return false;
    }
    bool ok = Resolve(handle_, Description, "Description", error);
    ok &= Resolve(handle_, Startup, "Startup", error);
    ok &= Resolve(handle_, Shutdown, "Shutdown", error);
    ok &= Resolve(handle_, Reset, "Reset", error);
    ok &= Resolve(handle_, SupportsPluginStreaming, "SupportsPluginStreaming", error);
    ok &= Resolve(handle_, SetParams, "SetParams", error);
    ok &= Resolve(handle_, GetParams, "GetParams", error);
    ok &= Resolve(handle_, TransformBuffer, "TransformBuffer", error);
    ok &= Resolve(handle_, RestoreBuffer, "RestoreBuffer", error);
    ok &= Resolve(handle_, FreeBuffer, "FreeBuffer", error);
    ok &= Resolve(handle_, InitLogFlags, "InitLogFlags", error);
    ok &= Resolve(handle_, CreatePluginInterface, "CreatePluginInterface", error);
    if (!ok)
        *error = "cannot load module " + path + ": " + *error;
    return ok;
}

std::unique_ptr<DsmPlugin> DsmModule::NewPlugin() const {
    IPlugin* object = CreatePluginInterface();
    return object ? std::make_unique<DsmPlugin>(object) : nullptr;
}
