// Module and host share the compiler's table layout here: the object is handed out as it is.
#include "ExportedObject.h"

IPlugin* ExportPluginObject(IPlugin* plugin) {
    return plugin;
}
