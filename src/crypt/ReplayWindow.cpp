#include "crypt/ReplayWindow.h"

#include <cstring>

namespace {

uint64_t SenderOf(const unsigned char* sender) {
    uint64_t value;
    std::memcpy(&value, sender, sizeof value);
    return value;
}

} // namespace

int ReplayWindow::IndexOf(uint64_t sender) const {
    if (entries_[recent_].heard && entries_[recent_].sender == sender)
        return recent_;
    for (int i = 0; i < kSenders; ++i)
        if (entries_[i].heard && entries_[i].sender == sender)
            return i;
    return -1;
}

bool ReplayWindow::Fresh(const unsigned char* sender, uint32_t count, uint32_t* last) const {
    int i = IndexOf(SenderOf(sender));
    if (i < 0 || count > entries_[i].last)
        return true;
    *last = entries_[i].last;
    return false;
}

void ReplayWindow::Took(const unsigned char* sender, uint32_t count) {
    uint64_t id = SenderOf(sender);
    int place = IndexOf(id);
    if (place < 0) {
        place = 0;
        for (int i = 1; i < kSenders; ++i)
            if (entries_[i].heard < entries_[place].heard)
                place = i; // a free place (0) or the one heard from least recently
    }
    entries_[place] = {id, count, ++taken_};
    recent_ = place;
}
