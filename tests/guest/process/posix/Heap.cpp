#include "guest/process/Process.h"

#include <malloc.h>

namespace guest {

// Over all of glibc's arenas: small blocks in use and blocks of their own mapping.
size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace guest
