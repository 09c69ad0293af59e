// The failure tables reach a call's failures only through its stand-in in tests/support/Faults.cpp,
// so every call of the system-call list that can fail needs one; a call marked as one that cannot
// fail has none.
#include <gtest/gtest.h>

#include "platform/SystemCallList.h"
#include "support/Faults.h"

TEST(FaultHooks, EveryCallThatCanFailHasAStandIn) {
#define VZ_CAN_FAIL(result, name, parameters)                                                      \
    EXPECT_TRUE(test::HasStandIn(#name))                                                           \
        << #name " can fail but has no failing stand-in in tests/support/Faults.cpp";
#define VZ_CANNOT_FAIL(result, name, parameters)                                                   \
    EXPECT_FALSE(test::HasStandIn(#name))                                                          \
        << #name " is listed as one that cannot fail but has a failing stand-in";
    VZ_SYSTEM_CALLS(VZ_CAN_FAIL, VZ_CANNOT_FAIL)
#undef VZ_CANNOT_FAIL
#undef VZ_CAN_FAIL
}
