#include "trace/FairLock.h"

struct FairLock::Waiter {
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
    CONDITION_VARIABLE wake{};
    bool asleep = false; // under queue_: asleep, and nobody has woken it yet
};

void FairLock::Create() {
    sys::InitializeCriticalSection(&queue_);
    LARGE_INTEGER frequency;
    sys::QueryPerformanceFrequency(&frequency); // never fails since Windows XP
    // Multiplied first: a frequency that is not a whole number of megahertz loses nothing.
    patience_ = frequency.QuadPart * kPatienceMicroseconds / 1000000;
}

void FairLock::Delete() {
    sys::DeleteCriticalSection(&queue_);
}

int64_t FairLock::Now() const {
    LARGE_INTEGER now;
    sys::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

bool FairLock::MayTake(const Waiter* waiter) const {
    Waiter* kept = keptFor_.load(std::memory_order_relaxed);
    return !kept || kept == waiter;
}

bool FairLock::Spin(const Waiter* waiter) {
    for (int spin = 0; spin < kSpins; ++spin) {
        if (held_.load(std::memory_order_relaxed) == 0 && MayTake(waiter) && TryTake()) {
            if (MayTake(waiter))
                return true;
            Release(); // kept for the first in line since the look before the try
        }
        YieldProcessor();
    }
    return false;
}

void FairLock::WakeOne() {
    sys::EnterCriticalSection(&queue_);
    if (Waiter* kept = KeepIfDue()) {
        WakeLocked(kept);
    } else if (awake_.load(std::memory_order_relaxed) == 0) {
        Waiter* oldest = first_;
        while (oldest && !oldest->asleep)
            oldest = oldest->next;
        WakeLocked(oldest);
    }
    sys::LeaveCriticalSection(&queue_);
}

FairLock::Waiter* FairLock::KeepIfDue() {
    Waiter* kept = keptFor_.load(std::memory_order_relaxed);
    if (!kept && first_ && Now() - firstSince_ > patience_) {
        kept = first_;
        keptFor_.store(kept, std::memory_order_relaxed);
    }
    return kept;
}

void FairLock::WakeLocked(Waiter* waiter) {
    if (!waiter || !waiter->asleep)
        return;
    waiter->asleep = false;
    sleepers_.store(sleepers_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    awake_.fetch_add(1, std::memory_order_relaxed);
    sys::WakeAllConditionVariable(&waiter->wake);
}

void FairLock::EnterContended(const void* thread) {
    // Counted awake from here until asleep, so that a leaving holder wakes nobody meanwhile.
    if (awake_.fetch_add(1, std::memory_order_relaxed) < kSpinners && Spin(nullptr)) {
        awake_.fetch_sub(1, std::memory_order_relaxed);
        Own(thread);
        return;
    }
    Waiter me;
    sys::InitializeConditionVariable(&me.wake);
    sys::EnterCriticalSection(&queue_);
    me.previous = last_;
    (last_ ? last_->next : first_) = &me;
    last_ = &me;
    if (first_ == &me)
        firstSince_ = Now();
    for (bool got = false; !got;) {
        // Asleep until a holder leaves. Counted asleep before the last try, so that a holder
        // who leaves after it wakes this thread.
        me.asleep = true;
        sleepers_.store(sleepers_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        awake_.fetch_sub(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        Waiter* kept = KeepIfDue();
        if (kept != &me)
            WakeLocked(kept); // it may have gone to sleep before its patience ran out
        if (MayTake(&me) && TryTake()) {
            me.asleep = false;
            sleepers_.store(sleepers_.load(std::memory_order_relaxed) - 1,
                            std::memory_order_relaxed);
            break;
        }
        while (me.asleep) {
            if (!sys::SleepConditionVariableCS(&me.wake, &queue_, INFINITE)) {
                // No sleep to be had: awake again, and spinning.
                me.asleep = false;
                sleepers_.store(sleepers_.load(std::memory_order_relaxed) - 1,
                                std::memory_order_relaxed);
                awake_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        // Woken, and counted awake by whoever woke this thread.
        sys::LeaveCriticalSection(&queue_);
        got = Spin(&me);
        sys::EnterCriticalSection(&queue_);
        if (got)
            awake_.fetch_sub(1, std::memory_order_relaxed);
    }
    // Out of the line; the next in line is first from now on, with its patience ahead of it.
    bool wasFirst = first_ == &me;
    (me.previous ? me.previous->next : first_) = me.next;
    (me.next ? me.next->previous : last_) = me.previous;
    if (keptFor_.load(std::memory_order_relaxed) == &me)
        keptFor_.store(nullptr, std::memory_order_relaxed);
    if (wasFirst)
        firstSince_ = Now();
    sys::LeaveCriticalSection(&queue_);
    Own(thread);
}
