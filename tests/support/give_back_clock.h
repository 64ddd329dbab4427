// The allocator's give-back clock driven by the test for the span of a scope: a pause the
// test proves something about is the pause it asked for (platform::testing::
// advanceGiveBackClock), however busy the machine; a child forked meanwhile keeps its small
// freed blocks on that clock too.
#pragma once

#include "platform/platform.h"

namespace testsupport {

class GiveBackClockOfTheTest {
 public:
  GiveBackClockOfTheTest() { platform::testing::driveGiveBackClock(true); }
  ~GiveBackClockOfTheTest() { platform::testing::driveGiveBackClock(false); }
  GiveBackClockOfTheTest(const GiveBackClockOfTheTest&) = delete;
  GiveBackClockOfTheTest& operator=(const GiveBackClockOfTheTest&) = delete;
};

}  // namespace testsupport
