#include "trace/DataPrinting.h"

#include "platform/SystemCalls.h"
#include <cstdio>
#include <cstring>

namespace {

constexpr int kInitialLimit = 32;
constexpr int kLimitFloor = 4; // limit − 4 leading bytes and three end bytes fill the line
constexpr int kMaxLimit = (0x7FFFFFFF - 31) / 2;

void ReleaseText(char* text) {
    if (text)
        sys::HeapFree(sys::GetProcessHeap(), 0, text);
}

int BufferSize(int capacity) {
    return capacity * 2 + 31;
}

} // namespace

DataPrinting::DataPrinting() {
    ReserveText(kInitialLimit);
}

DataPrinting::~DataPrinting() {
    ReleaseText(text_);
    text_ = nullptr;
    capacity_ = 0;
}

int DataPrinting::ReserveText(int limit) {
    if (limit < 0)
        limit = 0;
    if (limit > kMaxLimit)
        limit = kMaxLimit;
    if (limit == 0 || capacity_ < limit) {
        ReleaseText(text_);
        text_ = nullptr;
        capacity_ = 0;
    }
    if (capacity_ < limit) {
        // Without memory the object stays without text; PrintData then says so.
        text_ = static_cast<char*>(
            sys::HeapAlloc(sys::GetProcessHeap(), 0, static_cast<size_t>(BufferSize(limit))));
        if (text_)
            capacity_ = limit;
    }
    if (text_ && capacity_ > 0)
        std::memset(text_, 0, static_cast<size_t>(BufferSize(capacity_)));
    return BufferSize(capacity_);
}

const char* DataPrinting::PrintData(const void* data, int size, int limit) {
    if (!data)
        return "NULL";
    if (size <= 0)
        return "LEN 0";
    if (limit < kLimitFloor)
        limit = kLimitFloor;
    int room = ReserveText(limit);
    if (!text_)
        return "NO MEMORY";
    const auto* bytes = static_cast<const unsigned char*>(data);
    int length = 0;
    auto append = [&](const char* format, int value) {
        if (length < room - 1) {
            int n =
                std::snprintf(text_ + length, static_cast<size_t>(room - length), format, value);
            if (n > 0)
                length += n < room - length ? n : room - length - 1;
        }
    };
    int leading = size <= limit ? size : limit - 4;
    for (int i = 0; i < leading; ++i)
        append("%2.2x", bytes[i]);
    if (size > limit) {
        for (int dot = 0; dot < 2 && length < room - 1; ++dot)
            text_[length++] = '.';
        for (int i = size - 3; i < size; ++i) // the last three bytes
            append("%2.2x", bytes[i]);
    }
    append(" (%d bytes)", size);
    return text_;
}
