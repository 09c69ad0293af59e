// Module and host share the compiler's table layout here: the object is handed out as it is.
#include "exports/ExportedObject.h"

IPlugin* ExportPluginObject(IPlugin* plugin) {
    return plugin;
}
