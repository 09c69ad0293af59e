#include "loader/DsmModule.h"

#include <cstdio>

#include "loader/HostOs.h"
#include "loader/ModuleImage.h"

namespace {

template <typename T> bool Resolve(void* module, T& slot, const char* name, std::string* error) {
    slot = reinterpret_cast<T>(host::FindFunction(module, name));
    if (!slot && error->empty())
        *error = std::string("it does not export ") + name;
    return slot != nullptr;
}

// Why a module of another platform than this program's cannot load; "" when it is of this one
// (or either one's platform is unknown).
std::string ForeignPlatform(const ModuleImage& module) {
    ModuleImage self = ReadModuleImage(host::ProgramFile());
    if (!module.format || !self.format ||
        (std::string(module.format) == self.format && module.bits == self.bits &&
         module.machine == self.machine))
        return "";
    return "it is a module of another platform: " + Describe(module) + ", this host is " +
           Describe(self);
}

// Why `path`, whose headers read as `image`, did not load, when the file itself shows it; else
// the system's words.
std::string LoadFailureCause(const std::string& path, const ModuleImage& image,
                             const std::string& system) {
    if (host::IsFolder(path))
        return "it is a folder, not a module file";
    if (!host::IsFile(path))
        return "no such file";
    if (!image.format)
        return "the file is not a module (neither an ELF nor a PE image)";
    return system.empty() ? "the system gives no reason" : system;
}

} // namespace

bool DsmModule::Load(const std::string& named, std::string* error) {
    error->clear();
    const std::string path = host::AbsolutePath(named);
    // A file cut short would be mapped with pages past its end, whose first touch ends the
    // process (SIGBUS inside the system's loader).
    const ModuleImage image = ReadModuleImage(path);
    if (IsCutShort(image)) {
        *error = "cannot load module " + path + ": the file is cut short: it has " +
                 std::to_string(image.size) + " bytes of the " + std::to_string(image.needed) +
                 " that its headers announce";
        return false;
    }
    // Nor does one of another platform go to the loader: Wine's maps some that only claim to be
    // 32-bit, and runs into them.
    if (std::string foreign = ForeignPlatform(image); !foreign.empty()) {
        *error = "cannot load module " + path + ": " + foreign;
        return false;
    }
    handle_ = host::LoadModule(path);
    if (!handle_) {
        std::string system = host::LoadFailure();
        *error = "cannot load module " + path + ": " + LoadFailureCause(path, image, system);
        return false;
    }
    bool ok = true;
#define VZ_RESOLVE(name) ok &= Resolve(handle_, name, #name, error);
    VEVAZERIZIR_EXPORTS(VZ_RESOLVE)
#undef VZ_RESOLVE
    if (!ok)
        *error = "cannot load module " + path + ": " + *error;
    return ok;
}

std::unique_ptr<DsmPlugin> DsmModule::NewPlugin() const {
    IPlugin* object = CreatePluginInterface();
    return object ? std::make_unique<DsmPlugin>(object) : nullptr;
}
