#include "trace/FairLock.h"

void FairLock::Create() {
    sys::InitializeCriticalSection(&owner_);
    sys::InitializeCriticalSection(&queue_);
    for (CONDITION_VARIABLE& turn : turns_)
        sys::InitializeConditionVariable(&turn);
    LARGE_INTEGER frequency;
    sys::QueryPerformanceFrequency(&frequency); // never fails since Windows XP
    patience_ = frequency.QuadPart / 1000000 * kPatienceMicroseconds;
}

void FairLock::Delete() {
    sys::DeleteCriticalSection(&queue_);
    sys::DeleteCriticalSection(&owner_);
}

int64_t FairLock::Now() const {
    LARGE_INTEGER now;
    sys::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

void FairLock::GiveBack() {
    --depth_;
    sys::LeaveCriticalSection(&owner_);
    WakeFirst(); // the first in line may have missed the lock while this thread had it
}

void FairLock::EnterInTurn() {
    sys::EnterCriticalSection(&queue_);
    unsigned ticket = nextTicket_.fetch_add(1);
    sys::LeaveCriticalSection(&queue_);
    std::atomic_thread_fence(std::memory_order_seq_cst); // counted in before the first try
    const int64_t since = Now();
    for (bool got = false; !got;) {
        if (servedTicket_.load(std::memory_order_acquire) == ticket) {
            if (Now() - since > patience_)
                inTurn_.store(true, std::memory_order_relaxed);
            for (int spin = 0; spin < kSpins && !got; ++spin) {
                got = sys::TryEnterCriticalSection(&owner_);
                YieldProcessor();
            }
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
    // The line moves up. The turns go on while those in line have waited long, and end with a
    // thread that got the lock within its patience or that leaves nobody in line.
    bool waitedLong = Now() - since > patience_;
    sys::EnterCriticalSection(&queue_);
    if (!waitedLong || nextTicket_ == ticket + 1)
        inTurn_.store(false, std::memory_order_relaxed);
    servedTicket_.store(ticket + 1, std::memory_order_release);
    if (nextTicket_ != ticket + 1)
        sys::WakeAllConditionVariable(Turn(ticket + 1));
    sys::LeaveCriticalSection(&queue_);
}

void FairLock::WakeFirst() {
    sys::EnterCriticalSection(&queue_);
    sys::WakeAllConditionVariable(Turn(servedTicket_.load(std::memory_order_relaxed)));
    sys::LeaveCriticalSection(&queue_);
}
