// The object that CreatePluginInterface hands a Windows host: a pointer to an MSVC-layout table
// in front, the module's own object behind it. g++ gives a virtual destructor two slots, so a
// host built with MSVC could not call the module's object directly.
#include "exports/ExportedObject.h"
#include "exports/MsvcLayout.h"
#include "platform/HeapAllocated.h"
#include "plugin/IPlugin.h"
#include "trace/Locks.h"

namespace {

// The table pointer comes first, where the host's compiler looks for it.
struct MsvcObject : platform::HeapAllocated {
    const MsvcPluginTable* table;
    IPlugin* plugin;
    // Every wrapper still alive, so that unloading frees them; under ParamsLock.
    MsvcObject* previous;
    MsvcObject* next;
};

MsvcObject* LiveWrappers = nullptr; // process-wide: under ParamsLock

void Unlist(MsvcObject* object) {
    ScopedLock lock(ParamsLock);
    (object->previous ? object->previous->next : LiveWrappers) = object->next;
    if (object->next)
        object->next->previous = object->previous;
}

IPlugin* PluginOf(void* self) {
    return static_cast<MsvcObject*>(self)->plugin;
}

void* Destroy(void* self, unsigned int flags) noexcept {
    auto* object = static_cast<MsvcObject*>(self);
    if (object->plugin)
        Unlist(object);
    delete object->plugin; // the plug-in's destructor lets nothing escape
    object->plugin = nullptr;
    if (flags & 1)
        delete object;
    return self;
}

unsigned char* Transform(void* self, unsigned char* data, int datalen, int* outLen) noexcept {
    return PluginOf(self)->TransformBuffer(data, datalen, outLen);
}

unsigned char* Restore(void* self, unsigned char* data, int datalen, int* outLen) noexcept {
    return PluginOf(self)->RestoreBuffer(data, datalen, outLen);
}

void Free(void* self, unsigned char* buffer) noexcept {
    PluginOf(self)->FreeBuffer(buffer);
}

const MsvcPluginTable kTable = {Destroy, Transform, Restore, Free};

} // namespace

IPlugin* ExportPluginObject(IPlugin* plugin) {
    auto* object = new MsvcObject();
    if (!object) {
        delete plugin;
        return nullptr;
    }
    object->table = &kTable;
    object->plugin = plugin;
    object->previous = nullptr;
    ScopedLock lock(ParamsLock);
    object->next = LiveWrappers;
    if (LiveWrappers)
        LiveWrappers->previous = object;
    LiveWrappers = object;
    return reinterpret_cast<IPlugin*>(object);
}

void ReleaseExportedObjects() {
    for (;;) {
        MsvcObject* object;
        {
            ScopedLock lock(ParamsLock);
            object = LiveWrappers;
        }
        if (!object)
            return;
        Destroy(object, 1);
    }
}
