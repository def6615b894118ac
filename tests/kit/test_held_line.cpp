// A caller who stops reading while the wall goes out: the door's send waits on the line (CTS
// held low on the scripted line stands for a socket nobody reads), and the session still ends
// when its time comes: the idle guard once the line has taken nothing for more than 240
// seconds, the time limit when the granted minutes are used up. A caller who reads again
// before then finds the session going on as if nothing had happened.
#include "kit_story.h"

#include "scrawlix/telvine.h"

#include "scrawlix/machine/serial.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using harness::DoorRun;
using harness::Outcome;

const std::string IdleNotice = "No Response In 4 Minutes!";
const std::string Expired = "Your Time Has Expired!";

// Plain lines, long enough to take several seconds at 38400 bits per second.
std::string wall() {
    std::string text;
    for (int i = 0; text.size() < 20000; ++i)
        text += "Line " + std::to_string(i) + " of a wall that takes a while to go out.\r\n";
    return text;
}

struct HoldCase {
    const char* story;
    const char* granted;       // minutes, line 19 of the drop file
    int64_t reads_again;       // when the caller reads again; -1 never
    const std::string* notice; // what ends the session, or nullptr for its own end
    int64_t ended_from, ended_by;
};

constexpr int64_t HoldFrom = 1500; // inside the wall's first display

const HoldCase hold_cases[] = {
    {"never reads again: the idle guard, 241 s into the hold", "60", -1, &IdleNotice,
     HoldFrom + 241000, HoldFrom + 241000 + 4000},
    {"never reads again with 2 minutes granted: the time limit at 90 s", "2", -1, &Expired, 89500,
     89500 + 3000},
    {"reads again after 200 s: the session goes on to its goodbye", "60", 200000, nullptr, 220000,
     225000},
};

TEST(HeldLine, TheIdleGuardAndTheTimeLimitStillEndTheSession) {
    for (const HoldCase& c : hold_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        door.drop[18] = c.granted;
        door.drop[20] = "0"; // no page prompts: the wall streams
        door.dir.write("SKRIBO.ASC", wall());
        door.machine.caller_at(1000, "k"); // the banner's pause
        door.machine.cts_at(HoldFrom, false);
        if (c.reads_again >= 0) {
            door.machine.cts_at(c.reads_again, true);
            door.machine.caller_at(c.reads_again + 10000, "k");   // the pause after the wall
            door.machine.caller_at(c.reads_again + 11000, "N\r"); // the question
            door.machine.caller_at(c.reads_again + 20000, "k");   // the last pause
        }
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_GE(out.ended_ms, c.ended_from);
        EXPECT_LE(out.ended_ms, c.ended_by);
        EXPECT_EQ(out.shows(IdleNotice), c.notice == &IdleNotice) << out.text();
        EXPECT_EQ(out.shows(Expired), c.notice == &Expired) << out.text();
        EXPECT_TRUE(out.shows("Returning to Test BBS.")) << out.text();
        EXPECT_EQ(door.dir.read("SKRIBO.ASC"), wall());
        if (c.notice) {
            // The wall stopped where the caller stopped reading, and nothing of the ending's
            // notice was sent to a caller who reads nothing.
            EXPECT_LT(out.sent.size(), wall().size());
            EXPECT_EQ(out.sent.find(*c.notice), std::string::npos);
        } else {
            EXPECT_EQ(story::occurrences(out.sent, "of a wall that takes a while"),
                      2 * story::occurrences(wall(), "of a wall that takes a while"));
            EXPECT_NE(out.sent.find("Returning to Test BBS."), std::string::npos);
        }
    }
}

// In a chat there is neither an idle guard nor a time limit: a hold there waits on.
TEST(HeldLine, NothingEndsAHeldChat) {
    DoorRun door;
    story::remote_caller(door);
    door.drop[18] = "1";
    door.machine.caller_at(1000, "k");
    door.machine.cts_at(2000, false);
    door.machine.cts_at(400000, true);
    Outcome out = door.run([&] {
        story::start_up();
        PAUSE(); // the time limit is in force from here
        story::clock_at(door, 2000);
        Session.InChat = 1;
        COMWRITE("typed in the chat");
        Session.InChat = 0;
    });
    EXPECT_EQ(out.how, hw::Ending::Leave); // the story's own end
    EXPECT_GE(out.ended_ms, 400000);
    EXPECT_FALSE(out.shows(IdleNotice)) << out.text();
    EXPECT_FALSE(out.shows(Expired)) << out.text();
    EXPECT_NE(out.sent.find("typed in the chat"), std::string::npos);
}

} // namespace
