// A re-entrant lock that serves waiting threads in turn without making them wait for each
// other's wake-ups. A critical section alone lets the thread that has just left it take it again
// before the threads that wait for it wake, so one thread that calls without pause can hold every
// other off for seconds; a lock handed on strictly in turn makes every call wait for a thread's
// wake-up once threads outnumber cores.
//
// A thread that finds the lock taken first spins a little for it, as a short call is soon done
// (only a few threads at a time, and only looking until it seems free). Then it joins a line, in
// the order of coming, and sleeps. While the first in line is within its patience (kPatience
// from when it became first), the lock is free for all: whoever finds it free takes it, and a
// leaving holder wakes the longest sleeping waiter when nobody else is trying, which then spins
// for it like anyone else and sleeps again in its place if it loses. So no waiter waits for
// another to wake. When the first in line runs out of patience, the lock is kept for it: the
// others give it back, and it gets it at the next release. So a call waits for the calls that
// were already waiting, and for what others take within a patience each.
//
// Uncontended, Enter and Leave are one atomic operation each on a word of the lock's own, and a
// look at two more. Who holds it is told by the caller, a pointer that stands for its thread
// (the thread's table of records, for the buffer calls): that is what makes it re-entrant,
// without asking the system who the caller is.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/SystemCalls.h"

class FairLock {
public:
    // At load, before any thread can take it, and at unload, when none can any more.
    void Create();
    void Delete();

    // `thread` stands for the calling thread: no other thread that may take the lock while the
    // caller lives passes the same pointer.
    void Enter(const void* thread) {
        if (owner_.load(std::memory_order_relaxed) == thread) {
            ++depth_; // held already by this thread
            return;
        }
        if (TryTake()) {
            if (!keptFor_.load(std::memory_order_relaxed)) {
                Own(thread);
                return;
            }
            Release(); // free, but kept for the first in line
        }
        EnterContended(thread);
    }

    void Leave() {
        if (--depth_ != 0)
            return;
        owner_.store(nullptr, std::memory_order_relaxed);
        Release();
    }

private:
    struct Waiter; // a thread in line, on its own stack

    bool TryTake() {
        unsigned free = 0;
        return held_.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void Own(const void* thread) {
        owner_.store(thread, std::memory_order_relaxed);
        depth_ = 1;
    }
    // Frees the lock and wakes a waiter if one must try now.
    void Release() {
        // A full barrier: the release comes before the look at the sleepers, as a waiter counts
        // itself asleep before its last try, so one of the two sees the other.
        held_.exchange(0, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_relaxed) != 0 &&
            (awake_.load(std::memory_order_relaxed) == 0 ||
             keptFor_.load(std::memory_order_relaxed)))
            WakeOne();
    }
    // Spins, joins the line and sleeps, until this thread holds the lock.
    void EnterContended(const void* thread);
    // Tries for the lock until it seems free, then takes it unless it is kept for another
    // waiter; true when it was taken. `waiter` is the caller's place in line, or null.
    bool Spin(const Waiter* waiter);
    bool MayTake(const Waiter* waiter) const;
    // Wakes the waiter that must try now, if it sleeps: the first in line when the lock is kept
    // for it, else, when nobody else is trying, the one that has waited longest.
    void WakeOne();
    // Keeps the lock for the first in line once its patience has run out; the waiter that the
    // lock is kept for, or null. Under queue_.
    Waiter* KeepIfDue();
    // Wakes `waiter` if it sleeps; null: nobody. Under queue_.
    void WakeLocked(Waiter* waiter);
    int64_t Now() const;

    static constexpr int kSpins = 200;                     // about a microsecond
    static constexpr unsigned kSpinners = 2;               // threads that spin before they queue
    static constexpr int64_t kPatienceMicroseconds = 1000; // a few thread wake-ups

    // What every Enter and Leave touches, together.
    std::atomic<unsigned> held_{0};           // 1 while a thread holds the lock
    std::atomic<const void*> owner_{nullptr}; // the holder's pointer; written by the holder
    unsigned depth_ = 0;                      // the holder's
    std::atomic<Waiter*> keptFor_{nullptr};   // the first in line, out of patience; under queue_
    std::atomic<unsigned> sleepers_{0};       // waiters asleep and not yet woken; under queue_
    std::atomic<unsigned> awake_{0};          // threads spinning for the lock, or woken to

    CRITICAL_SECTION queue_{};
    int64_t patience_ = 0;    // kPatienceMicroseconds in clock ticks; set at load
    Waiter* first_ = nullptr; // the line, oldest first; under queue_
    Waiter* last_ = nullptr;
    int64_t firstSince_ = 0; // when first_ became first; under queue_
};
