// scrawlix-wall by its commands and files: which marks remove takes, where restore puts each
// back, the number it says, and how SKRIBO.OLD and SKRIBO.DEL are read.
#include "support/harness.h"
#include "tools_wall/wall_tool_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::DoorDir;
using wall_tool_test::Ran;
using wall_tool_test::tool;

const std::string Head = "\x1b[1;36m THE WALL\r\n\r\n";

std::string mark(const std::string& text) {
    return text + "\r\n-Caller " + text + "\r\n";
}
// The wall of these marks, after its head.
std::string wall_of(const std::vector<std::string>& texts) {
    std::string wall = Head;
    for (const std::string& t : texts) wall += mark(t);
    return wall;
}

// The question before marks chosen by what they say: only an answer of y removes them.
TEST(WallTool, OnlyYesAtTheQuestionRemoves) {
    const struct {
        const char* input;
        bool removes;
    } cases[] = {
        {"y\n", true}, {"yes\n", true}, {"Y\n", true},   {"\n", false},
        {"", false},   {"n\n", false},  {"no\n", false}, {" y\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        DoorDir dir;
        const std::string wall = wall_of({"one", "two"});
        dir.write("SKRIBO.ASC", wall);
        const Ran r = tool({"remove", "--match", "two"}, dir.path(), c.input);
        EXPECT_EQ(r.status, c.removes ? 0 : 1) << r.err;
        EXPECT_EQ(dir.read("SKRIBO.ASC"), c.removes ? wall_of({"one"}) : wall);
    }
}

TEST(WallTool, RemoveTakesTheLastMarkByItsNumberAndNoneBeyond) {
    DoorDir dir;
    dir.write("SKRIBO.ASC", wall_of({"one", "two", "three"}));
    Ran r = tool({"remove", "4"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has 3 mark(s), no mark 4"), std::string::npos) << r.err;
    r = tool({"remove", "3"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("SKRIBO.ASC"), wall_of({"one", "two"}));
}

// Which marks remove takes and where restore puts each back, told by the walls they leave.
// Each case removes with the arguments given (`left` is the wall then), lets `meanwhile`
// change the wall (SCROLL moving marks to the archive, callers adding some), then restores one
// removal at a time.
TEST(WallTool, RestorePutsEachMarkBackAtItsPlaceInTime) {
    using Marks = std::vector<std::string>;
    const struct {
        const char* what;
        Marks wall;
        Marks remove;       // its arguments
        const char* answer; // to its question, when it asks
        Marks left, meanwhile;
        std::vector<const char*> restores; // one run each
        Marks after;
    } cases[] = {
        {"right after the mark before it",
         {"A", "B", "C"},
         {"2"},
         "",
         {"A", "C"},
         {},
         {"r1"},
         {"A", "B", "C"}},
        {"the newest", {"A", "B", "C"}, {"3"}, "", {"A", "B"}, {}, {"r1"}, {"A", "B", "C"}},
        {"right before the mark after it, when the one before has gone to the archive",
         {"A", "B", "C"},
         {"2"},
         "",
         {"A", "C"},
         {"C", "D"},
         {"r1"},
         {"B", "C", "D"}},
        {"first, when both neighbours have gone",
         {"A", "B", "C"},
         {"2"},
         "",
         {"A", "C"},
         {"D"},
         {"r1"},
         {"B", "D"}},
        {"two side by side, the older back first",
         {"A", "B", "C", "D"},
         {"2", "3"},
         "",
         {"A", "D"},
         {},
         {"r1", "r1"},
         {"A", "B", "C", "D"}},
        {"two side by side, the newer back first",
         {"A", "B", "C", "D"},
         {"2", "3"},
         "",
         {"A", "D"},
         {},
         {"r2", "r1"},
         {"A", "B", "C", "D"}},
        {"after the newest copy of a repeated mark before it",
         {"A", "S", "B", "S", "C"},
         {"5"},
         "",
         {"A", "S", "B", "S"},
         {},
         {"r1"},
         {"A", "S", "B", "S", "C"}},
        // A mark chosen by its number and confirmed is taken where it stands, not another copy
        // of the same mark.
        {"one of two copies of a mark, the one named",
         {"A", "S", "B", "S", "C"},
         {"--signer", "nobody", "4"},
         "y\n",
         {"A", "S", "B", "C"},
         {},
         {"r1"},
         {"A", "S", "B", "S", "C"}},
        {"between two copies of a repeated mark",
         {"A", "S", "B", "S", "C"},
         {"3"},
         "",
         {"A", "S", "S", "C"},
         {},
         {"r1"},
         {"A", "S", "B", "S", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DoorDir dir;
        dir.write("SKRIBO.ASC", wall_of(c.wall));
        Marks remove{"remove"};
        remove.insert(remove.end(), c.remove.begin(), c.remove.end());
        Ran r = tool(remove, dir.path(), c.answer);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("SKRIBO.ASC"), wall_of(c.left));
        if (!c.meanwhile.empty()) dir.write("SKRIBO.ASC", wall_of(c.meanwhile));
        for (const char* n : c.restores) {
            r = tool({"restore", n}, dir.path());
            ASSERT_EQ(r.status, 0) << n << ": " << r.err;
        }
        EXPECT_EQ(dir.read("SKRIBO.ASC"), wall_of(c.after));
        EXPECT_EQ(dir.read("SKRIBO.DEL"), "");
    }
}

// The number restore says is the one the mark has on the wall again, as list numbers it.
TEST(WallTool, RestoreSaysTheNumberTheMarkHasAgain) {
    DoorDir dir;
    dir.write("SKRIBO.ASC", wall_of({"A", "B", "C"}));
    ASSERT_EQ(tool({"remove", "2"}, dir.path()).status, 0);
    const Ran r = tool({"restore", "r1"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "restored     2  Caller B  B\n");
}

// SKRIBO.OLD and SKRIBO.DEL are read a block at a time: a line end split between two blocks
// (its CR the last byte of the first) still ends its line.
TEST(WallTool, ALineEndAcrossTheReadersBlocksEndsItsLine) {
    constexpr size_t Block = 16384;
    DoorDir dir;
    dir.write("SKRIBO.ASC", wall_of({"on the wall"}));
    dir.write("SKRIBO.OLD",
              std::string(Block - 1, 'x') + "\r\n" + mark("archived 1") + mark("archived 2"));
    Ran r = tool({"list", "--archive"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("a1  Caller archived 1  archived 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a2  Caller archived 2  archived 2"), std::string::npos) << r.out;

    // The same in SKRIBO.DEL: a record right after a line that ends across the blocks.
    ASSERT_EQ(tool({"remove", "1"}, dir.path()).status, 0);
    const std::string record = dir.read("SKRIBO.DEL");
    dir.write("SKRIBO.DEL", std::string(Block - 1, ';') + "\r\n" + record);
    r = tool({"restore", "r1"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("SKRIBO.ASC"), wall_of({"on the wall"}));
}

// A record of SKRIBO.DEL is its head line, the mark's text and its signature, each ended by CR
// LF: a head with more after it, or a signature cut before its line end, is no record, and
// restore leaves the wall alone.
TEST(WallTool, OnlyWholeRecordsOfTheRemovedMarksAreRead) {
    DoorDir dir;
    dir.write("SKRIBO.ASC", wall_of({"A", "B"}));
    ASSERT_EQ(tool({"remove", "2"}, dir.path()).status, 0);
    const std::string record = dir.read("SKRIBO.DEL");
    const size_t head_end = record.find("\r\n");
    ASSERT_NE(head_end, std::string::npos);
    ASSERT_EQ(record.substr(record.size() - 2), "\r\n");
    const struct {
        const char* what;
        std::string del;
        bool listed;
    } cases[] = {
        {"whole", record, true},
        {"a head with more after it", record.substr(0, head_end) + "0" + record.substr(head_end),
         false},
        {"a signature cut before its line end", record.substr(0, record.size() - 2), false},
        {"a signature cut before its CR LF's LF", record.substr(0, record.size() - 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("SKRIBO.ASC", wall_of({"A"}));
        dir.write("SKRIBO.DEL", c.del);
        Ran r = tool({"list", "--removed"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("r1  Caller B") != std::string::npos, c.listed) << r.out;
        r = tool({"restore", "r1"}, dir.path());
        EXPECT_EQ(r.status, c.listed ? 0 : 1) << r.err;
        EXPECT_EQ(dir.read("SKRIBO.ASC"), wall_of(c.listed ? std::vector<std::string>{"A", "B"}
                                                           : std::vector<std::string>{"A"}));
    }
}

} // namespace
