// Thread-local storage slots for the POSIX layer, kept as Windows keeps them: a fixed number of
// slots, a value per thread and slot, and the module told when a thread ends while the ending
// thread's values can still be read.
#pragma once

namespace platform {

// Made when the module is loaded and released when it is unloaded: the thread keys, whose
// destructors report an ending thread to the module and then give up that thread's reference
// on `module` (the module's own file name, as the dynamic linker knows it; null for the main
// program), so that no thread's end ever runs into an unloaded module.
bool OpenThreadSlots(const char* module);
void CloseThreadSlots();

} // namespace platform
