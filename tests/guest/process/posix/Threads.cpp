#include <pthread.h>
#include <utility>
#include <vector>

#include "guest/process/Process.h"

namespace guest {

bool HostTakesThreadSlots(int count) {
    std::vector<pthread_key_t> keys;
    bool all = true;
    for (int i = 0; i < count && all; ++i) {
        pthread_key_t key;
        all = pthread_key_create(&key, nullptr) == 0;
        if (all)
            keys.push_back(key);
    }
    for (pthread_key_t key : keys)
        pthread_key_delete(key);
    return all;
}

bool StartDetachedThread(void (*body)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(
                       &thread, &attributes,
                       [](void* start) -> void* {
                           auto* call = static_cast<std::pair<void (*)(void*), void*>*>(start);
                           auto [function, value] = *call;
                           delete call;
                           function(value);
                           return nullptr;
                       },
                       new std::pair<void (*)(void*), void*>(body, argument)) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace guest
