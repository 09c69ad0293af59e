// The plug-in module as a host sees it: loaded by path, its functions resolved by name, and
// its objects called and destroyed as the header says.
#pragma once

#include <memory>
#include <string>

#include "VEVAZErizir.h"
#include "VEVAZErizirExports.h" // made from the list, cmake/Exports.cmake

class DsmPlugin;

class DsmModule {
public:
    DsmModule() = default;
    DsmModule(const DsmModule&) = delete;
    DsmModule& operator=(const DsmModule&) = delete;

    // Loads the module and resolves every export; false with a reason otherwise. The module
    // stays loaded for the life of the process, as objects of it may live that long.
    bool Load(const std::string& path, std::string* error);
    // A new object of the module's own, or null.
    std::unique_ptr<DsmPlugin> NewPlugin() const;

    // The exports, with the header's types: one member of the same name for each.
#define VZ_DSM_MODULE_MEMBER(name) VEVAZErizir##name##Fn name = nullptr;
    VEVAZERIZIR_EXPORTS(VZ_DSM_MODULE_MEMBER)
#undef VZ_DSM_MODULE_MEMBER

private:
    void* handle_ = nullptr;
};

// An object from CreatePluginInterface, destroyed with the handle.
class DsmPlugin {
public:
    explicit DsmPlugin(IPlugin* object) : object_(object) {}
    ~DsmPlugin() { DestroyPluginInterface(object_); }
    DsmPlugin(const DsmPlugin&) = delete;
    DsmPlugin& operator=(const DsmPlugin&) = delete;

    unsigned char* TransformBuffer(unsigned char* data, int datalen, int* outLen) {
        return object_->TransformBuffer(data, datalen, outLen);
    }
    unsigned char* RestoreBuffer(unsigned char* data, int datalen, int* outLen) {
        return object_->RestoreBuffer(data, datalen, outLen);
    }
    void FreeBuffer(unsigned char* buffer) { object_->FreeBuffer(buffer); }
    IPlugin* object() const { return object_; }

private:
    IPlugin* object_;
};
