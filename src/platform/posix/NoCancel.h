// Holds off the cancellation of the calling thread for the life of the scope. The module may
// hold its locks where this layer blocks or writes, and a thread cancelled there would never
// release them; a cancellation that comes meanwhile acts at the thread's next cancellation
// point after the scope, outside the module.
#pragma once

#include <pthread.h>

namespace platform {

class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_); }
    ~NoCancel() { pthread_setcancelstate(state_, nullptr); }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int state_ = PTHREAD_CANCEL_ENABLE;
};

} // namespace platform
