// For the scope of one object, the leak checker (AddressSanitizer's) ignores what is allocated:
// a failed release loses its handle for good, and that is meant.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VZ_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_LEAK_CHECK 1
#endif
#endif
#ifdef VZ_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace test {

struct MeantLeaks {
#ifdef VZ_LEAK_CHECK
    MeantLeaks() {
        __lsan_disable();
    }
    ~MeantLeaks() {
        __lsan_enable();
    }
#else
    MeantLeaks() {}
    ~MeantLeaks() {}
#endif
    MeantLeaks(const MeantLeaks&) = delete;
    MeantLeaks& operator=(const MeantLeaks&) = delete;
};

} // namespace test
