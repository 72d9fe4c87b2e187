// The device-failure record through its whole lifecycle, in the documented
// order, out of it, and shared by components that call it at the same time.
#include "lifecycle_race.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

using tovrin_test::failureCallback;

// Each step is one call: I init, F free, R reset, X the failure callback,
// H status expected healthy (1), D status expected failed (0).
struct Sequence {
    const char *name;
    const char *steps;
};

void PrintTo(const Sequence &sequence, std::ostream *out) {
    *out << sequence.steps;
}

void runSteps(const std::string &steps) {
    const tovrin_sync_proc fail = failureCallback();
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "step " << i << " '" << steps[i] << "' of " << steps);
        switch (steps[i]) {
        case 'I':
            ASSERT_EQ(tovrin_init(), 1);
            break;
        case 'F':
            ASSERT_EQ(tovrin_free(), 1);
            break;
        case 'R':
            ASSERT_EQ(tovrin_resetDeviceStatus(), 1);
            break;
        case 'X':
            fail(7, 8, 9, nullptr);
            break;
        case 'H':
            ASSERT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_HEALTHY);
            break;
        case 'D':
            ASSERT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_FAILED);
            break;
        default:
            FAIL() << "unknown step";
        }
    }
}

class DeviceStatus : public ::testing::TestWithParam<Sequence> {
  protected:
    // Every sequence starts as the library is loaded: no lock, flag clear.
    // (A free and a reset reach that state from any other.)
    void SetUp() override {
        tovrin_free();
        tovrin_resetDeviceStatus();
    }
    void TearDown() override { tovrin_free(); }
};

TEST_P(DeviceStatus, Sequence) {
    runSteps(GetParam().steps);
}

const Sequence kSequences[] = {
    // The documented order.
    {"HealthyAfterInit", "IHF"},
    {"FailureStaysRecorded", "IXDDXDDF"},
    {"ResetClearsAndFailureRecordsAgain", "IXDRHXDRHF"},
    {"ResetWhileHealthy", "IRRHF"},
    {"FreeKeepsFailureNextInitClears", "IXFDIHF"},
    {"NewCycleAfterFree", "IXDFIHXDF"},
    {"ResetBeforeInit", "RIHF"},
    {"ResetAfterFreeThenInit", "IXFRIHF"},
    // Out of the documented order.
    {"StatusBeforeInit", "HH"},
    {"FailureBeforeInitIsRecorded", "XDIHF"},
    {"FailureAfterFreeIsRecorded", "IFXDRH"},
    {"FreeWithoutInit", "FFHIXDF"},
    {"FreeTwice", "IXFFDIHF"},
    {"InitTwiceClearsFlag", "IXDIHXDFD"},
    {"InitTwiceThenOneFreeEndsCycle", "IIFXDIHF"},
    {"ManyCycles", "IXFIXFIXFDIHFIHF"},
};

INSTANTIATE_TEST_SUITE_P(Lifecycle, DeviceStatus, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence> &info) {
                             return std::string(info.param.name);
                         });

// Two components that each start and stop the record, with no coordination,
// while the engine reports failures and the hosts poll and reset: no call
// hangs or crashes, every poll returns 0 or 1, and afterwards every sequence
// above still behaves as it does on a freshly loaded library.
TEST(SharedLifecycle, InitAndFreeRaceEveryOtherCallThenSequencesHold) {
    tovrin_test::DeviceCalls calls;
    calls.init = &tovrin_init;
    calls.free = &tovrin_free;
    calls.status = &tovrin_getDeviceStatus;
    calls.reset = &tovrin_resetDeviceStatus;
    calls.fail = failureCallback();
    const tovrin_test::RaceTally tally = tovrin_test::raceLifecycle(calls, 20000, 20000);
    std::printf("%s\n", tovrin_test::describeRace(tally).c_str());
    EXPECT_EQ(tally.badPolls, 0U) << "status values other than 0 and 1";
    EXPECT_EQ(tally.badResults, 0U) << "init, free or reset returned other than 1";

    for (const Sequence &sequence : kSequences) {
        SCOPED_TRACE(sequence.name);
        tovrin_free();
        tovrin_resetDeviceStatus();
        runSteps(sequence.steps);
    }
    tovrin_free();
}

TEST(DeviceFailureCallback, IgnoresItsArguments) {
    tovrin_init();
    const tovrin_sync_proc fail = failureCallback();
    int user = 0;
    const struct {
        uint32_t sync, channel, data;
        void *user;
    } calls[] = {{0, 0, 0, nullptr}, {1, 2, 3, &user}, {UINT32_MAX, UINT32_MAX, UINT32_MAX, &user}};
    for (const auto &call : calls) {
        ASSERT_EQ(tovrin_resetDeviceStatus(), 1);
        ASSERT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_HEALTHY);
        fail(call.sync, call.channel, call.data, call.user);
        EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_FAILED)
            << "sync " << call.sync << " channel " << call.channel << " data " << call.data;
    }
    tovrin_free();
}

TEST(DeviceFailureCallback, SameAddressInEveryState) {
    void *const loaded = tovrin_DSP_getProcAddress_deviceFail();
    ASSERT_NE(loaded, nullptr);
    tovrin_init();
    EXPECT_EQ(tovrin_DSP_getProcAddress_deviceFail(), loaded);
    tovrin_free();
    EXPECT_EQ(tovrin_DSP_getProcAddress_deviceFail(), loaded);
    EXPECT_NE(loaded, tovrin_DSP_getProcAddress_boost(1));
    EXPECT_NE(loaded, tovrin_DSP_getProcAddress_boost(2));
}

} // namespace
