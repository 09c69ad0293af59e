// Round trips of one size through one engine's object, on one thread, for instruction counts
// under callgrind: bench/instructions.sh counts the instructions of RoundTrips() alone
// (--toggle-collect), by the object file they run in, for two counts of round trips, and divides
// the difference by the difference of the counts, which leaves out everything done once.
//
//   vz_round_trips MODULE ENGINE SIZE COUNT    ENGINE: a label of the engines' table (CNG, ...)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostCalls.h"
#include "loader/DsmModule.h"
#include "support/EngineNames.h"

namespace bench {

void Die(const std::string& message) {
    std::fprintf(stderr, "vz_round_trips: %s\n", message.c_str());
    std::exit(2);
}

} // namespace bench

namespace {

// Not inlined, so that callgrind can count it alone.
__attribute__((noinline)) bool RoundTrips(bench::ObjectCalls& calls, bench::HostBuffers& buffers,
                                          int size, long count) {
    bool whole = true;
    for (long i = 0; i < count; ++i)
        whole &= bench::RoundTrip(calls, buffers, size);
    return whole;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        bench::Die("usage: vz_round_trips MODULE ENGINE SIZE COUNT");
    const test::EngineInfo* engine = nullptr;
    for (const test::EngineInfo& e : test::kEngines)
        if (std::strcmp(e.label, argv[2]) == 0)
            engine = &e;
    if (!engine)
        bench::Die(std::string("no engine ") + argv[2]);
    int size = std::atoi(argv[3]);
    long count = std::atol(argv[4]);
    DsmModule module;
    std::string error;
    if (!module.Load(argv[1], &error))
        bench::Die(error);
    setenv("VEVAZERIZIR_TRACE", test::Trace(*engine).c_str(), 1);
    module.InitLogFlags();
    if (module.SetParams(nullptr, "password") != 1)
        bench::Die("SetParams refused the key");
    auto object = module.NewPlugin();
    if (!object)
        bench::Die("no object");
    bench::ObjectCalls calls{object->object()};
    bench::HostBuffers buffers(size);
    // The buffers reach their size before the counted round trips.
    if (!bench::RoundTrip(calls, buffers, size) || !RoundTrips(calls, buffers, size, count))
        bench::Die("a round trip failed");
    return 0;
}
