#include "Process.h"

#include <sanitizer/allocator_interface.h>

namespace guest {

size_t HeapInUse() {
    return __sanitizer_get_current_allocated_bytes();
}

} // namespace guest
