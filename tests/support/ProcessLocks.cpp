// Unit tests link the system's code into the test program, where no module load makes the
// process-wide locks or readies the cryptographic library: that is done here, before main.
#include "trace/Locks.h"

namespace {

const bool kLoaded = (CreateProcessLocks(), platform::LoadCryptoLibrary(), true);

} // namespace
