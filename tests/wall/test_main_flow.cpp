// The main flow as far as the pause after the banner, run whole on the scripted machine.
#include "support/harness.h"

#include "wall/door.h"

#include "kit/session.h"

#include <gtest/gtest.h>

using harness::DoorRun;
using harness::Outcome;

TEST(Banner, LocalSessionShowsLogoPausesAndLeaves) {
    DoorRun door;
    door.machine.type_at(3000, " ");
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_TRUE(out.shows("Returning to Test BBS.")) << out.text();
    EXPECT_EQ(out.sent, "");       // a local session sends nothing
    EXPECT_GE(out.ended_ms, 3500); // the pause, then WAIT(1): half a second to a second
    EXPECT_LE(out.ended_ms, 4000);
}
