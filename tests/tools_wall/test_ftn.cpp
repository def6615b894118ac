// The wall's exchange over an FTN echo, in-process: the packet's bytes, the configuration and
// the ledger, the JAM reader on broken and hostile bases, and which messages become marks.
#include "tools/wall/ftn_exchange.h"
#include "tools/wall/ftn_jam.h"
#include "tools/wall/ftn_packet.h"
#include "tools/wall/marks_text.h"

#include "scrawlix_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace wall_tool::ftn;

unsigned u16(const std::string& b, size_t at) {
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8;
}

Config config_of(const std::string& text) {
    Config c;
    EXPECT_EQ(parse_config(text, c), "");
    return c;
}

TEST(FtnAddress, ParsedAndWritten) {
    struct Case {
        const char* text;
        bool ok;
        Address a;
    };
    const Case cases[] = {
        {"1:103/705", true, {1, 103, 705, 0}},
        {"2:5020/1042.7", true, {2, 5020, 1042, 7}},
        {"21:1/100@fsxnet", true, {21, 1, 100, 0}},
        {"1:103/65535", true, {1, 103, 65535, 0}},
        {"1:103/65536", false, {}},
        {"0:1/1", false, {}},
        {"1:103", false, {}},
        {"1/103:5", false, {}},
        {"1:103/705.", false, {}},
        {"1:-3/705", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        Address a;
        EXPECT_EQ(parse_address(c.text, a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.a) << c.text;
        }
    }
    EXPECT_EQ(address_text({2, 5020, 1042, 7}), "2:5020/1042.7");
    EXPECT_EQ(address_text({1, 103, 705, 0}), "1:103/705");
}

TEST(FtnConfig, KeysAndTheirErrors) {
    const Config c = config_of("# a comment\r\n; another\r\n\r\naddress = 1:103/705\r\n"
                               "tag = WALLS\npackets = /var/spool/ftn/local\n"
                               "jam = /var/spool/ftn/msg/WALLS\norigin = My BBS, Somewhere\n"
                               "show-bbs = no\npassword = secret\n");
    EXPECT_EQ(c.address, (Address{1, 103, 705, 0}));
    EXPECT_EQ(c.tag, "WALLS");
    EXPECT_EQ(c.packets, "/var/spool/ftn/local");
    EXPECT_EQ(c.jam, "/var/spool/ftn/msg/WALLS");
    EXPECT_EQ(c.origin, "My BBS, Somewhere");
    EXPECT_FALSE(c.show_bbs);
    EXPECT_EQ(c.password, "secret");
    EXPECT_EQ(config_of("address=1:1/1").tag, "SCRAWLIX");

    const std::pair<const char*, const char*> bad[] = {
        {"tag = X\n", "no address"},
        {"address = 1:1\n", "line 1: the address"},
        {"address = 1:1/1\nwho = me\n", "line 2: no key \"who\""},
        {"address = 1:1/1\njust words\n", "line 2: no \"key = value\""},
        {"address = 1:1/1\ntag = TWO WORDS\n", "line 2: the tag"},
        {"address = 1:1/1\nshow-bbs = maybe\n", "line 2: show-bbs"},
        {"address = 1:1/1\npassword = ninechars\n", "line 2: a packet password"},
        {"address = 1:1/1\norigin = a\x1b[2Jb\n", "line 2: a control byte"},
    };
    for (const auto& [text, error] : bad) {
        Config c;
        EXPECT_EQ(parse_config(text, c).rfind(error, 0), 0u)
            << text << ": " << parse_config(text, c);
    }
}

TEST(FtnPacket, HeaderAndMessageAsTypeTwoPlus) {
    ::setenv("TZ", "UTC", 1);
    Config c = config_of("address = 2:5020/1042.7\ntag = SCRAWLIX\norigin = Test BBS\n"
                         "password = pw\n");
    const std::time_t when = 1798761600; // 2027-01-01 00:00:00 UTC
    const std::string p = packet(
        c, {{"Alice Smith", "Hello, wall!", 0x5f3a9b2c, when}, {"Bob", "Two", 0x5f3a9b2d, when}},
        when);
    ASSERT_GT(p.size(), 58u);
    EXPECT_EQ(u16(p, 0), 1042u);    // origNode
    EXPECT_EQ(u16(p, 2), 1042u);    // destNode
    EXPECT_EQ(u16(p, 4), 2027u);    // year
    EXPECT_EQ(u16(p, 6), 0u);       // month from 0
    EXPECT_EQ(u16(p, 8), 1u);       // day
    EXPECT_EQ(u16(p, 18), 2u);      // packet type
    EXPECT_EQ(u16(p, 20), 0xffffu); // a point's origNet
    EXPECT_EQ(p.substr(26, 8), std::string("pw\0\0\0\0\0\0", 8));
    EXPECT_EQ(u16(p, 34), 2u);      // QOrigZone
    EXPECT_EQ(u16(p, 38), 5020u);   // AuxNet: the point's net
    EXPECT_EQ(u16(p, 40), 0x0100u); // the capability word's swapped copy
    EXPECT_EQ(u16(p, 44), 0x0001u); // the capability word
    EXPECT_EQ(u16(p, 46), 2u);      // origZone
    EXPECT_EQ(u16(p, 50), 7u);      // origPoint
    EXPECT_EQ(p.substr(p.size() - 2), std::string(2, '\0'));

    const std::string m = p.substr(58);
    EXPECT_EQ(u16(m, 0), 2u);
    EXPECT_EQ(u16(m, 6), 5020u); // the message's own nets are the real ones
    EXPECT_EQ(m.substr(14, 20), std::string("01 Jan 27  00:00:00\0", 20));
    const std::string names = m.substr(34);
    EXPECT_EQ(names.rfind(std::string("All\0Alice Smith\0Hello, wall!\0", 29), 0), 0u);
    const std::string text = names.substr(29, names.find('\0', 29) - 29);
    EXPECT_EQ(text, "AREA:SCRAWLIX\r\x01MSGID: 2:5020/1042.7 5f3a9b2c\r\x01PID: scrawlix-wall " +
                        std::string(SCRAWLIX_VERSION) +
                        "\r\x01"
                        "CHRS: CP437 2\r\x01TZUTC: 0000\rHello, wall!\r\r--- scrawlix-wall\r"
                        " * Origin: Test BBS (2:5020/1042.7)\r");
    EXPECT_NE(p.find("\x01MSGID: 2:5020/1042.7 5f3a9b2d\r"), std::string::npos);
}

TEST(FtnPacket, TheOriginLineKeepsToItsWidth) {
    Config c = config_of("address = 1:1/1\norigin = " + std::string(200, 'O') + "\n");
    const std::string p = packet(c, {{"A", "B", 1, 0}}, 0);
    const size_t at = p.find(" * Origin: ");
    const std::string line = p.substr(at, p.find('\r', at) - at);
    EXPECT_EQ(line.size(), OriginLineLimit);
    EXPECT_EQ(line.substr(line.size() - 8), " (1:1/1)");
}

TEST(FtnPacket, TimeZones) {
    const std::pair<const char*, const char*> zones[] = {{"UTC", "0000"},
                                                         {"Europe/Berlin", "0100"},
                                                         {"America/New_York", "-0500"},
                                                         {"Asia/Kolkata", "0530"}};
    for (const auto& [zone, text] : zones) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(tzutc(1798761600), text) << zone;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST(FtnLedger, RoundTripAndSerials) {
    Ledger l;
    l.serial = 0x10;
    l.sent = {1, 0xfedcba9876543210ULL};
    l.took = {"1:1/2 0000abcd", "21:1/100@fsxnet 12345678"};
    Ledger back;
    ASSERT_EQ(parse_ledger(ledger_text(l), back), "");
    EXPECT_EQ(back.serial, l.serial);
    EXPECT_EQ(back.sent, l.sent);
    EXPECT_EQ(back.took, l.took);

    // Serials never repeat: the clock where it is ahead, else one more than the last.
    Ledger s;
    EXPECT_EQ(next_serial(s, 1000), 1000u);
    EXPECT_EQ(next_serial(s, 1000), 1001u);
    EXPECT_EQ(next_serial(s, 999), 1002u);
    EXPECT_EQ(next_serial(s, 5000), 5000u);

    for (const char* bad :
         {"", "something else\r\n", "scrawlix ftn ledger 1\r\nsent xyz\r\n",
          "scrawlix ftn ledger 1\r\nserial 100000000\r\n", "scrawlix ftn ledger 1\r\nwhat 1\r\n"}) {
        Ledger x;
        EXPECT_NE(parse_ledger(bad, x), "") << bad;
    }
}

TEST(FtnText, HeldToWhatACallerCouldType) {
    EXPECT_EQ(held("  plain text  ", 70), "plain text");
    EXPECT_EQ(held("\x1b[2J\x1b[31mred\x07\x01\xb0\xff", 70), "[2J[31mred");
    EXPECT_EQ(held(std::string(100, 'x'), 70), std::string(70, 'x'));
    EXPECT_EQ(held(std::string("a\0b", 3), 70), "ab");
    EXPECT_EQ(held("\x01\x02", 70), "");
}

JamMessage message(const std::string& sender, const std::string& msgid, const std::string& text) {
    return {sender, msgid, "", text};
}

TEST(FtnIncoming, TheMarkTheNameAndTheBbs) {
    const Incoming in = incoming(message(
        "Alice Smith", "1:1/2 0000abcd",
        "\x01PID: x\rHello from Beta\rsecond line\r\r--- tosser\r * Origin: Beta BBS (1:1/2)\r"
        "SEEN-BY: 1/1 1/2\r\x01PATH: 1/2\r"));
    EXPECT_EQ(in.text, "Hello from Beta");
    EXPECT_EQ(in.name, "Alice Smith");
    EXPECT_EQ(in.bbs, "Beta BBS");
    EXPECT_TRUE(in.has_address);
    EXPECT_EQ(in.from, (Address{1, 1, 2, 0}));
    EXPECT_EQ(signature(in, true), "Alice Smith (Beta BBS)");
    EXPECT_EQ(signature(in, false), "Alice Smith");

    // A name of dashes would make the signature line a rule: the dashes go.
    EXPECT_EQ(incoming(message("--", "1:1/2 1", "x\r")).name, "");
    EXPECT_EQ(incoming(message("-Bob", "1:1/2 1", "x\r")).name, "Bob");
    EXPECT_EQ(incoming(message(std::string(2048, 'N'), "1:1/2 1", "x\r")).name.size(), NameLimit);

    // The signature line keeps to one row: the BBS's name gives way.
    Incoming wide = in;
    wide.name = std::string(NameLimit, 'N');
    wide.bbs = std::string(200, 'B');
    EXPECT_EQ(signature(wide, true).size() + 1, SignatureLineLimit);
}

TEST(FtnImporter, WhichMessagesBecomeMarks) {
    const Config c = config_of("address = 1:1/1\n");
    scroll::Mark on_wall{"Already here", "Carol", scroll::mark_bytes("Already here", "Carol")};
    Ledger l;
    l.took.insert("1:1/3 00000009");
    Importer im(c, {on_wall}, l);
    const std::string origin = "\r * Origin: Beta BBS (1:1/2)\r";
    im.offer(message("Alice", "1:1/2 00000001", "New mark" + origin));
    im.offer(message("Alice", "1:1/2 00000001", "New mark" + origin)); // the same MSGID again
    im.offer(message("Me", "1:1/1 00000005", "My own" + origin));      // this system's
    im.offer(message("Carol", "1:1/3 00000002", "Already here\r"));    // on the wall already
    im.offer(message("Dave", "1:1/3 00000009", "Taken before\r"));     // in the ledger
    im.offer(message("Eve", "", "No MSGID\r"));
    im.offer(message("Frank", "1:1/4 00000003", "\x01ONLY: kludges\r--- \r"));
    ASSERT_EQ(im.marks().size(), 1u);
    EXPECT_EQ(im.marks()[0].text, "New mark");
    EXPECT_EQ(im.marks()[0].signer, "Alice (Beta BBS)");
    EXPECT_EQ(im.count.own, 1);
    EXPECT_EQ(im.count.present, 1);
    EXPECT_EQ(im.count.empty, 2);
    // A mark to add goes into the ledger only once it is on the wall.
    EXPECT_EQ(l.took.count("1:1/2 00000001"), 0u);
    im.added(im.marks()[0]);
    EXPECT_EQ(l.took.count("1:1/2 00000001"), 1u);
    EXPECT_EQ(
        l.sent.count(wall_tool::mark_hash(scroll::mark_bytes("New mark", "Alice (Beta BBS)"))), 1u);
    EXPECT_EQ(l.took.count("1:1/3 00000002"), 1u);
}

TEST(FtnImporter, AtMostALimitOfMarksARun) {
    const Config c = config_of("address = 1:1/1\n");
    Ledger l;
    Importer im(c, {}, l);
    for (size_t i = 0; i < Importer::RunLimit + 5; ++i)
        im.offer(message("A", "1:1/2 " + std::to_string(i), "mark " + std::to_string(i) + "\r"));
    EXPECT_EQ(im.marks().size(), Importer::RunLimit);
    EXPECT_EQ(im.left, 5);
}

TEST(FtnExport, EachMarkGoesOutOnce) {
    Ledger l;
    const auto m = [](const std::string& t) {
        return scroll::Mark{t, "S", scroll::mark_bytes(t, "S")};
    };
    EXPECT_EQ(unsent({m("a"), m("b")}, l).size(), 2u);
    const std::vector<scroll::Mark> again = unsent({m("b"), m("c")}, l);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].text, "c");
}

// What a hand-written message header may break.
struct Fields {
    uint32_t attribute = 0;
    int64_t offset = -1, length = -1, sublen = -1;
    std::string signature = std::string("JAM\0", 4);
};

// A JAM base's two files, written as a tosser writes them, with room to break each field.
struct Jam {
    std::string jhr = std::string("JAM\0", 4) + std::string(1020, '\0');
    std::string jdt;
    static void put32(std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
    }
    static std::string subfield(uint16_t id, const std::string& data) {
        std::string s;
        s.push_back(char(id & 0xff));
        s.push_back(char(id >> 8));
        s.append(2, '\0');
        put32(s, uint32_t(data.size()));
        return s + data;
    }
    void add(const std::string& sender, const std::string& msgid, const std::string& text,
             Fields f = {}) {
        const std::string subs = subfield(0, "1:1/2") + subfield(2, sender) + subfield(4, msgid);
        std::string h = f.signature;
        h += std::string("\x01\x00\x00\x00", 4);
        put32(h, f.sublen >= 0 ? uint32_t(f.sublen) : uint32_t(subs.size()));
        h.append(40, '\0');
        put32(h, f.attribute);
        put32(h, 0);
        put32(h, f.offset >= 0 ? uint32_t(f.offset) : uint32_t(jdt.size()));
        put32(h, f.length >= 0 ? uint32_t(f.length) : uint32_t(text.size()));
        put32(h, 0xffffffffu);
        put32(h, 0);
        jhr += h + subs;
        jdt += text;
    }
    std::vector<std::string> read(JamRead& r) const {
        std::vector<std::string> texts;
        r = read_jam_bytes(jhr, jdt, [&](const JamMessage& m) {
            texts.push_back(m.sender + "|" + m.msgid + "|" + m.text);
        });
        return texts;
    }
};

TEST(FtnJam, MessagesOfAGoodBase) {
    Jam j;
    j.add("Alice", "1:1/2 1", "one\r");
    j.add("Bob", "1:1/2 2", "two\r", {.attribute = 0x80000000u}); // deleted
    j.add("Carol", "1:1/2 3", "three\r");
    JamRead r;
    EXPECT_EQ(j.read(r),
              (std::vector<std::string>{"Alice|1:1/2 1|one\r", "Carol|1:1/2 3|three\r"}));
    EXPECT_EQ(r.broken, 0);
    EXPECT_EQ(r.problem, "");
}

TEST(FtnJam, BrokenMessagesArePassedOverAndTheRestRead) {
    struct Case {
        const char* what;
        Fields fields;
        std::string text;
    };
    const Case cases[] = {
        {"text past the end", {.offset = 1 << 30}, "x\r"},
        {"text longer than the file", {.length = int64_t(1) << 31}, "x\r"},
        {"text over the cap", {}, std::string(TextLimit + 1, 'x')},
        {"subfields past the end", {.sublen = 1 << 30}, "x\r"},
        {"subfields shorter than they say", {.sublen = 10}, "x\r"},
        {"no signature", {.signature = "XXXX"}, "x\r"},
    };
    for (const Case& c : cases) {
        Jam j;
        j.add("Alice", "1:1/2 1", "before\r");
        j.add("Mallory", "1:1/9 1", c.text, c.fields);
        j.add("Carol", "1:1/2 3", "after\r");
        JamRead r;
        const std::vector<std::string> texts = j.read(r);
        ASSERT_GE(texts.size(), 2u) << c.what;
        EXPECT_EQ(texts.front(), "Alice|1:1/2 1|before\r") << c.what;
        EXPECT_EQ(texts.back(), "Carol|1:1/2 3|after\r") << c.what;
        EXPECT_GE(r.broken, 1) << c.what;
    }
}

TEST(FtnJam, AHeadThatIsNoBase) {
    JamRead r = read_jam_bytes("short", "", [](const JamMessage&) {});
    EXPECT_NE(r.problem, "");
    r = read_jam_bytes(std::string(2048, 'x'), "", [](const JamMessage&) {});
    EXPECT_NE(r.problem, "");
    r = read_jam("/nonexistent/base", [](const JamMessage&) {});
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.messages, 0);
}

TEST(FtnJam, LongFieldsAreCut) {
    Jam j;
    j.add(std::string(100000, 'N'), "1:1/2 1", "x\r");
    JamRead r;
    size_t sender = 0;
    r = read_jam_bytes(j.jhr, j.jdt, [&](const JamMessage& m) { sender = m.sender.size(); });
    EXPECT_EQ(r.broken, 1); // its subfields are over the cap
    Jam k;
    k.add(std::string(5000, 'N'), "1:1/2 1", "x\r");
    r = read_jam_bytes(k.jhr, k.jdt, [&](const JamMessage& m) { sender = m.sender.size(); });
    EXPECT_EQ(sender, FieldLimit);
}

} // namespace
