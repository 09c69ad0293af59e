// Module and host share the compiler's table layout here: the object is handed out as it is,
// and the plug-in's own list of live objects destroys those left at unload.
#include "exports/ExportedObject.h"

IPlugin* ExportPluginObject(IPlugin* plugin) {
    return plugin;
}

void ReleaseExportedObjects() {}
