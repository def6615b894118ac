// The serial driver over the scripted line: which ports open, which rates and formats reach the
// line, what the receive ring hands out and keeps, and where the carrier is (and is not) tested.
#include "support/harness.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::DoorRun;

// A door run that leaves no machine installed once it is gone: the next test must not reach
// the services of this one's scripted machine.
struct Door : DoorRun {
    ~Door() { hw::install(hw::Machine{}); }
};
using harness::Outcome;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i & 0xFF);
    return s;
}

void put(hw::ReceiveRing& ring, const std::string& bytes) {
    ring.put(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string drain(hw::ReceiveRing& ring) {
    std::string s;
    for (int b; (b = ring.take()) >= 0;) s += static_cast<char>(b);
    return s;
}

// ---- The ring on its own ----

TEST(ReceiveRing, StartsEmpty) {
    hw::ReceiveRing ring;
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.count(), 0u);
    EXPECT_EQ(ring.take(), -1);
    EXPECT_EQ(ring.peek(), -1);
}

TEST(ReceiveRing, FullRingDropsTheOldest) {
    const std::string bytes = pattern(1200);
    struct Case {
        const char* name;
        std::vector<size_t> puts; // sizes of successive puts of the pattern's next bytes
    } cases[] = {
        {"1199 then one more", {1199, 1}},
        {"1200 in one put", {1200}},
        {"one at a time", std::vector<size_t>(1200, 1)},
    };
    for (const Case& c : cases) {
        hw::ReceiveRing ring;
        size_t at = 0;
        for (size_t n : c.puts) {
            put(ring, bytes.substr(at, n));
            at += n;
            ASSERT_LE(ring.count(), 1199u) << c.name;
        }
        EXPECT_EQ(ring.count(), 1199u) << c.name;
        EXPECT_EQ(ring.peek(), 1) << c.name; // the second-oldest byte is now at the head
        EXPECT_EQ(drain(ring), bytes.substr(1)) << c.name;
    }
}

TEST(ReceiveRing, KeepsTheNewest1199OfALongBurst) {
    hw::ReceiveRing ring;
    const std::string bytes = pattern(5000);
    put(ring, bytes);
    EXPECT_EQ(ring.count(), 1199u);
    EXPECT_EQ(drain(ring), bytes.substr(5000 - 1199));
    EXPECT_TRUE(ring.empty());
}

TEST(ReceiveRing, WrapsAroundTheEndOfItsArray) {
    hw::ReceiveRing ring;
    put(ring, pattern(1000));
    EXPECT_EQ(drain(ring).size(), 1000u);
    // The positions now stand 200 bytes before the end of the array.
    const std::string bytes = "wrap:" + pattern(700);
    put(ring, bytes);
    EXPECT_EQ(ring.count(), bytes.size());
    EXPECT_EQ(drain(ring), bytes);
    // And a full ring whose positions have wrapped still drops only the oldest.
    const std::string more = pattern(1250);
    put(ring, more);
    EXPECT_EQ(ring.count(), 1199u);
    EXPECT_EQ(drain(ring), more.substr(51));
}

TEST(ReceiveRing, ResetDiscardsWhatIsUnread) {
    hw::ReceiveRing ring;
    put(ring, "abc");
    ring.reset();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.take(), -1);
}

// ---- COMOPEN, COMPARAMS ----

TEST(ComOpen, PortTable) {
    struct Case {
        const char* name;
        int port, irq;
        std::vector<int> present; // the ports the scripted machine has
        int result;
    } cases[] = {
        {"COM1", 0, 0, {0, 1}, ComOk},
        {"COM2", 1, 0, {0, 1}, ComOk},
        {"the IRQ counts only for ports 2 and 3", 0, 15, {0, 1}, ComOk},
        {"port 2 with IRQ 0, as start-up asks for COM3", 2, 0, {0, 1, 2}, ComNoPort},
        {"port 2 with IRQ 1", 2, 1, {2}, ComNoPort},
        {"port 2 with IRQ 2", 2, 2, {2}, ComOk},
        {"port 3 with IRQ 7", 3, 7, {3}, ComOk},
        {"port 3 with IRQ 8", 3, 8, {3}, ComNoPort},
        {"port 2 with a good IRQ but absent", 2, 4, {0, 1}, ComNoPort},
        {"port 4", 4, 4, {0, 1, 4}, ComNoPort},
        {"port 5", 5, 4, {0, 1, 5}, ComNoPort},
        {"port -1", -1, 4, {0, 1}, ComNoPort},
        {"COM2 absent", 1, 0, {0}, ComNoPort},
        {"no port at all", 0, 0, {}, ComNoPort},
    };
    for (const Case& c : cases) {
        Door door;
        door.machine.line.ports_present = c.present;
        int result = -99;
        door.run([&] { result = COMOPEN(c.port, 38400, c.irq, 0x3E8); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(door.machine.line.is_open, c.result == ComOk) << c.name;
        if (c.result == ComOk) {
            EXPECT_EQ(door.machine.line.opened_port, c.port) << c.name;
        }
    }
}

TEST(ComOpen, DiscardsBytesAlreadyInTheRing) {
    Door door;
    int empty = -1;
    door.run([&] {
        put(hw::receive_ring(), "stale");
        ASSERT_EQ(COMOPEN(0, 2400, 0, 0), ComOk);
        empty = COMEMPTY();
    });
    EXPECT_EQ(empty, 1);
}

TEST(ComOpen, APortThatFailedToOpenStaysClosed) {
    Door door;
    door.machine.line.ports_present = {};
    door.machine.carrier_drop_at(0); // a test of the carrier would end the run
    int params = -1, got = 0, empty = -1;
    Outcome out = door.run([&] {
        ASSERT_EQ(COMOPEN(0, 2400, 0, 0), ComNoPort);
        params = COMPARAMS(0, 8);
        COMPUTCH('x');
        COMWRITE("abc");
        got = COMGETCH();
        empty = COMEMPTY();
        COMCLOSE();
    });
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(params, ComNoPort);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(out.sent, "");
    EXPECT_EQ(door.machine.line.closes, 0);
}

TEST(ComParams, RateTable) {
    struct Case {
        int32_t rate;
        int result;
    } cases[] = {
        {300, ComOk},
        {1200, ComOk},
        {2400, ComOk},
        {4800, ComOk},
        {9600, ComOk},
        {19200, ComOk},
        {38400, ComOk},
        {57600, ComOk},
        {115200, ComOk},
        {14400, ComBadParam},
        {0, ComBadParam},
        {-1, ComBadParam},
        {110, ComBadParam},
        {600, ComBadParam},
        {76800, ComBadParam},
        {230400, ComBadParam},
        // 2400 + 65536: only a rate cut to 16 bits would look like one in the table.
        {67936, ComBadParam},
    };
    for (const Case& c : cases) {
        Door door;
        int result = -99;
        door.run([&] {
            ASSERT_EQ(COMOPEN(0, c.rate, 0, 0), ComOk);
            result = COMPARAMS(0, 8);
        });
        EXPECT_EQ(result, c.result) << c.rate;
        if (c.result == ComOk) {
            EXPECT_EQ(door.machine.line.rate, c.rate);
            EXPECT_EQ(door.machine.line.parity, 0) << c.rate;
            EXPECT_EQ(door.machine.line.data_bits, 8) << c.rate;
        } else {
            // A refused rate leaves the line as the BBS set it.
            EXPECT_EQ(door.machine.line.data_bits, -1) << c.rate;
        }
    }
}

TEST(ComParams, FormatTable) {
    struct Case {
        const char* name;
        bool open;
        int parity, data_bits;
        int result;
    } cases[] = {
        {"8 data bits, no parity", true, 0, 8, ComOk},
        {"7 data bits, even parity", true, 1, 7, ComOk},
        {"5 data bits", true, 0, 5, ComOk},
        {"parity 2", true, 2, 8, ComBadParam},
        {"data bits 9", true, 0, 9, ComBadParam},
        {"parity -1", true, -1, 8, ComBadParam},
        {"data bits 4", true, 0, 4, ComBadParam},
        {"not open", false, 0, 8, ComNoPort},
        {"a bad parameter is found before the missing port", false, 0, 9, ComBadParam},
    };
    for (const Case& c : cases) {
        Door door;
        int result = -99;
        door.run([&] {
            if (c.open) {
                ASSERT_EQ(COMOPEN(1, 2400, 0, 0), ComOk);
            }
            result = COMPARAMS(c.parity, c.data_bits);
        });
        EXPECT_EQ(result, c.result) << c.name;
        const hw::scripted::ScriptedLine& line = door.machine.line;
        if (c.result == ComOk) {
            EXPECT_EQ(line.rate, 2400) << c.name;
            EXPECT_EQ(line.parity, c.parity) << c.name;
            EXPECT_EQ(line.data_bits, c.data_bits) << c.name;
        } else {
            EXPECT_EQ(line.data_bits, -1) << c.name;
        }
    }
}

TEST(ComParams, ALineWithoutARateOfItsOwnTakesAnyRateAndSetsNone) {
    for (int32_t rate : {0, -1, 14400, 38400, 57600, 230400, 67936}) {
        Door door;
        door.machine.line.own_rate = false;
        int result = -99;
        door.run([&] {
            ASSERT_EQ(COMOPEN(0, rate, 0, 0), ComOk);
            result = COMPARAMS(0, 8);
        });
        EXPECT_EQ(result, ComOk) << rate;
        EXPECT_EQ(door.machine.line.rate, 0) << rate;
        EXPECT_EQ(door.machine.line.data_bits, 8) << rate;
        EXPECT_EQ(door.machine.line.parity, 0) << rate;
    }
    // The parameters are still checked first.
    Door door;
    door.machine.line.own_rate = false;
    int result = -99;
    door.run([&] {
        ASSERT_EQ(COMOPEN(0, 0, 0, 0), ComOk);
        result = COMPARAMS(2, 8);
    });
    EXPECT_EQ(result, ComBadParam);
}

TEST(ComProbe, AnOpenLineAnswersUntilItStopsAnswering) {
    struct Case {
        const char* name;
        bool open, answering;
        int probe, params;
    } cases[] = {
        {"never opened", false, true, 1, ComNoPort},
        {"open and answering", true, true, 0, ComOk},
        {"open, no longer answering", true, false, 1, ComNoPort},
    };
    for (const Case& c : cases) {
        Door door;
        int probe = -1, params = -1;
        door.run([&] {
            if (c.open) {
                ASSERT_EQ(COMOPEN(0, 2400, 0, 0), ComOk);
            }
            door.machine.line.answering = c.answering;
            probe = COMPROBE();
            params = COMPARAMS(0, 8);
        });
        EXPECT_EQ(probe, c.probe) << c.name;
        EXPECT_EQ(params, c.params) << c.name;
        // The format is checked before the probe and the probe before the rate.
        if (c.params == ComNoPort) {
            EXPECT_EQ(door.machine.line.data_bits, -1) << c.name;
        }
    }
}

// ---- Sending, taking, and the carrier ----

TEST(ComSend, CarrierIsTestedBeforeEverySendWhileOpen) {
    struct Case {
        const char* name;
        bool open, carrier;
        std::function<void()> send;
        hw::Ending how;
        std::string sent;
    } cases[] = {
        {"a string", true, true, [] { COMWRITE(std::string("AT\0Z", 4)); }, hw::Ending::Leave,
         std::string("AT\0Z", 4)},
        {"an empty string", true, true, [] { COMWRITE(""); }, hw::Ending::Leave, ""},
        {"an empty string without carrier", true, false, [] { COMWRITE(""); },
         hw::Ending::LostCarrier, ""},
        {"a string without carrier", true, false, [] { COMWRITE("hello"); },
         hw::Ending::LostCarrier, ""},
        {"one byte, its low 8 bits", true, true, [] { COMPUTCH(0x141); }, hw::Ending::Leave, "A"},
        {"one byte without carrier", true, false, [] { COMPUTCH(7); }, hw::Ending::LostCarrier, ""},
        {"not open: nothing sent, no test", false, false,
         [] {
             COMWRITE("hello");
             COMPUTCH(7);
         },
         hw::Ending::Leave, ""},
    };
    for (const Case& c : cases) {
        Door door;
        if (!c.carrier) door.machine.carrier_drop_at(0);
        Outcome out = door.run([&] {
            if (c.open) {
                ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
            }
            c.send();
        });
        EXPECT_EQ(out.how, c.how) << c.name;
        EXPECT_EQ(out.sent, c.sent) << c.name;
        if (c.how == hw::Ending::LostCarrier) {
            EXPECT_TRUE(out.shows("Lost Carrier!")) << c.name << "\n" << out.text();
            EXPECT_EQ(door.machine.line.closes, 1) << c.name;
        }
    }
}

// Sends gather in the line's buffer; it goes to the caller when it holds about 50 ms of line
// time, before the door waits or sleeps, before a child program runs and at the close.
TEST(ComSend, WhatGathersGoesOutBeforeEveryWaitChildAndClose) {
    struct Case {
        const char* name;
        std::function<void()> then;
    } cases[] = {
        {"a wait for input", [] { hw::machine().waiter->wait_input(250); }},
        {"a sleep", [] { hw::machine().waiter->sleep(500); }},
        {"a child program", [] { hw::dos_exec("/C SCROLL", [](const char*, size_t) {}); }},
        {"the close", [] { COMCLOSE(); }},
    };
    for (const Case& c : cases) {
        Door door;
        std::string gathered, seen_by_child = "not run";
        door.machine.shell.action = [&](const std::string&, const auto&) {
            seen_by_child = door.machine.line.gathered;
            return hw::Shell::Result{};
        };
        Outcome out = door.run([&] {
            ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
            ASSERT_EQ(COMPARAMS(0, 8), ComOk);
            COMWRITE("MORE?"); // 5 bytes: less than the 192 of 50 ms at 38400
            gathered = door.machine.line.gathered;
            c.then();
        });
        EXPECT_EQ(gathered, "MORE?") << c.name;
        EXPECT_EQ(door.machine.line.gathered, "") << c.name;
        EXPECT_EQ(door.machine.line.received, "MORE?") << c.name;
        EXPECT_EQ(out.sent, "MORE?") << c.name;
        if (std::string(c.name) == "a child program") {
            EXPECT_EQ(seen_by_child, "") << "the child ran after the bytes went";
        }
    }
}

TEST(ComSend, TheBufferGoesWhenItHoldsFiftyMillisecondsOfLineTime) {
    struct Case {
        int32_t rate; // 0: a line without a rate of its own
        size_t limit;
    } cases[] = {{300, 2}, {2400, 12}, {38400, 192}, {115200, 576}, {0, 4096}};
    for (const Case& c : cases) {
        Door door;
        door.machine.line.own_rate = c.rate > 0;
        std::vector<size_t> delivered;
        door.run([&] {
            ASSERT_EQ(COMOPEN(0, c.rate, 0, 0), ComOk);
            ASSERT_EQ(COMPARAMS(0, 8), ComOk);
            for (size_t i = 0; i < c.limit; ++i) {
                COMPUTCH('x');
                delivered.push_back(door.machine.line.received.size());
            }
        });
        ASSERT_EQ(delivered.size(), c.limit);
        EXPECT_EQ(delivered[c.limit - 2], 0u) << c.rate;
        EXPECT_EQ(delivered[c.limit - 1], c.limit) << c.rate;
    }
}

TEST(ComSend, AfterALostCarrierWhatGatheredIsThrownAway) {
    Door door;
    door.machine.line.own_rate = false;
    Outcome out = door.run([&] {
        ASSERT_EQ(COMOPEN(0, 0, 0, 0), ComOk);
        COMWRITE("never seen");
        door.machine.carrier_drop_at(door.machine.now_ms());
        door.machine.advance_to(door.machine.now_ms());
        COMWRITE("found");
    });
    EXPECT_EQ(out.how, hw::Ending::LostCarrier);
    EXPECT_EQ(door.machine.line.received, "");
    EXPECT_EQ(door.machine.line.thrown_away, 10u);
    EXPECT_EQ(door.machine.line.closes, 1);
}

// CTS held low holds a send back as long as it takes; a caller who hangs up meanwhile is found
// by the send's own wait, within a second, not at some later send.
TEST(ComSend, ASendHeldByFlowControlNoticesAHangUp) {
    struct Case {
        const char* story;
        int64_t cts_back_ms, carrier_drop_ms;
        hw::Ending how;
        int64_t ended_by_ms;
    } cases[] = {
        {"CTS comes back after a minute", 60000, -1, hw::Ending::Leave, 60000},
        {"the caller hangs up at 5.5 s while held", -1, 5500, hw::Ending::LostCarrier, 6500},
    };
    for (const Case& c : cases) {
        Door door;
        door.machine.cts_at(0, false);
        if (c.cts_back_ms >= 0) door.machine.cts_at(c.cts_back_ms, true);
        if (c.carrier_drop_ms >= 0) door.machine.carrier_drop_at(c.carrier_drop_ms);
        Outcome out = door.run([&] {
            ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
            COMWRITE("held");
        });
        EXPECT_EQ(out.how, c.how) << c.story;
        EXPECT_GE(out.ended_ms, c.ended_by_ms - 1000) << c.story;
        EXPECT_LE(out.ended_ms, c.ended_by_ms) << c.story;
        EXPECT_EQ(out.sent, c.how == hw::Ending::Leave ? "held" : "") << c.story;
    }
}

TEST(ComGetch, GivesMinusOneWhenNothingIsThere) {
    struct Case {
        const char* name;
        bool open, carrier;
        hw::Ending how;
    } cases[] = {
        {"not open, no carrier: no test", false, false, hw::Ending::Leave},
        {"open, empty ring", true, true, hw::Ending::Leave},
        {"open, empty ring, no carrier: tested all the same", true, false, hw::Ending::LostCarrier},
    };
    for (const Case& c : cases) {
        Door door;
        if (!c.carrier) door.machine.carrier_drop_at(0);
        int got = -99;
        Outcome out = door.run([&] {
            if (c.open) {
                ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
            }
            got = COMGETCH();
        });
        EXPECT_EQ(out.how, c.how) << c.name;
        if (c.how == hw::Ending::Leave) {
            EXPECT_EQ(got, -1) << c.name;
        }
    }
}

TEST(ComGetch, TakesWhatTheLineDeliveredInOrder) {
    Door door;
    door.machine.caller_at(10, std::string("AB\0\xff", 4));
    std::vector<int> got;
    int empty_before = -1;
    door.run([&] {
        empty_before = COMEMPTY(); // before any open
        ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
        door.machine.advance_to(10);
        while (COMEMPTY() == 0) got.push_back(COMGETCH());
        got.push_back(COMGETCH());
    });
    EXPECT_EQ(empty_before, 1);
    EXPECT_EQ(got, (std::vector<int>{65, 66, 0, 255, -1}));
}

TEST(ComGetch, AFullRingHasDroppedTheOldestByte) {
    Door door;
    const std::string burst = pattern(1199);
    door.machine.caller_at(10, burst);
    door.machine.caller_at(20, "!");
    std::string got;
    door.run([&] {
        ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
        door.machine.advance_to(20);
        EXPECT_EQ(hw::receive_ring().count(), 1199u);
        for (int b; (b = COMGETCH()) >= 0;) got += static_cast<char>(b);
    });
    EXPECT_EQ(got, burst.substr(1) + "!");
}

TEST(ComClose, ReleasesTheLineOnce) {
    Door door;
    door.machine.caller_at(10, "late");
    int got = -99;
    Outcome out = door.run([&] {
        COMCLOSE(); // never opened: nothing to release
        EXPECT_EQ(door.machine.line.closes, 0);
        ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
        COMCLOSE();
        COMCLOSE();
        door.machine.advance_to(10);
        COMWRITE("after");
        got = COMGETCH();
    });
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(door.machine.line.closes, 1);
    EXPECT_FALSE(door.machine.line.is_open);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(out.sent, "");
}

// ---- PEEKINPUT ----

TEST(PeekInput, LocalKeyFirstThenTheHeadOfTheRing) {
    struct Case {
        const char* name;
        uint16_t local_key; // 0: none
        std::string received;
        int peek;
        int then_taken; // what COMGETCH gives afterwards
    } cases[] = {
        {"a local F1 hides received bytes", hw::key_word(59, 0), "AB", 0, 65},
        {"an ordinary local key gives its code", hw::key_word_for_char('q'), "AB", 'q', 65},
        {"received A and B", 0, "AB", 65, 65},
        {"nothing waiting", 0, "", 0, -1},
        {"a NUL before Ctrl-K is passed over", 0, std::string("\0\x0b", 2), 11, 11},
        {"only NULs", 0, std::string("\0\0\0", 3), 0, -1},
        {"byte 255", 0, "\xff", 255, 255},
    };
    for (const Case& c : cases) {
        Door door;
        if (c.local_key) door.machine.key_at(0, c.local_key);
        if (!c.received.empty()) door.machine.caller_at(10, c.received);
        std::vector<int> peeks;
        int taken = -99;
        door.run([&] {
            ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
            door.machine.advance_to(10);
            for (int i = 0; i < 3; ++i) peeks.push_back(PEEKINPUT());
            taken = COMGETCH();
        });
        EXPECT_EQ(peeks, std::vector<int>(3, c.peek)) << c.name;
        EXPECT_EQ(taken, c.then_taken) << c.name;
        // The local key is looked at, not taken.
        EXPECT_EQ(door.machine.keys_waiting.size(), c.local_key ? 1u : 0u) << c.name;
    }
}

TEST(PeekInput, SeesTheNextByteOnceTheHeadIsTaken) {
    Door door;
    door.machine.caller_at(10, "AB");
    std::vector<int> got;
    door.run([&] {
        ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
        door.machine.advance_to(10);
        got.push_back(PEEKINPUT());
        got.push_back(COMGETCH());
        got.push_back(PEEKINPUT());
        got.push_back(COMGETCH());
        got.push_back(PEEKINPUT());
    });
    EXPECT_EQ(got, (std::vector<int>{65, 65, 66, 66, 0}));
}

TEST(PeekInput, NeitherItNorComEmptyTestsTheCarrier) {
    Door door;
    door.machine.caller_at(10, "A");
    door.machine.carrier_drop_at(20);
    int peek = -1, empty = -1;
    Outcome out = door.run([&] {
        ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
        door.machine.advance_to(20);
        peek = PEEKINPUT();
        empty = COMEMPTY();
    });
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(peek, 65);
    EXPECT_EQ(empty, 0);
}

} // namespace
