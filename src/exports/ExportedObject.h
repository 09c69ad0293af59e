// How a plug-in object reaches the host: CreatePluginInterface passes each new object through
// here. One implementation per platform, chosen by the build.
#pragma once

class IPlugin;

// The object as the host's table layout needs it; it takes over `plugin`. Null when no wrapper
// can be made, and then `plugin` is destroyed.
IPlugin* ExportPluginObject(IPlugin* plugin);
// Destroys every object handed out and still alive, with what wraps it: the module is unloaded.
void ReleaseExportedObjects();
