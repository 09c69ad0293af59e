// The lock that every buffer call takes, on its own: one holder at a time, re-entrant, and every
// waiter served, with many more threads than cores, with holds short enough that waiters spin
// and long enough that they sleep and run out of patience, and when the system cannot put a
// waiter to sleep.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "support/Faults.h"
#include "trace/FairLock.h"

namespace {

struct Load {
    const char* name;
    int threads;
    int rounds;    // per thread
    int holdEvery; // every this many rounds a thread holds the lock long; 0: never
};

// Keeps the holder busy for a while, with the lock held.
void Busy(int steps) {
    for (volatile int step = 0; step < steps; step = step + 1) {
    }
}

// Every thread takes the lock `rounds` times, now and then twice over, and counts each round
// in a total that only the lock guards. A lost wake-up leaves a thread asleep for ever, and the
// test ends at its timeout.
void Hammer(const Load& load) {
    FairLock lock;
    lock.Create();
    std::atomic<int> inside{0};
    std::atomic<bool> together{false};
    long total = 0; // under the lock
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < load.threads; ++t) {
        threads.emplace_back([&] {
            const int self = 0; // its address stands for this thread
            // All at once, so that they meet at the lock.
            for (++ready; ready < load.threads;)
                std::this_thread::yield();
            for (int round = 0; round < load.rounds; ++round) {
                lock.Enter(&self);
                if (inside.fetch_add(1) != 0)
                    together = true;
                if (round % 4 == 0) {
                    lock.Enter(&self); // held already: re-entered at once
                    ++total;
                    lock.Leave();
                } else {
                    ++total;
                }
                if (load.holdEvery && round % load.holdEvery == 0)
                    Busy(100000);
                inside.fetch_sub(1);
                lock.Leave();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    lock.Delete();
    EXPECT_FALSE(together) << "two threads held the lock at once";
    EXPECT_EQ(total, static_cast<long>(load.threads) * load.rounds);
}

const Load kLoads[] = {
    {"BackToBack", 64, 3000, 0},  // short holds: waiters spin, and the line moves by patience
    {"LongHolds", 32, 200, 2},    // waiters sleep, and the first in line runs out of patience
    {"Mixed", 48, 1000, 25},      // both
    {"FewThreads", 3, 20000, 50}, // fewer threads than cores
};

void PrintTo(const Load& c, std::ostream* os) {
    *os << c.name;
}

class LockThreads : public ::testing::TestWithParam<Load> {};

TEST_P(LockThreads, OneHolderAtATimeAndEveryWaiterServed) {
    Hammer(GetParam());
}

// Waiters that cannot sleep spin for the lock instead, and the lock still serves them all.
TEST_P(LockThreads, WaitersSpinWhenTheSystemCannotPutThemToSleep) {
    test::InjectFault("SleepConditionVariableCS", 0x5B4); // ERROR_TIMEOUT, for ever
    Load load = GetParam();
    load.rounds = load.rounds / 10 + 1;
    Hammer(load);
    test::ClearFaults();
}

INSTANTIATE_TEST_SUITE_P(Loads, LockThreads, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<Load>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
