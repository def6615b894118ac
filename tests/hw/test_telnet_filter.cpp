// The door's telnet layer, byte by byte: what reaches the receive ring, what is answered, what
// is sent. Every case of the tables is also fed split over reads at every position.
#include "hw/machine/telnet_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using hw::TelnetFilter;

// Telnet's bytes, as characters for building inputs.
constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa',
               GA = '\xf9', EL = '\xf8', EC = '\xf7', AYT = '\xf6', AO = '\xf5', IP = '\xf4',
               BRK = '\xf3', DM = '\xf2', NOP = '\xf1', SE = '\xf0', EOR = '\xef', ABORT = '\xee',
               SUSP = '\xed', XEOF = '\xec';
constexpr char BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, NEW_ENVIRON = 39, MSSP = 70,
               COMPRESS2 = 86, ZMP = 93;

std::string cmd(char verb, char option) {
    return {IAC, verb, option};
}
std::string sub(char option, const std::string& payload) {
    return std::string{IAC, SB, option} + payload + std::string{IAC, SE};
}

struct Result {
    std::string ring, reply;
};

// Feeds the reads one after another to one filter.
Result feed(TelnetFilter& f, const std::vector<std::string>& reads) {
    Result r;
    TelnetFilter::Received out;
    for (const std::string& s : reads) {
        out.clear();
        f.receive(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out);
        r.ring.append(out.ring.begin(), out.ring.end());
        r.reply.append(out.reply.begin(), out.reply.end());
    }
    return r;
}
Result feed(const std::vector<std::string>& reads) {
    TelnetFilter f;
    return feed(f, reads);
}

std::string escaped(TelnetFilter& f, const std::string& s) {
    std::vector<uint8_t> out;
    f.escape(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out);
    return std::string(out.begin(), out.end());
}

// Where to split an input in two reads: everywhere for short inputs; for long ones the first
// and last bytes and around the 16 KiB that libtelnet keeps of a subnegotiation.
std::vector<size_t> split_points(size_t n) {
    std::vector<size_t> at;
    for (size_t i = 1; i < n; ++i) {
        const bool near_limit = i + 8 >= 16384 && i <= 16384 + 8;
        if (n <= 300 || i < 40 || i + 40 > n || near_limit || i % 1009 == 0) at.push_back(i);
    }
    return at;
}

TEST(TelnetFilter, WhatReachesTheRing) {
    const std::string big_sub_payload(20000, 'p');
    const struct {
        const char* name;
        std::string in;
        std::string ring;
    } cases[] = {
        {"text", "Hello, wall!", "Hello, wall!"},
        {"CR LF as sent", "a\r\nb", "a\r\nb"},
        {"CR NUL as sent", std::string("a\r\0b", 4), std::string("a\r\0b", 4)},
        {"NUL and high bytes", std::string("\0\x80\xb0\xdb\xfe", 5),
         std::string("\0\x80\xb0\xdb\xfe", 5)},
        {"IAC IAC is 255", std::string("a") + IAC + IAC + "b",
         "a\xff"
         "b"},
        {"two doubled IACs", std::string{IAC, IAC, IAC, IAC}, "\xff\xff"},
        {"NOP", std::string("a") + IAC + NOP + "b", "ab"},
        {"DM", std::string("a") + IAC + DM + "b", "ab"},
        {"BRK is no key", std::string("a") + IAC + BRK + "b", "ab"},
        {"IP is no key", std::string("a") + IAC + IP + "b", "ab"},
        {"AO", std::string("a") + IAC + AO + "b", "ab"},
        {"EC", std::string("a") + IAC + EC + "b", "ab"},
        {"EL", std::string("a") + IAC + EL + "b", "ab"},
        {"GA", std::string("a") + IAC + GA + "b", "ab"},
        {"EOR", std::string("a") + IAC + EOR + "b", "ab"},
        {"ABORT, SUSP, EOF", std::string("a") + IAC + ABORT + IAC + SUSP + IAC + XEOF + "b", "ab"},
        {"SE alone", std::string("a") + IAC + SE + "b", "ab"},
        {"IAC before an ordinary byte", std::string("a") + IAC + "xb", "ab"},
        {"IAC before NUL", std::string("a") + IAC + '\0' + "b", "ab"},
        {"WILL", "a" + cmd(WILL, BINARY) + "b", "ab"},
        {"WONT", "a" + cmd(WONT, '\x63') + "b", "ab"},
        {"DO", "a" + cmd(DO, ECHO) + "b", "ab"},
        {"DONT", "a" + cmd(DONT, '\x63') + "b", "ab"},
        {"option 255 is no data", "a" + cmd(DO, IAC) + "b", "ab"},
        {"option 13 is no CR", "a" + cmd(WONT, '\r') + "b", "ab"},
        {"window size", "a" + sub(NAWS, std::string("\0\x50\0\x18", 4)) + "b", "ab"},
        {"doubled IAC in a subnegotiation",
         "a" + sub(NAWS, std::string("\0") + IAC + IAC + std::string("\0\x18", 2)) + "b", "ab"},
        {"SE doubled IAC in a subnegotiation", "a" + sub(TTYPE, std::string{IAC, IAC, SE}) + "b",
         "ab"},
        {"empty subnegotiation", "a" + sub(TTYPE, "") + "b", "ab"},
        {"subnegotiation of option 255", "a" + sub(IAC, "xyz") + "b", "ab"},
        {"terminal type", "a" + sub(TTYPE, std::string("\0XTERM", 6)) + "b", "ab"},
        {"terminal type send", "a" + sub(TTYPE, "\x01") + "b", "ab"},
        {"environment",
         "a" +
             sub(NEW_ENVIRON, std::string("\0\0USER\x01"
                                          "ann",
                                          10)) +
             "b",
         "ab"},
        {"MSSP", "a" + sub(MSSP, "\x01NAME\x02X") + "b", "ab"},
        {"ZMP", "a" + sub(ZMP, std::string("zmp.ping\0", 9)) + "b", "ab"},
        {"subnegotiation ended by NOP",
         std::string("a") + IAC + SB + TTYPE + "xy" + IAC + NOP + "b", "ab"},
        {"subnegotiation ended by a negotiation",
         std::string("a") + IAC + SB + TTYPE + "xy" + cmd(WILL, BINARY) + "b", "ab"},
        {"subnegotiation ended by another one",
         std::string("a") + IAC + SB + TTYPE + "xy" + sub(NAWS, "1234") + "b", "ab"},
        {"environment ended by NOP",
         std::string("a") + IAC + SB + NEW_ENVIRON + std::string("\0\0USER", 6) + IAC + NOP + "bc",
         "abc"},
        {"short environment ended by a negotiation",
         std::string("a") + IAC + SB + NEW_ENVIRON + '\0' + cmd(DO, ECHO) + "bc", "abc"},
        {"old environment ended by AYT",
         std::string("a") + IAC + SB + '\x24' + std::string("\x01\0X", 3) + IAC + AYT + "bc",
         "abc"},
        {"compression is not taken up", "a" + sub(COMPRESS2, "") + "bc", "abc"},
        {"compression ended by a negotiation",
         std::string("a") + IAC + SB + COMPRESS2 + cmd(DO, ECHO) + "bc", "abc"},
        {"compression ended by IAC IAC stays open",
         std::string("a") + IAC + SB + COMPRESS2 + IAC + IAC + "x" + IAC + SE + "bc", "abc"},
        {"commands after compression", "a" + sub(COMPRESS2, "") + "b" + cmd(DO, ECHO) + "c", "abc"},
        {"overlong subnegotiation", "a" + sub(TTYPE, big_sub_payload) + "after", "aafter"},
        {"overlong with doubled IACs",
         "a" + sub(TTYPE, big_sub_payload + IAC + IAC + "qq" + IAC + IAC) + "after", "aafter"},
        {"overlong ended by a negotiation",
         std::string("a") + IAC + SB + TTYPE + big_sub_payload + cmd(DO, ECHO) + "after", "aafter"},
        {"overlong ended by another subnegotiation",
         std::string("a") + IAC + SB + TTYPE + big_sub_payload + sub(NAWS, "wxyz") + "after",
         "aafter"},
        {"payload of exactly 16 KiB", "a" + sub(TTYPE, std::string(16384, 'p')) + "b", "ab"},
        {"payload one past 16 KiB", "a" + sub(TTYPE, std::string(16385, 'p')) + "b", "ab"},
        {"payload filled by a doubled IAC",
         "a" + sub(TTYPE, std::string(16383, 'p') + IAC + IAC + IAC + IAC + "x") + "b", "ab"},
        {"payload filled by a doubled IAC, then the end",
         "a" + sub(TTYPE, std::string(16383, 'p') + IAC + IAC + IAC + IAC) + "b", "ab"},
        {"overlong, the first doubled IAC past the limit",
         "a" + sub(TTYPE, std::string(16384, 'p') + IAC + IAC + "x") + "b", "ab"},
        {"two overlong ones",
         "a" + sub(TTYPE, big_sub_payload) + "b" + sub(NAWS, big_sub_payload) + "c", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed({c.in}).ring, c.ring);
        for (size_t at : split_points(c.in.size())) {
            const Result r = feed({c.in.substr(0, at), c.in.substr(at)});
            ASSERT_EQ(r.ring, c.ring) << "split at " << at;
        }
        if (c.in.size() <= 300) {
            std::vector<std::string> bytes;
            for (char ch : c.in) bytes.push_back(std::string(1, ch));
            EXPECT_EQ(feed(bytes).ring, c.ring) << "byte by byte";
        }
    }
}

TEST(TelnetFilter, StartsWhereTheBbsLeftTheOptions) {
    TelnetFilter f;
    EXPECT_TRUE(f.door_does(TelnetFilter::Echo));
    EXPECT_TRUE(f.door_does(TelnetFilter::SuppressGoAhead));
    EXPECT_TRUE(f.door_does(TelnetFilter::Binary));
    EXPECT_FALSE(f.door_does(TelnetFilter::TerminalType));
    EXPECT_TRUE(f.caller_does(TelnetFilter::Binary));
    EXPECT_TRUE(f.caller_does(TelnetFilter::SuppressGoAhead));
    EXPECT_TRUE(f.caller_does(TelnetFilter::TerminalType));
    EXPECT_TRUE(f.caller_does(TelnetFilter::WindowSize));
    EXPECT_FALSE(f.caller_does(TelnetFilter::Echo));
    // Nothing is said before the caller says something.
    EXPECT_EQ(feed(f, {"x"}).reply, "");
}

TEST(TelnetFilter, AnswersToRequests) {
    const std::string ayt{IAC, AYT};
    const std::string yes(TelnetFilter::AytAnswer);
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::string reply;
    } cases[] = {
        {"DO for what the door does", {cmd(DO, ECHO) + cmd(DO, SGA) + cmd(DO, BINARY)}, ""},
        {"WILL for what the caller does",
         {cmd(WILL, BINARY) + cmd(WILL, SGA) + cmd(WILL, TTYPE) + cmd(WILL, NAWS)},
         ""},
        {"DO refused", {cmd(DO, '\x63')}, cmd(WONT, '\x63')},
        {"DO for terminal type refused", {cmd(DO, TTYPE)}, cmd(WONT, TTYPE)},
        {"DO for option 255 refused", {cmd(DO, IAC)}, cmd(WONT, IAC)},
        {"WILL refused", {cmd(WILL, '\x63')}, cmd(DONT, '\x63')},
        {"the caller may not echo", {cmd(WILL, ECHO)}, cmd(DONT, ECHO)},
        {"a repeated DO refused once",
         {cmd(DO, '\x63') + cmd(DO, '\x63'), cmd(DO, '\x63')},
         cmd(WONT, '\x63')},
        {"a repeated WILL refused once", {cmd(WILL, '\x63'), cmd(WILL, '\x63')}, cmd(DONT, '\x63')},
        {"DO and WILL of one option refused once each",
         {cmd(DO, '\x63') + cmd(WILL, '\x63') + cmd(DO, '\x63') + cmd(WILL, '\x63')},
         cmd(WONT, '\x63') + cmd(DONT, '\x63')},
        {"DONT agreed to", {cmd(DONT, ECHO)}, cmd(WONT, ECHO)},
        {"DONT twice agreed to once", {cmd(DONT, ECHO) + cmd(DONT, ECHO)}, cmd(WONT, ECHO)},
        {"echo off and on again",
         {cmd(DONT, ECHO), cmd(DO, ECHO), cmd(DONT, ECHO)},
         cmd(WONT, ECHO) + cmd(WILL, ECHO) + cmd(WONT, ECHO)},
        {"WONT agreed to", {cmd(WONT, NAWS)}, cmd(DONT, NAWS)},
        {"window size off and on again",
         {cmd(WONT, NAWS) + cmd(WILL, NAWS)},
         cmd(DONT, NAWS) + cmd(DO, NAWS)},
        {"DONT and WONT for what is off",
         {cmd(DONT, '\x63') + cmd(WONT, '\x63') + cmd(WONT, ECHO)},
         ""},
        {"AYT", {"a" + ayt + "b"}, yes},
        {"AYT split", {std::string(1, IAC), std::string(1, AYT)}, yes},
        {"AYTs of one read answered once", {ayt + ayt + ayt}, yes},
        {"AYTs of two reads", {ayt, ayt}, yes + yes},
        {"IP and BRK are not answered", {std::string{IAC, IP, IAC, BRK, IAC, NOP}}, ""},
        {"a negotiation inside a subnegotiation ends it",
         {std::string{IAC, SB, TTYPE, 'x'} + cmd(DO, '\x63')},
         cmd(WONT, '\x63')},
        {"a request hidden in a subnegotiation",
         {sub(TTYPE, std::string{IAC, IAC, DO, '\x63'})},
         ""},
        {"AYT ends an overlong subnegotiation",
         {std::string{IAC, SB, TTYPE} + std::string(20000, 'x') + ayt},
         yes},
        {"answers after compression",
         {sub(COMPRESS2, "") + cmd(DO, '\x63') + cmd(DO, '\x63') + cmd(DONT, ECHO)},
         cmd(WONT, '\x63') + cmd(WONT, ECHO)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = feed(c.reads);
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.ring, c.name == std::string("AYT") ? "ab" : "");
    }
}

TEST(TelnetFilter, OptionStateFollowsTheCaller) {
    TelnetFilter f;
    feed(f, {cmd(DONT, ECHO) + cmd(WONT, NAWS)});
    EXPECT_FALSE(f.door_does(TelnetFilter::Echo));
    EXPECT_FALSE(f.caller_does(TelnetFilter::WindowSize));
    // The state survives a compression request that restarts the parser.
    feed(f, {sub(COMPRESS2, "")});
    EXPECT_FALSE(f.door_does(TelnetFilter::Echo));
    EXPECT_TRUE(f.door_does(TelnetFilter::SuppressGoAhead));
    EXPECT_EQ(feed(f, {cmd(DO, ECHO)}).reply, cmd(WILL, ECHO));
    EXPECT_TRUE(f.door_does(TelnetFilter::Echo));
}

// Two doors' filters wired to each other, started by a burst of every request there is.
TEST(TelnetFilter, NoNegotiationLoopBetweenTwoFilters) {
    TelnetFilter a, b;
    std::string burst;
    for (int option = 0; option < 256; ++option)
        for (char verb : {WILL, WONT, DO, DONT}) burst += cmd(verb, static_cast<char>(option));
    std::string to_b = feed(a, {burst}).reply, to_a;
    int rounds = 0;
    size_t total = to_b.size();
    while (!to_a.empty() || !to_b.empty()) {
        ASSERT_LT(++rounds, 10) << "the two filters keep negotiating";
        to_a = feed(b, {to_b}).reply;
        to_b = feed(a, {to_a}).reply;
        total += to_a.size() + to_b.size();
    }
    EXPECT_LT(total, 4u * 3 * 256);
}

// A peer that asks again each time it is refused gets one refusal in all.
TEST(TelnetFilter, APeerThatRepeatsItsRequest) {
    TelnetFilter f;
    std::string replies;
    for (int i = 0; i < 1000; ++i) {
        replies += feed(f, {cmd(DO, '\x63')}).reply;
        replies += feed(f, {cmd(WILL, '\x2a')}).reply;
        replies += feed(f, {cmd(DO, ECHO)}).reply; // already on
    }
    EXPECT_EQ(replies, cmd(WONT, '\x63') + cmd(DONT, '\x2a'));
}

// Answers not sent yet: the latest about each option and side, one AYT answer.
TEST(TelnetFilter, AnswersOwedAreMergedToTheLatestOfEach) {
    const std::string yes(TelnetFilter::AytAnswer);
    struct Case {
        const char* name;
        std::string owed, reply, merged;
    } cases[] = {
        {"into nothing", "", cmd(WONT, ECHO) + yes, cmd(WONT, ECHO) + yes},
        {"the latest about the door's side", cmd(WONT, ECHO), cmd(WILL, ECHO), cmd(WILL, ECHO)},
        {"the latest about the caller's side", cmd(DONT, TTYPE) + cmd(WILL, SGA), cmd(DO, TTYPE),
         cmd(WILL, SGA) + cmd(DO, TTYPE)},
        {"one side leaves the other", cmd(WILL, ECHO), cmd(DO, ECHO),
         cmd(WILL, ECHO) + cmd(DO, ECHO)},
        {"other options stay", cmd(WILL, ECHO) + cmd(WILL, SGA), cmd(WONT, ECHO),
         cmd(WILL, SGA) + cmd(WONT, ECHO)},
        {"within one reply", "", cmd(WONT, ECHO) + cmd(WILL, ECHO) + cmd(WONT, ECHO),
         cmd(WONT, ECHO)},
        {"an AYT answer owed once", yes + cmd(DONT, NAWS), yes + cmd(DO, NAWS),
         yes + cmd(DO, NAWS)},
    };
    for (const Case& c : cases) {
        std::string owed = c.owed;
        TelnetFilter::merge_answers(owed, c.reply);
        EXPECT_EQ(owed, c.merged) << c.name;
    }
}

// A caller who turns options off and on again and again, and asks whether the door is there:
// what is owed stays as small as the latest answers.
TEST(TelnetFilter, AStormOfNegotiationsIsOwedOnlyItsLatestAnswers) {
    TelnetFilter f;
    const std::string round = cmd(DONT, ECHO) + cmd(DO, ECHO) + cmd(DONT, SGA) + cmd(DO, SGA) +
                              cmd(WONT, TTYPE) + cmd(WILL, TTYPE) + cmd(WONT, NAWS) +
                              cmd(WILL, NAWS) + std::string{IAC, AYT};
    std::string owed;
    for (int option = 0; option < 256; ++option) {
        // Every other option asked for too, refused once each.
        const Result r = feed(
            f, {round, cmd(DO, static_cast<char>(option)), cmd(WILL, static_cast<char>(option))});
        TelnetFilter::merge_answers(owed, r.reply);
        ASSERT_LE(owed.size(), TelnetFilter::OwedLimit);
    }
    for (int i = 0; i < 1000; ++i) TelnetFilter::merge_answers(owed, feed(f, {round}).reply);
    EXPECT_LE(owed.size(), TelnetFilter::OwedLimit);
    // The latest state of each option toggled: on again.
    for (const std::string& latest :
         {cmd(WILL, ECHO), cmd(WILL, SGA), cmd(DO, TTYPE), cmd(DO, NAWS)})
        EXPECT_NE(owed.find(latest), std::string::npos);
    EXPECT_EQ(owed.find(cmd(WONT, ECHO)), std::string::npos);
}

TEST(TelnetFilter, AMegabyteOf255s) {
    const std::string in(1 << 20, IAC);
    TelnetFilter whole;
    const Result r = feed(whole, {in});
    EXPECT_EQ(r.ring, std::string(1 << 19, IAC));
    EXPECT_EQ(r.reply, "");
    // In reads of an odd length, every read but the first begins in the middle of a pair.
    std::vector<std::string> reads;
    for (size_t at = 0; at < in.size(); at += 4095) reads.push_back(in.substr(at, 4095));
    EXPECT_EQ(feed(reads).ring, std::string(1 << 19, IAC));
    // Sent: every one doubled.
    EXPECT_EQ(escaped(whole, in), std::string(1 << 21, IAC));
}

TEST(TelnetFilter, IacAtTheEndOfARead) {
    EXPECT_EQ(feed({"abc" + std::string(1, IAC), std::string(1, IAC) + "def"}).ring, "abc\xff"
                                                                                     "def");
    EXPECT_EQ(feed({"abc" + std::string(1, IAC), std::string(1, NOP) + "def"}).ring, "abcdef");
    EXPECT_EQ(feed({"abc" + std::string(1, IAC), std::string(1, SB), std::string(1, NAWS),
                    std::string("\0\x50\0\x18", 4) + IAC, std::string(1, SE) + "def"})
                  .ring,
              "abcdef");
    // A read that ends inside a command leaves nothing behind.
    EXPECT_EQ(feed({"abc" + std::string{IAC, DO}}).ring, "abc");
}

TEST(TelnetFilter, AFloodOfCommands) {
    std::string flood;
    for (int i = 0; i < 50000; ++i) {
        flood += std::string{IAC, NOP} + cmd(DO, '\x63') + std::string{IAC, AYT} +
                 cmd(WILL, BINARY) + sub(NAWS, "abcd") + std::string{IAC, IP};
        if (i % 1000 == 0) flood += "k";
    }
    std::vector<std::string> reads;
    for (size_t at = 0; at < flood.size(); at += 4096) reads.push_back(flood.substr(at, 4096));
    const Result r = feed(reads);
    EXPECT_EQ(r.ring, std::string(50, 'k'));
    // One refusal, and an AYT answer for each read at most.
    EXPECT_EQ(r.reply.find(cmd(WONT, '\x63')), 0u);
    EXPECT_LE(r.reply.size(), 3 + reads.size() * TelnetFilter::AytAnswer.size());
}

TEST(TelnetFilter, AnEndlessSubnegotiation) {
    TelnetFilter f;
    EXPECT_EQ(feed(f, {std::string{IAC, SB, TTYPE}}).ring, "");
    const std::string chunk(4096, 'z');
    for (int i = 0; i < 2560; ++i) { // 10 MiB
        const Result r = feed(f, {chunk});
        ASSERT_EQ(r.ring, "");
        ASSERT_EQ(r.reply, "");
    }
    EXPECT_EQ(feed(f, {std::string{IAC, SE} + "ok"}).ring, "ok");
}

TEST(TelnetFilter, SentBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain text\r\n", "plain text\r\n"},
        {"\xff", "\xff\xff"},
        {"a\xff"
         "b\xff\xff"
         "c",
         "a\xff\xff"
         "b\xff\xff\xff\xff"
         "c"},
        {std::string("\0\r\xfe\xfa\xf0", 5), std::string("\0\r\xfe\xfa\xf0", 5)},
    };
    TelnetFilter f;
    for (const auto& c : cases) EXPECT_EQ(escaped(f, c.in), c.out);
    // Sends and receives share no state: a half-received command changes nothing sent.
    feed(f, {std::string{IAC, SB, TTYPE}});
    EXPECT_EQ(escaped(f, "\xff"
                         "x"),
              "\xff\xff"
              "x");
}

// Escaped slice by slice, the door's bytes come out the same as escaped at once, and no slice
// ends between the two bytes of a pair.
TEST(TelnetFilter, SendsInSlicesStayWhole) {
    std::string in;
    for (int i = 0; i < 5000; ++i) in += static_cast<char>((i * 37) % 7 == 0 ? 255 : 'a' + i % 26);
    TelnetFilter f;
    const std::string whole = escaped(f, in);
    std::string sliced;
    for (size_t at = 0; at < in.size(); at += 61) {
        const std::string slice = escaped(f, in.substr(at, 61));
        size_t run = 0;
        for (char c : slice) run = c == IAC ? run + 1 : 0;
        EXPECT_EQ(run % 2, 0u) << "a slice ends inside a pair";
        sliced += slice;
    }
    EXPECT_EQ(sliced, whole);
}

} // namespace
