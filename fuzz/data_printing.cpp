// Hex dumps of arbitrary data with arbitrary sizes and limits, on one long-lived object (whose
// text buffer grows, is reused at smaller limits and is released by ReserveText(0)) or on a
// fresh one. The data lies in a buffer of exactly `size` bytes, so a read outside it is an
// AddressSanitizer report; the text must be exactly: the first bytes in lowercase hex (all of
// them, or limit - 4 of them, ".." and the last three), a blank and "(<size> bytes)", with at
// most 2 x limit hex characters. Limits below 4 count as 4, the smallest the dump supports.
//
// Input: limit (16-bit signed, little-endian), options, size selector (16 bits), then data.
//   options bit 0  null data
//   options bit 1  a fresh object
//   options bit 2  ReserveText(0) first (releases the buffer)
//   options bit 3  ReserveText(another limit) first: the size selector's low byte
//   options bit 4  the size is the selector's value negated
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/Hex.h"
#include "trace/DataPrinting.h"

namespace {

DataPrinting* shared;

[[noreturn]] void Fail(const char* what, const std::string& text, int size, int limit) {
    std::fprintf(stderr, "data_printing: %s: \"%s\" (size %d, limit %d)\n", what, text.c_str(),
                 size, limit);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    shared = new DataPrinting();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    if (inputSize < 5 || inputSize > 65536)
        return 0;
    int limit = static_cast<int16_t>(input[0] | input[1] << 8);
    unsigned options = input[2];
    int selector = input[3] | input[4] << 8;
    const uint8_t* bytes = input + 5;
    int available = static_cast<int>(inputSize - 5);
    int size = options & 0x10 ? -selector : selector % (available + 1);

    std::unique_ptr<unsigned char[]> data;
    if (size > 0) {
        data.reset(new unsigned char[static_cast<size_t>(size)]);
        std::memcpy(data.get(), bytes, static_cast<size_t>(size));
    } else if (!(options & 1)) {
        data.reset(new unsigned char[1]); // a pointer to no bytes at all
    }
    const unsigned char* pointer = options & 1 ? nullptr : data.get();

    std::unique_ptr<DataPrinting> fresh;
    DataPrinting* printer = shared;
    if (options & 2) {
        fresh.reset(new DataPrinting());
        printer = fresh.get();
    }
    if (options & 4)
        printer->ReserveText(0);
    if (options & 8)
        printer->ReserveText(selector & 0xFF);

    const char* result = printer->PrintData(pointer, size, limit);
    std::string text = result ? result : "(null)";
    std::string expected;
    if (!pointer) {
        expected = "NULL";
    } else if (size <= 0) {
        expected = "LEN 0";
    } else {
        int shown = limit < 4 ? 4 : limit;
        std::string hex = size <= shown ? test::ToHex(data.get(), size)
                                        : test::ToHex(data.get(), shown - 4) + ".." +
                                              test::ToHex(data.get() + size - 3, 3);
        if (hex.size() > 2 * static_cast<size_t>(shown))
            Fail("the model's hex part is too long", hex, size, limit);
        expected = hex + " (" + std::to_string(size) + " bytes)";
    }
    if (text != expected)
        Fail("dump differs", text, size, limit);
    return 0;
}
