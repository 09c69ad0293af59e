// A re-entrant lock that serves waiting threads in turn. A critical section alone lets the
// thread that has just left it take it again before the threads that wait for it wake, so one
// thread that calls without pause can hold every other off for seconds.
//
// Waiting threads queue with tickets and are served in their order. A thread that finds the
// lock free may still take it ahead of them, as a critical section would, but only until the
// first in line has waited kPatience: then the lock goes to the waiting threads in turn, and
// newcomers queue behind them. So a call waits at most for the calls that were already waiting
// and for what others take within that patience. Handing the lock on at every call would cost
// every call a thread's wake-up while others call without pause.
//
// Uncontended, Enter and Leave cost what the critical section does and a look at the tickets: the
// holder keeps `owner_` (a critical section, which also makes the lock re-entrant), and only
// threads that find it taken take a ticket. The first in line spins a little for the lock, as a
// short call is soon done, then sleeps until the holder leaves; the others sleep until their turn.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/SystemCalls.h"

class FairLock {
public:
    // At load, before any thread can take it, and at unload, when none can any more.
    void Create();
    void Delete();

    void Enter() {
        if (sys::TryEnterCriticalSection(&owner_)) {
            // Held already by this thread, free with nobody in line, or free while those in
            // line are within their patience.
            if (++depth_ > 1 || !Queued() || !inTurn_.load(std::memory_order_relaxed))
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
        if (Queued())
            WakeFirst();
    }

private:
    // The lock was free, but it is the turn of those in line: gives it back, to queue behind.
    void GiveBack();
    // Takes a ticket and waits until the lock is free and the ticket is the first in line.
    void EnterInTurn();
    // Wakes the first in line, so that it tries the lock again.
    void WakeFirst();
    // The variable that the holder of `ticket` sleeps on; tickets that are kTurns apart share
    // one, and recheck their turn when woken.
    CONDITION_VARIABLE* Turn(unsigned ticket) { return &turns_[ticket % kTurns]; }
    int64_t Now() const;
    // Whether tickets have been taken whose threads have no lock yet.
    bool Queued() const { return nextTicket_.load() != servedTicket_.load(); }

    static constexpr unsigned kTurns = 16;
    static constexpr int kSpins = 2000;                    // a few microseconds
    static constexpr int64_t kPatienceMicroseconds = 1000; // a few thread wake-ups

    // What every Enter and Leave touches first, together.
    CRITICAL_SECTION owner_{};
    unsigned depth_ = 0;                    // the holder's, under owner_
    std::atomic<unsigned> nextTicket_{0};   // the ticket to take next; written under queue_
    std::atomic<unsigned> servedTicket_{0}; // the first ticket in line; written under queue_
    std::atomic<bool> inTurn_{false};       // the first in line ran out of patience

    CRITICAL_SECTION queue_{};
    int64_t patience_ = 0; // kPatienceMicroseconds in clock ticks; set at load
    CONDITION_VARIABLE turns_[kTurns]{};
};
