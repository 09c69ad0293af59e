#include "trace/FairLock.h"

void FairLock::Create() {
    sys::InitializeCriticalSection(&owner_);
    sys::InitializeCriticalSection(&queue_);
    for (CONDITION_VARIABLE& turn : turns_)
        sys::InitializeConditionVariable(&turn);
}

void FairLock::Delete() {
    sys::DeleteCriticalSection(&queue_);
    sys::DeleteCriticalSection(&owner_);
}

void FairLock::GiveBack() {
    --depth_;
    sys::LeaveCriticalSection(&owner_);
    WakeFirst(); // the first in line may have missed the lock while this thread had it
}

void FairLock::EnterInTurn() {
    sys::EnterCriticalSection(&queue_);
    unsigned ticket = nextTicket_++;
    queued_.fetch_add(1);
    sys::LeaveCriticalSection(&queue_);
    std::atomic_thread_fence(std::memory_order_seq_cst); // counted in before the first try
    for (bool got = false; !got;) {
        // The first two in line spin, so that the lock passes on without a thread's wake-up
        // between two calls; the others sleep at once.
        for (int spin = 0; spin < kSpins && !got; ++spin) {
            unsigned ahead = ticket - servedTicket_.load(std::memory_order_acquire);
            if (ahead > 1)
                break;
            got = ahead == 0 && sys::TryEnterCriticalSection(&owner_);
            YieldProcessor();
        }
        if (got)
            break;
        // Asleep until the holder leaves (first in line) or the line moves up. Both wake under
        // queue_, where the turn and the lock are looked at again before sleeping.
        sys::EnterCriticalSection(&queue_);
        got = servedTicket_.load(std::memory_order_relaxed) == ticket &&
              sys::TryEnterCriticalSection(&owner_);
        if (!got)
            sys::SleepConditionVariableCS(Turn(ticket), &queue_, INFINITE);
        sys::LeaveCriticalSection(&queue_);
    }
    depth_ = 1;
    // The line moves up: the next two wake, if they sleep, to spin while this thread works.
    sys::EnterCriticalSection(&queue_);
    servedTicket_.store(ticket + 1, std::memory_order_release);
    queued_.fetch_sub(1);
    unsigned waiting = nextTicket_ - (ticket + 1);
    if (waiting > 0)
        sys::WakeAllConditionVariable(Turn(ticket + 1));
    if (waiting > 1)
        sys::WakeAllConditionVariable(Turn(ticket + 2));
    sys::LeaveCriticalSection(&queue_);
}

void FairLock::WakeFirst() {
    sys::EnterCriticalSection(&queue_);
    sys::WakeAllConditionVariable(Turn(servedTicket_.load(std::memory_order_relaxed)));
    sys::LeaveCriticalSection(&queue_);
}
