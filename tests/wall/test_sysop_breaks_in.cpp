// The sysop breaks into a session of the wall: a shell that goes elsewhere and a chat, and the
// session goes on in the door's own directory to the mark and back to the BBS.
#include "support/harness.h"

#include "scrawlix/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::DoorRun;
using harness::Outcome;

TEST(SysopBreaksIn, AShellAndAChatAndTheMarkStillLandsOnTheWall) {
    DoorRun door;
    door.dir.write("SKRIBO.ASC", "The wall\r\n");
    door.dir.write("elsewhere/SKRIBO.ASC", "Another wall\r\n");
    // F5 at the banner's pause: a shell of a minute and a half that changes directory.
    door.machine.key_at(1000, harness::F5);
    door.machine.shell.action = [&door](const std::string& tail,
                                        const std::function<void(const char*, size_t)>&) {
        if (tail.empty()) {
            door.machine.advance_to(door.machine.now_ms() + 90000);
            door.machine.files.change_dir(door.dir.path() + "/elsewhere");
        }
        return hw::Shell::Result{};
    };
    // F10 at the wall's pause: a chat of a minute and a half.
    door.machine.key_at(100000, harness::F10);
    door.machine.type_at(101000, "hello");
    door.machine.key_at(190000, harness::Esc);
    door.machine.type_at(200000, "y\r");
    door.machine.type_at(201000, "from the sysop\r");
    door.machine.type_at(202000, " ");
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(door.machine.shell.tails, (std::vector<std::string>{"", "/C SCROLL"}));
    EXPECT_EQ(door.dir.read("SKRIBO.ASC"), "The wall\r\nfrom the sysop\r\n-JOHN Q PUBLIC\r\n");
    EXPECT_EQ(door.dir.read("elsewhere/SKRIBO.ASC"), "Another wall\r\n");
    EXPECT_EQ(door.machine.files.current_dir(), door.dir.path());
    EXPECT_EQ(Session.TimeAdjust, 4); // two minutes back for each
}

} // namespace
