// Unit tests link the system's code into the test program, where no module load makes the
// process-wide locks: they are made here, before main.
#include "trace/Locks.h"

namespace {

const bool kLocksMade = (CreateProcessLocks(), true);

} // namespace
