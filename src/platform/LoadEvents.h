// The system's answers to the platform's module events. The platform's load glue (DllMain on
// Windows, the library constructor and the thread keys on POSIX) calls them; the system above
// the platform layer defines them.
#pragma once

namespace module {
// The module is loaded: before any export can run.
void Loaded();
// The module is unloaded: by FreeLibrary or dlclose (`processExit` false), or because the
// process ends (true), when other threads may still be inside the module or have been ended.
void Unloaded(bool processExit);
// A thread ends; its thread-local values are still readable.
void ThreadEnded();
} // namespace module
