#include <pthread.h>
#include <vector>

#include "Process.h"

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

} // namespace guest
