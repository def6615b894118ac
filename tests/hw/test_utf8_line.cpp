// A UTF-8 caller's line: SCRAWLIX_CHARSET as the sysop writes it, the line make_line builds for
// it (raw and under telnet, the far end held by the test on a socket pair), and where the
// line's filter may cut a buffer into slices.
#include "hw/host/host_line.h"
#include "hw/host/line/charset_line_filter.h"
#include "hw/host/line/telnet_line_filter.h"
#include "hw/host/line/wiring.h"

#include "support/line_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using harness::Received;
using harness::send;
using hw::host::Charset;
using hw::host::CharsetLineFilter;
using hw::host::parse_charset;
using hw::host::PortWiring;

const std::string IAC(1, '\xff');

TEST(Utf8Wiring, TheCharsetSetting) {
    EXPECT_EQ(parse_charset(nullptr), Charset::Cp437);
    EXPECT_EQ(parse_charset(""), Charset::Cp437);
    EXPECT_EQ(parse_charset("cp437"), Charset::Cp437);
    EXPECT_EQ(parse_charset("utf-8"), Charset::Utf8);
    for (const char* text : {"UTF-8", "utf8", "utf-8 ", "latin1", "CP437", "437"})
        EXPECT_EQ(parse_charset(text), Charset::Invalid) << text;
}

TEST(Utf8Wiring, ThePortWiringCarriesItAndAnUnreadableOneLeavesNoLine) {
    const char* saved = std::getenv("SCRAWLIX_CHARSET");
    const std::string keep = saved ? saved : "";
    setenv("SCRAWLIX_CHARSET", "utf-8", 1);
    EXPECT_EQ(hw::host::port_wiring(0).charset, Charset::Utf8);
    unsetenv("SCRAWLIX_CHARSET");
    EXPECT_EQ(hw::host::port_wiring(1).charset, Charset::Cp437);
    setenv("SCRAWLIX_CHARSET", "koi8-r", 1);
    PortWiring w = hw::host::port_wiring(0);
    EXPECT_EQ(w.charset, Charset::Invalid);
    w = hw::host::parse_wiring(0, "stdio");
    w.charset = Charset::Invalid;
    EXPECT_EQ(hw::host::make_line(w), nullptr);
    if (saved)
        setenv("SCRAWLIX_CHARSET", keep.c_str(), 1);
    else
        unsetenv("SCRAWLIX_CHARSET");
}

// The door's end of a socket pair as a line of `setting` (socket:N or telnet:N) for a UTF-8
// caller, and the caller's end.
struct Utf8Line {
    int caller = -1;
    std::unique_ptr<hw::Line> line;
    Received got;
    explicit Utf8Line(const char* kind) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
        caller = sv[1];
        PortWiring w = hw::host::parse_wiring(0, (kind + std::to_string(sv[0])).c_str());
        w.charset = Charset::Utf8;
        line = hw::host::make_line(w);
        if (!line || !line->open(0, got.callback())) std::abort();
    }
    ~Utf8Line() {
        line->close(); // closes the door's end
        ::close(caller);
    }
    void caller_sends(const std::string& bytes) const {
        if (::send(caller, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size()))
            std::abort();
    }
    // What the caller has read once `want` bytes are there, or after a while.
    std::string caller_reads(size_t want) const {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(caller, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

TEST(Utf8Line, ARawLineTranslatesBothWays) {
    Utf8Line l("socket:");
    // A sequence split over two sends still goes whole.
    send(*l.line, "\x1b[0;3");
    send(*l.line, "4m\xdb\xb0 Ren\x82\xff\r\n");
    l.line->flush();
    const std::string want = "\x1b[0;34m\u2588\u2591 Ren\u00e9\u00a0\r\n";
    EXPECT_EQ(l.caller_reads(want.size()), want);

    // A character split across two reads, one the code page lacks, a malformed byte.
    l.caller_sends("a\xc3");
    std::this_thread::sleep_for(30ms);
    l.caller_sends("\xa9\u20ac\x80"
                   "b\r");
    EXPECT_EQ(l.got.wait_for(4), "a\x82"
                                 "b\r");
}

TEST(Utf8Line, UnderTelnetTheTranslationIsInsideTheProtocol) {
    Utf8Line l("telnet:");
    // No 255 comes from a glyph: the no-break space is U+00A0. A 255 of the door's is no
    // longer a byte that needs doubling.
    send(*l.line, "\xff"
                  "a\xff");
    l.line->flush();
    EXPECT_EQ(l.caller_reads(5), "\u00a0a\u00a0");

    // A telnet command inside a character is taken out before the character is read; a
    // doubled IAC is the byte 255, which is no UTF-8 and is dropped.
    l.caller_sends("\xc3" + IAC + "\xf1" + "\xa9" + "x" + IAC + IAC + "y" + IAC + "\xfd\x05");
    EXPECT_EQ(l.got.wait_for(3), "\x82xy");
    // The refusal goes out as telnet, after the door's next piece of output.
    send(*l.line, "\xb2");
    l.line->flush();
    EXPECT_EQ(l.caller_reads(6), "\u2593" + IAC + "\xfc\x05");
}

TEST(Utf8Line, ABufferIsCutOnlyBetweenWholeCharactersAndCommands) {
    const CharsetLineFilter raw(nullptr);
    const CharsetLineFilter telnet(std::make_unique<hw::host::TelnetLineFilter>());
    const std::string block = "\u2588"; // three bytes
    struct Case {
        const char* name;
        const CharsetLineFilter& filter;
        std::string bytes;
        size_t most, whole;
    } cases[] = {
        {"plain bytes", raw, "abcdef", 4, 4},
        {"all of a short buffer", raw, "a" + block, 4096, 4},
        {"a character across the cut", raw, "ab" + block + "c", 3, 2},
        {"a character just before the cut", raw, "ab" + block + "c", 5, 5},
        {"characters only", raw, block + block, 5, 3},
        {"a two-byte character", raw, "a\u00e9b", 2, 1},
        {"telnet: a refusal across the cut", telnet, "a" + IAC + "\xfc\x05" + block, 3, 1},
        {"telnet: a character after a refusal", telnet, IAC + "\xfc\x05" + block, 5, 3},
        {"telnet: the character whole", telnet, IAC + "\xfc\x05" + block + "x", 6, 6},
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(c.filter.whole_part(p, c.bytes.size(), c.most), c.whole) << c.name;
    }
}

} // namespace
