// What a receiving object remembers of the senders whose messages it took: for each of the
// kSenders it heard from most recently, the count of the newest message it took. A message of a
// remembered sender with a count at or below that one is a replay or came out of order. A
// sender that is not remembered (every sender, for a new object; one that has not been heard
// while kSenders others were) may send any count. The memory is this fixed table: no sender can
// make it grow.
#pragma once

#include <cstdint>

class ReplayWindow {
public:
    static constexpr int kSenders = 16;

    // Whether a message of the 8-byte `sender` with `count` may be taken; when not, *last is
    // the newest count taken from that sender.
    bool Fresh(const unsigned char* sender, uint32_t count, uint32_t* last) const;
    // Remembers that a message of `sender` with `count` was taken, in place of the sender heard
    // from least recently when every place is taken.
    void Took(const unsigned char* sender, uint32_t count);

private:
    struct Entry {
        uint64_t sender;
        uint32_t last;  // the newest count taken
        uint64_t heard; // when, in messages taken: 0 for a free place
    };
    // The place of `sender`, or -1 when it is not remembered.
    int IndexOf(uint64_t sender) const;

    Entry entries_[kSenders] = {};
    uint64_t taken_ = 0; // messages taken so far
    int recent_ = 0;     // the place of the sender taken last: most messages come from one
};
