// Thread-local storage slots for the POSIX layer, kept as Windows keeps them: a fixed number of
// slots, a value per thread and slot, and the module told when a thread ends while the ending
// thread's values can still be read.
#pragma once

namespace platform {

// Made when the module is loaded and released when it is unloaded: one thread key, whose
// destructor reports an ending thread to the module, so that no callback ever runs into an
// unloaded module.
bool OpenThreadSlots();
void CloseThreadSlots();

} // namespace platform
