// A re-entrant lock that serves waiting threads in the order they came. A critical section
// alone lets the thread that has just left it take it again before the threads that wait for
// it wake, so one thread that calls without pause can hold every other off for seconds; here
// a thread that comes while others wait queues behind them, and a call waits at most for the
// calls that were already waiting.
//
// Uncontended, Enter and Leave cost what the critical section does, a fence and a load: the
// holder keeps `owner_` (a critical section, which also makes the lock re-entrant), and only
// threads that find it taken, or find others queued, take a ticket. The first in line spins a
// little for the lock, as a short call is soon done, then sleeps until the holder leaves; the
// others sleep until their turn comes, each woken alone.
#pragma once

#include <atomic>

#include "platform/SystemCalls.h"

class FairLock {
public:
    // At load, before any thread can take it, and at unload, when none can any more.
    void Create();
    void Delete();

    void Enter() {
        if (sys::TryEnterCriticalSection(&owner_)) {
            // Held already by this thread, or free with nobody in line.
            if (++depth_ > 1 || queued_.load() == 0)
                return;
            GiveBack();
        }
        EnterInTurn();
    }

    void Leave() {
        bool last = --depth_ == 0;
        sys::LeaveCriticalSection(&owner_);
        if (!last)
            return;
        // The release comes before the look at the queue, as a queued thread counts itself in
        // before it tries the lock: one of the two sees the other.
        platform::OrderAfterLeave();
        if (queued_.load(std::memory_order_relaxed) != 0)
            WakeFirst();
    }

private:
    // The lock was free, but others came first: gives it back, to queue behind them.
    void GiveBack();
    // Takes a ticket and waits until the lock is free and the ticket is the first in line.
    void EnterInTurn();
    // Wakes the first in line, so that it tries the lock again.
    void WakeFirst();
    // The variable that the holder of `ticket` sleeps on; tickets that are kTurns apart share
    // one, and recheck their turn when woken.
    CONDITION_VARIABLE* Turn(unsigned ticket) { return &turns_[ticket % kTurns]; }

    static constexpr unsigned kTurns = 16;
    static constexpr int kSpins = 2000; // a few microseconds

    // What every Enter and Leave touches first, together.
    CRITICAL_SECTION owner_{};
    unsigned depth_ = 0;              // the holder's, under owner_
    std::atomic<unsigned> queued_{0}; // tickets taken whose threads have no lock yet

    CRITICAL_SECTION queue_{};
    std::atomic<unsigned> servedTicket_{0}; // the first ticket in line; written under queue_
    unsigned nextTicket_ = 0;               // under queue_
    CONDITION_VARIABLE turns_[kTurns]{};
};
