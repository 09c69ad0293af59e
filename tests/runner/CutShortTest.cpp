// Programs as a crash of the system under them leaves them: each case ends its process before
// GoogleTest's result line, or with a failing status after it, and run_gtest.cmake must fail
// each one with its reason (tests/CMakeLists.txt).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// main ends the process before GoogleTest prints anything.
TEST(Cut, PrintsNothing) {}

TEST(Cut, StopsAfterItsStart) {
    std::fflush(stdout);
    std::_Exit(0);
}

TEST(Cut, ExitsWith3AfterItsResult) {
    std::atexit([] { std::_Exit(3); });
}

} // namespace

int main(int argc, char** argv) {
    bool listing = false, printsNothing = false;
    for (int i = 1; i < argc; ++i) {
        listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
        printsNothing |= std::strcmp(argv[i], "--gtest_filter=Cut.PrintsNothing") == 0;
    }
    if (printsNothing && !listing)
        return 0;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
