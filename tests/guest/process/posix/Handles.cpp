#include "guest/process/Process.h"

#include <filesystem>

namespace guest {

long OpenHandles() {
    long count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count - 1; // the iterator's own descriptor
}

} // namespace guest
