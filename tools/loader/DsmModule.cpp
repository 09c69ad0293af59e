#include "loader/DsmModule.h"
#include "loader/HostOs.h"

namespace {

template <typename T> bool Resolve(void* module, T& slot, const char* name, std::string* error) {
    slot = reinterpret_cast<T>(host::FindFunction(module, name));
    if (!slot && error->empty())
        *error = std::string("the module does not export ") + name;
    return slot != nullptr;
}

} // namespace

bool DsmModule::Load(const std::string& path, std::string* error) {
    error->clear();
    handle_ = host::LoadModule(path);
    if (!handle_) {
        *error = "cannot load module " + path;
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
    return ok;
}

std::unique_ptr<DsmPlugin> DsmModule::NewPlugin() const {
    IPlugin* object = CreatePluginInterface();
    return object ? std::make_unique<DsmPlugin>(object) : nullptr;
}
