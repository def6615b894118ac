// The whole main flow on the scripted machine, told as the caller's and the sysop's story: the
// banner, the wall, the question, the mark, SCROLL, the append, the wall again, the goodbye.
#include "support/harness.h"

#include "wall/door.h"

#include "scrawlix/session.h"

#include <gtest/gtest.h>

using harness::DoorRun;
using harness::Outcome;

namespace {

const std::string Wall = "\x1b[0;1;36mThe wall\r\n"
                         "Kilroy was here\r\n"
                         "-KILROY\r\n";

// What the local sysop types, one answer a second: past the banner's pause, past the wall's
// pause, the answer to the question and then (for a yes) the mark.
void answers(DoorRun& door, const std::vector<std::string>& typed, bool from_caller = false) {
    int64_t t = 1000;
    for (const std::string& text : typed) {
        if (from_caller)
            door.machine.caller_at(t, text);
        else
            door.machine.type_at(t, text);
        t += 1000;
    }
}

std::string signature(const std::string& mark, const std::string& name) {
    return mark + "\r\n-" + name + "\r\n";
}

} // namespace

TEST(MainFlow, MarkIsStoredAsTypedAndSigned) {
    DoorRun door;
    door.dir.write("SKRIBO.ASC", Wall);
    answers(door, {" ", " ", "y\r", "Hello, World!  \r", " "});
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(door.dir.read("SKRIBO.ASC"), Wall + signature("Hello, World!", "JOHN Q PUBLIC"));
    EXPECT_EQ(door.machine.shell.tails, std::vector<std::string>{"/C SCROLL"});
    // The wall is shown again after the mark, then the goodbye line.
    EXPECT_TRUE(out.shows("Hello, World!")) << out.text();
    EXPECT_TRUE(out.shows("-JOHN Q PUBLIC")) << out.text();
    EXPECT_TRUE(out.shows("Returning to Test BBS.")) << out.text();
}

TEST(MainFlow, MarksOfEveryShape) {
    struct Case {
        const char* what;
        std::string typed; // the mark as typed, before Enter
        std::string stored;
        std::string name; // drop file line 10
    } cases[] = {
        {"mixed case kept", "MiXeD case", "MiXeD case", "JOHN Q PUBLIC"},
        {"trailing blanks cut, leading kept", "  inner  blanks   ", "  inner  blanks", "A B"},
        {"empty mark", "", "", "JOHN Q PUBLIC"},
        {"seventy characters, the rest ignored", std::string(75, 'x'), std::string(70, 'x'),
         "JOHN Q PUBLIC"},
        {"name with blanks and commas", "hi", "hi", "Smith, John Q., Jr."},
        {"codes outside 32-126 ignored", "a\x1b[Ab\x01", "a[Ab", "JOHN Q PUBLIC"},
        {"Backspace as DEL takes back a typo", "Helo\x7flo", "Hello", "JOHN Q PUBLIC"},
    };
    for (const Case& c : cases) {
        DoorRun door;
        door.drop[9] = c.name;
        answers(door, {" ", " ", "Y\r", c.typed + "\r", " "});
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::Leave) << c.what;
        // A missing wall is created and then holds exactly the two new lines.
        EXPECT_EQ(door.dir.read("SKRIBO.ASC"), signature(c.stored, c.name)) << c.what;
    }
}

// Backspace on today's terminals is DEL: at the question "n", Backspace, "y" is a yes, from
// the caller as from the sysop's keyboard.
TEST(MainFlow, BackspaceTakesBackTheAnswerToTheQuestion) {
    for (bool from_caller : {false, true}) {
        SCOPED_TRACE(from_caller ? "the caller" : "the sysop");
        DoorRun door;
        if (from_caller) door.remote();
        door.dir.write("SKRIBO.ASC", Wall);
        answers(door, {" ", " ", "n\x7fy\r", "changed my mind\r", " "}, from_caller);
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(door.dir.read("SKRIBO.ASC"),
                  Wall + signature("changed my mind", "JOHN Q PUBLIC"));
    }
}

// The mark keeps its case, and only the mark: at the MORE prompts of the wall shown after it a
// lower-case answer is an answer again.
TEST(MainFlow, MorePromptsAfterTheMarkTakeLowerCaseAnswers) {
    std::string wall;
    for (int i = 1; i <= 30; ++i) wall += "line " + std::to_string(i) + "\r\n";
    for (bool from_caller : {false, true}) {
        SCOPED_TRACE(from_caller ? "the caller" : "the sysop");
        DoorRun door;
        if (from_caller) door.remote();
        door.dir.write("SKRIBO.ASC", wall);
        door.drop[20] = "10";
        // The banner's pause, "c" at the wall's first MORE prompt, its pause, the yes, the mark,
        // then "n" at the first MORE prompt after the mark and the last pause.
        answers(door, {" ", "c", " ", "y\r", "MiXeD\r", "n", " "}, from_caller);
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(door.dir.read("SKRIBO.ASC"), wall + signature("MiXeD", "JOHN Q PUBLIC"));
        EXPECT_LT(out.ended_ms, 10000) << "the door waited on at a MORE prompt";
        EXPECT_FALSE(out.shows("No Response")) << out.text();
    }
}

TEST(MainFlow, EveryOtherAnswerDeclines) {
    for (std::string answer : {"n\r", "\r", "x\r", "ny\r"}) { // one character is taken
        DoorRun door;
        door.dir.write("SKRIBO.ASC", Wall);
        answers(door, {" ", " ", answer, " "});
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::Leave) << answer;
        EXPECT_EQ(door.dir.read("SKRIBO.ASC"), Wall) << answer;
        EXPECT_TRUE(door.machine.shell.tails.empty()) << answer;
        EXPECT_TRUE(out.shows(" Ok....later!?")) << out.text();
    }
}

TEST(MainFlow, RemoteCallerSeesTheBannerTheWallAndTheQuestion) {
    DoorRun door;
    door.remote();
    door.dir.write("SKRIBO.ASC", Wall);
    answers(door, {" ", " ", "y\r", "from afar\r", " "}, true);
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    const std::string& sent = out.sent;
    auto at = [&](const std::string& s) { return sent.find(s); };
    ASSERT_NE(at("\x1b[0;34m"), std::string::npos); // the blue logo on an ANSI terminal
    ASSERT_NE(at("Kilroy was here"), std::string::npos);
    ASSERT_NE(at(" Mark Scrawlix?! (Y/N)\r\n\a"), std::string::npos); // the bell after the line
    ASSERT_NE(at("Enter your mark!? max. 70 characters"), std::string::npos);
    EXPECT_LT(at("\x1b[0;34m"), at("Kilroy was here"));
    EXPECT_LT(at("Kilroy was here"), at(" Mark Scrawlix?!"));
    EXPECT_EQ(door.dir.read("SKRIBO.ASC"), Wall + signature("from afar", "JOHN Q PUBLIC"));
    EXPECT_EQ(door.machine.line.closes, 1);
}

// A caller answers what they see: each prompt must have left the line's gathering buffer
// while the door waits for the answer, and the goodbye before the line is let go.
TEST(MainFlow, EveryPromptHasReachedTheCallerWhileTheDoorWaits) {
    DoorRun door;
    door.remote();
    door.dir.write("SKRIBO.ASC", Wall);
    answers(door, {" ", " ", "y\r", "from afar\r", " "}, true);
    std::vector<std::string> seen; // the tail of what the caller had just before each answer
    for (int64_t t = 999; t <= 4999; t += 1000)
        door.machine.call_at(t, [&] {
            const std::string& got = door.machine.line.received;
            seen.push_back(door.machine.line.gathered.empty() ? got.substr(got.size() - 20)
                                                              : "still gathered");
        });
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    ASSERT_EQ(seen.size(), 5u);
    auto tail = [](const std::string& s) { return s.substr(s.size() - 20); };
    const std::string pause = tail("\x1b[33m] To Continue\x1b[0m ");
    EXPECT_EQ(seen[0], pause) << "the banner's pause";
    EXPECT_EQ(seen[1], pause) << "the wall's pause";
    EXPECT_EQ(seen[2], tail(" Mark Scrawlix?! (Y/N)\r\n\a\x1b[0;1;37m")) << "the question";
    EXPECT_EQ(seen[3], tail("max. 70 characters\r\n\x1b[0;1;37m")) << "the mark's prompt";
    EXPECT_EQ(seen[4], pause) << "the last pause";
    EXPECT_EQ(door.machine.line.received, out.sent);
    EXPECT_NE(out.sent.find("Returning to Test BBS.\r\n"), std::string::npos);
}

TEST(MainFlow, PlainBannerClearsTwiceAndSendsNoColour) {
    DoorRun door;
    door.remote();
    door.drop[19] = "gr"; // only "GR" exactly means ANSI
    answers(door, {" ", " ", "n\r", " "}, true);
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(out.sent.substr(0, 3), "\f\f\f"); // start-up, the flow's clear, the banner's own
    EXPECT_EQ(out.sent.find('\x1b'), std::string::npos);
}

TEST(MainFlow, WallIsShownWithMorePromptsAtThePageLength) {
    DoorRun door;
    std::string wall;
    for (int i = 1; i <= 30; ++i) wall += "line " + std::to_string(i) + "\r\n";
    door.dir.write("SKRIBO.ASC", wall);
    door.drop[20] = "10";
    // Past the banner; then the wall stops after ten lines: Y, then C for the rest.
    answers(door, {" ", "Y", "C", " ", "n\r", " "});
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(door.dir.read("SKRIBO.ASC"), wall);
}

TEST(MainFlow, FailingScrollIsShownToTheSysopAndTheMarkIsStillAdded) {
    DoorRun door;
    door.remote();
    door.machine.shell.action = [](const std::string&,
                                   const std::function<void(const char*, size_t)>& output) {
        output("sh: 1: SCROLL: not found\n", 25);
        return hw::Shell::Result{0, 127};
    };
    answers(door, {" ", " ", "y\r", "still here\r", " "}, true);
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(out.sent.find("not found"), std::string::npos);
    EXPECT_EQ(door.dir.read("SKRIBO.ASC"), signature("still here", "JOHN Q PUBLIC"));
}

TEST(MainFlow, AppendOnAFullDiskLeavesTheWallAndEndsInTheErrorExit) {
    DoorRun door;
    door.dir.write("SKRIBO.ASC", Wall + "\x1a");
    answers(door, {" ", " ", "y\r", "this will not fit\r"});
    // Room for a few bytes past the Ctrl-Z the mark overwrites: the write stops half way.
    door.machine.files.disk_space = 5;
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::ErrorExit);
    EXPECT_EQ(out.error_number, 61);
    EXPECT_TRUE(out.shows("Error in Module TELVINE. Error # =  61")) << out.text();
    EXPECT_EQ(door.dir.read("SKRIBO.ASC"), Wall + "\x1a");
}

TEST(MainFlow, CtrlZTailIsReplacedByTheNewLines) {
    DoorRun door;
    door.dir.write("SKRIBO.ASC", Wall + "\x1a\x1a\x1aSAUCE00 metadata");
    answers(door, {" ", " ", "y\r", "over the tail\r", " "});
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(door.dir.read("SKRIBO.ASC"), Wall + signature("over the tail", "JOHN Q PUBLIC"));
}

// The caller hangs up while the door waits for a key of the main flow's own (the question, the
// mark, the last pause) and sends nothing more: the session ends through the lost carrier within
// a second, not when the idle guard speaks, and the wall stays as it was.
TEST(MainFlow, AHangUpWhileTheDoorWaitsEndsTheSessionAtOnce) {
    struct Case {
        const char* place;
        std::vector<std::string> typed; // one answer a second from 1 s on
        std::string wall_after;
    } cases[] = {
        {"the question", {" ", " "}, Wall},
        {"the mark, half typed", {" ", " ", "y\r", "half a m"}, Wall},
        {"the last pause", {" ", " ", "n\r"}, Wall},
        {"the last pause after a mark",
         {" ", " ", "y\r", "stored\r"},
         Wall + signature("stored", "JOHN Q PUBLIC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        DoorRun door;
        door.remote();
        door.dir.write("SKRIBO.ASC", Wall);
        answers(door, c.typed, true);
        const int64_t gone_ms = 1000 * int64_t(c.typed.size()) + 3000;
        door.machine.carrier_drop_at(gone_ms);
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::LostCarrier);
        EXPECT_TRUE(out.shows("Lost Carrier!")) << out.text();
        EXPECT_GE(out.ended_ms, gone_ms);
        EXPECT_LE(out.ended_ms, gone_ms + 1000);
        EXPECT_EQ(door.dir.read("SKRIBO.ASC"), c.wall_after);
        EXPECT_EQ(out.sent.find("Returning to"), std::string::npos);
    }
}

TEST(MainFlow, CarrierLostWhileTheMarkIsTypedLeavesTheWallAlone) {
    DoorRun door;
    door.remote();
    door.dir.write("SKRIBO.ASC", Wall);
    answers(door, {" ", " ", "y\r", "half a m"}, true);
    door.machine.carrier_drop_at(4500);
    door.machine.caller_at(5000, "ark\r");
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::LostCarrier);
    EXPECT_TRUE(out.shows("Lost Carrier!")) << out.text();
    EXPECT_EQ(door.dir.read("SKRIBO.ASC"), Wall);
}
