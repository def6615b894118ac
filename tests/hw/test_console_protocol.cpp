// What the door and scrawlix-console say over the console socket, byte by byte: the request and
// answer lines, the size reports taken out of an attached console's keys, and the filter that
// lets only a screen's bytes through to the sysop's terminal.
#include "hw/host/console/console_protocol.h"

#include "hw/host/frame.h"
#include "hw/host/host_display.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

namespace hw::host::console {
void PrintTo(const SessionSummary& s, std::ostream* os) {
    *os << "{" << s.node << ", \"" << s.name << "\", " << s.minutes_left << "}";
}
} // namespace hw::host::console

namespace {

namespace console = hw::host::console;
using console::Answer;

// Hands the bytes to `feed` all at once, or one at a time when `split`.
template <typename Feed>
void hand_over(const std::string& bytes, bool split, Feed feed) {
    if (!split) return feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        feed(&b, 1);
    }
}

std::string through_input(console::ConsoleInput& in, const std::string& bytes, bool split) {
    std::string keys;
    hand_over(bytes, split, [&](const uint8_t* p, size_t n) { in.feed(p, n, keys); });
    in.flush(keys);
    return keys;
}

std::string through_filter(const std::string& bytes, bool split) {
    console::FrameFilter f;
    std::string out;
    hand_over(bytes, split, [&](const uint8_t* p, size_t n) { f.feed(p, n, out); });
    return out;
}

TEST(ConsoleProtocol, RequestLines) {
    const struct {
        std::string line;
        console::Request is;
    } cases[] = {
        {"ATTACH", console::Request::Attach}, {"ATTACH\r", console::Request::Attach},
        {"QUERY", console::Request::Query},   {"QUERY\r", console::Request::Query},
        {"attach", console::Request::Bad},    {"ATTACH ", console::Request::Bad},
        {"ATTACHED", console::Request::Bad},  {"", console::Request::Bad},
        {"\r", console::Request::Bad},        {std::string("ATTACH\0", 7), console::Request::Bad},
    };
    for (const auto& c : cases) EXPECT_EQ(console::parse_request(c.line), c.is) << c.line;
}

TEST(ConsoleProtocol, SessionLineIsOneLineWhateverTheName) {
    EXPECT_EQ(console::session_line({1, "DEMO CALLER", 60}), "SESSION 1 60 DEMO CALLER\n");
    EXPECT_EQ(console::session_line({12, "", -3}), "SESSION 12 -3 \n");
    EXPECT_EQ(console::session_line({0, "A\x1b[2J\nB\x7f\xe9", 5}), "SESSION 0 5 A?[2J?B?\xe9\n");
    const std::string long_name(200, 'x');
    EXPECT_EQ(console::session_line({3, long_name, 1}),
              "SESSION 3 1 " + std::string(console::MaxNameBytes, 'x') + "\n");
}

TEST(ConsoleProtocol, AnswersAsTheConsoleReadsThem) {
    const struct {
        std::string line;
        Answer::Kind kind;
        std::string text;
        console::SessionSummary session;
    } cases[] = {
        {"ATTACHED", Answer::Attached, "", {}},
        {"ATTACHED\r", Answer::Attached, "", {}},
        {"ATTACHED now", Answer::Unknown, "", {}},
        {"BUSY the session is in use", Answer::Busy, "the session is in use", {}},
        {"REFUSED not you", Answer::Refused, "not you", {}},
        {"BAD expected ATTACH or QUERY", Answer::Bad, "expected ATTACH or QUERY", {}},
        {"SESSION 7 42 JANE DOE", Answer::Session, "", {7, "JANE DOE", 42}},
        {"SESSION 7 -2 \xe9l\xe8ve", Answer::Session, "", {7, "\xe9l\xe8ve", -2}},
        {"SESSION 7 42 ", Answer::Session, "", {7, "", 42}},
        {"SESSION 7 42", Answer::Session, "", {7, "", 42}},
        {"SESSION 7", Answer::Unknown, "", {}},
        {"SESSION x 42 JANE", Answer::Unknown, "", {}},
        {"SESSION 7 4x2 JANE", Answer::Unknown, "", {}},
        {"SESSION 99999999999 1 JANE", Answer::Unknown, "", {}},
        {"SESSION 7 42 JANE\x1b]0;owned\x07", Answer::Unknown, "", {}},
        {"SESSION 7 42 " + std::string(console::MaxNameBytes + 1, 'x'), Answer::Unknown, "", {}},
        {"BUSY \x1b[2J", Answer::Unknown, "", {}},
        {"HELLO", Answer::Unknown, "", {}},
        {"", Answer::Unknown, "", {}},
    };
    for (const auto& c : cases) {
        const Answer a = console::parse_answer(c.line);
        EXPECT_EQ(a.kind, c.kind) << c.line;
        EXPECT_EQ(a.text, c.text) << c.line;
        EXPECT_EQ(a.session, c.session) << c.line;
    }
    // What the door sends reads back as it was meant.
    const console::SessionSummary s{12, "Caller Of Node 12", 55};
    std::string line = console::session_line(s);
    line.pop_back();
    EXPECT_EQ(console::parse_answer(line).session, s);
    std::string refusal = console::refusal_line("REFUSED", "a\nb");
    EXPECT_EQ(refusal, "REFUSED a b\n");
}

TEST(ConsoleInput, SizeReportsAreTakenOutOfTheKeys) {
    const struct {
        const char* what;
        std::string bytes;
        std::string keys;
        int rows, cols; // 0: no size reported
    } cases[] = {
        {"keys alone", "abc\r", "abc\r", 0, 0},
        {"a report", "\x1b[8;25;80t", "", 25, 80},
        {"a report between keys", "a\x1b[8;30;100tb", "ab", 30, 100},
        {"the later report counts", "\x1b[8;25;80t\x1b[8;40;132t", "", 40, 132},
        {"F8", "\x1b[19~", "\x1b[19~", 0, 0},
        {"rxvt's End", "\x1b[8~", "\x1b[8~", 0, 0},
        {"a key with a modifier", "\x1b[8;5~", "\x1b[8;5~", 0, 0},
        {"one number only", "\x1b[8;25t", "\x1b[8;25t", 0, 0},
        {"no number", "\x1b[8;;80t", "\x1b[8;;80t", 0, 0},
        // Sizes out of range are reports all the same, and change nothing: a pseudo-terminal
        // may say 65535 rows. Numbers longer than any size are no report.
        {"the largest size", "\x1b[8;9999;9999t", "", 9999, 9999},
        {"65535 rows", "\x1b[8;65535;80t", "", 0, 0},
        {"65535 columns", "\x1b[8;25;65535t", "", 0, 0},
        {"a size out of range after one in range", "\x1b[8;25;80t\x1b[8;10000;80t", "", 25, 80},
        {"six digits", "\x1b[8;123456;80t", "\x1b[8;123456;80t", 0, 0},
        {"six digits of columns", "\x1b[8;25;123456t", "\x1b[8;25;123456t", 0, 0},
        {"a size of nothing", "\x1b[8;0;80t", "", 0, 0},
        {"a lone ESC", "\x1b", "\x1b", 0, 0},
        {"ESC then a report", "\x1b\x1b[8;25;80t", "\x1b", 25, 80},
        {"a report cut short by a key", "\x1b[8;25;8a", "\x1b[8;25;8a", 0, 0},
        {"a report begun at the end", "x\x1b[8;2", "x\x1b[8;2", 0, 0},
    };
    for (bool split : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (split ? ", a byte at a time" : ""));
            console::ConsoleInput in;
            EXPECT_EQ(through_input(in, c.bytes, split), c.keys);
            int rows = 0, cols = 0;
            EXPECT_EQ(in.size(rows, cols), c.rows != 0);
            EXPECT_EQ(rows, c.rows);
            EXPECT_EQ(cols, c.cols);
        }
    }
}

TEST(ConsoleInput, AReportSplitBetweenReadsIsStillOne) {
    console::ConsoleInput in;
    std::string keys;
    const std::string first = "k\x1b[8;2", second = "4;81tz";
    in.feed(reinterpret_cast<const uint8_t*>(first.data()), first.size(), keys);
    EXPECT_EQ(keys, "k");
    in.feed(reinterpret_cast<const uint8_t*>(second.data()), second.size(), keys);
    EXPECT_EQ(keys, "kz");
    int rows = 0, cols = 0;
    ASSERT_TRUE(in.size(rows, cols));
    EXPECT_EQ(rows, 24);
    EXPECT_EQ(cols, 81);
}

TEST(FrameFilter, TheRenderersBytesPassUnchanged) {
    hw::ScreenModel model;
    for (int r = 0; r < hw::ScreenRows; ++r)
        for (int c = 0; c < hw::ScreenCols; ++c)
            model.cells[r][c] = {static_cast<uint8_t>(r * 80 + c), static_cast<uint8_t>(r * 7 + c)};
    model.set_cursor(10, 20);
    const hw::Frame whole = hw::capture_frame(model);
    model.cells[3][4] = {'x', 0x1e};
    model.cursor_shape = hw::CursorHidden;
    const hw::Frame next = hw::capture_frame(model);
    const std::vector<std::string> outputs = {
        "\x1b[0m\x1b[2J\x1b[4 q" + hw::diff_frames(nullptr, whole),
        hw::diff_frames(&whole, next),
        hw::HostDisplay::too_small_notice(20, 70),
    };
    for (const std::string& bytes : outputs)
        for (bool split : {false, true}) EXPECT_EQ(through_filter(bytes, split), bytes);
}

TEST(FrameFilter, AnythingElseIsDropped) {
    const struct {
        const char* what;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"a title",
         "a\x1b]0;owned\x07"
         "b",
         "ab"},
        {"the clipboard, ended by ST", "a\x1b]52;c;aGk=\x1b\\b", "ab"},
        {"a device control string", "a\x1bP+q544e\x1b\\b", "ab"},
        {"a status query", "a\x1b[6nb", "ab"},
        {"a window report", "a\x1b[21tb", "ab"},
        {"a sequence with intermediates", "a\x1b[1$pb", "ab"},
        {"two blanks", "a\x1b[4  qb", "ab"},
        {"too long", "a\x1b[" + std::string(40, '1') + "mb", "ab"},
        {"controls",
         "a\x07\x08\r\n\x0e\x0f\x7f"
         "b",
         "ab"},
        {"a charset switch", "a\x1b(0b", "ab"},
        {"a raw C1 CSI",
         "a\x9b"
         "6nb",
         "a6nb"},
        {"a C1 CSI in UTF-8",
         "a\xc2\x9b"
         "6nb",
         "a6nb"},
        {"an overlong slash", "a\xc0\xafz", "az"},
        {"a surrogate", "a\xed\xa0\x80z", "az"},
        {"a character cut short", "a\xe2\x96z", "az"},
        // A byte that cannot go on a sequence ends it, dropped, and then counts on its own:
        // never passed as it is.
        {"a control inside a sequence", "a\x1b[1\n2mb", "a2mb"},
        {"ESC inside a sequence", "a\x1b[1\x1b[0mb", "a\x1b[0mb"},
        {"a raw C1 CSI inside a sequence",
         "a\x1b[1\x9b"
         "6nb",
         "a6nb"},
        {"DEL inside a sequence",
         "a\x1b[1\x7f"
         "mb",
         "amb"},
        {"a character inside a sequence", "a\x1b[1\xc3\xa9mb", "a\xc3\xa9mb"},
        {"a raw C1 CSI inside a charset switch",
         "a\x1b(\x9b"
         "6nb",
         "a6nb"},
        {"a control inside a charset switch",
         "a\x1b(\x0e"
         "0b",
         "a0b"},
        {"a raw C1 CSI after ESC",
         "a\x1b\x9b"
         "6nb",
         "a6nb"},
        {"a raw C1 CSI inside a long sequence",
         "a\x1b[" + std::string(40, '1') +
             "\x9b"
             "6nb",
         "a6nb"},
        {"a format character",
         "a\xe2\x80\xae\xe2\x81\xa6\xc2\xad\xef\xbb\xbf"
         "b",
         "ab"},
        {"an end notice is no screen", "a\x1b_END time expired\x1b\\b", "ab"},
        {"another program command",
         "a\x1b_owned\x07"
         "b",
         "ab"},
        {"what may pass", "\x1b[?25l\x1b[12;1H\x1b[0;1H\x1b[0;97;44;5m\x1b[0 q\xe2\x96\x88\xc3\xa9",
         "\x1b[?25l\x1b[12;1H\x1b[0;1H\x1b[0;97;44;5m\x1b[0 q\xe2\x96\x88\xc3\xa9"},
        // Modes a terminal keeps after the tool has gone: none reaches it.
        {"the alternate screen", "a\x1b[?1049hb", "ab"},
        {"mouse reports", "a\x1b[?1000h\x1b[?1006h\x1b[?1003hb", "ab"},
        {"insert mode", "a\x1b[4hb", "ab"},
        {"line feed as new line", "a\x1b[20hb", "ab"},
        {"no autowrap", "a\x1b[?7lb", "ab"},
        {"application cursor keys", "a\x1b[?1hb", "ab"},
        {"the keyboard locked", "a\x1b[2hb", "ab"},
        {"reverse video", "a\x1b[?5hb", "ab"},
        {"the cursor hidden another way", "a\x1b[?25;1000lb", "ab"},
        {"a colour with a minus sign", "a\x1b[-0mb", "ab"},
        {"a place with minus signs", "a\x1b[-1;-1Hb", "ab"},
        // Sequences of the renderer's kinds, in forms it never writes.
        {"erase to the end of the line", "a\x1b[Kb", "ab"},
        {"erase above", "a\x1b[1Jb", "ab"},
        {"a position of three numbers", "a\x1b[1;2;3Hb", "ab"},
        {"a position of one number", "a\x1b[5Hb", "ab"},
        {"an empty parameter", "a\x1b[;5Hb", "ab"},
        {"an attribute it never sets", "a\x1b[0;8mb", "ab"},
        {"a 256-colour attribute", "a\x1b[38;5;196mb", "ab"},
        {"five colours", "a\x1b[0;31;41;5;5mb", "ab"},
        {"a cursor shape out of range", "a\x1b[7 qb", "ab"},
    };
    for (bool split : {false, true})
        for (const auto& c : cases)
            EXPECT_EQ(through_filter(c.bytes, split), c.shown)
                << c.what << (split ? ", a byte at a time" : "");
}

// However long a door makes a sequence, the filter keeps no more of it than the longest one the
// renderer writes.
TEST(FrameFilter, ASequenceThatNeverEndsCostsNoMemory) {
    console::FrameFilter f;
    std::string out;
    const std::string digits(1 << 20, '1');
    const auto in_use = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    f.feed(reinterpret_cast<const uint8_t*>("\x1b["), 2, out);
    const size_t before = in_use();
    for (int i = 0; i < 64; ++i)
        f.feed(reinterpret_cast<const uint8_t*>(digits.data()), digits.size(), out);
    const size_t after = in_use();
    EXPECT_LT(after, before + (1 << 20)) << "the filter kept the sequence";
    f.feed(reinterpret_cast<const uint8_t*>("mok"), 3, out);
    EXPECT_EQ(out, "ok");
}

TEST(FrameFilter, TheDoorsEndNoticeIsTakenOut) {
    const std::string longest(console::MaxEndReasonBytes, 'x');
    const struct {
        const char* what;
        std::string bytes;
        std::string shown;
        bool ended;
        std::string reason;
    } cases[] = {
        {"after the last frame", "\x1b[Hbye" + console::end_notice("time expired"), "\x1b[Hbye",
         true, "time expired"},
        {"with frames after it", console::end_notice("lost carrier") + "\x1b[2J", "\x1b[2J", true,
         "lost carrier"},
        {"ended by BEL", "\x1b_END lost carrier\x07", "", true, "lost carrier"},
        {"controls in the reason", console::end_notice("a\x1b]0;x\x07\nb\x7f"), "", true,
         "a?]0;x??b?"},
        {"a reason cut to its bound", console::end_notice(longest + "yyy"), "", true, longest},
        {"the longest notice", "\x1b_END " + longest + "\x1b\\", "", true, longest},
        {"a notice too long is none", "\x1b_END " + longest + "y\x1b\\ok", "ok", false, ""},
        {"another command", "\x1b_ENDED\x1b\\", "", false, ""},
        {"a notice never finished", "\x1b_END time", "", false, ""},
    };
    for (bool split : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (split ? ", a byte at a time" : ""));
            console::FrameFilter f;
            std::string out;
            hand_over(c.bytes, split, [&](const uint8_t* p, size_t n) { f.feed(p, n, out); });
            EXPECT_EQ(out, c.shown);
            EXPECT_EQ(f.session_ended(), c.ended);
            EXPECT_EQ(f.end_reason(), c.reason);
        }
}

TEST(Visible, OutsideTextCannotWorkTheTerminal) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "node1 Ada Quill", "node1 Ada Quill"},
        {"UTF-8 that is no control", "caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x98\x80"},
        {"a title, a clear screen and red", "\x1b]0;owned\x07\x1b[2J\x1b[31m",
         "?]0;owned??[2J?[31m"},
        {"C0 controls and DEL", std::string("a\0b\tc\rd\ne\x7f", 10), "a?b?c?d?e?"},
        {"raw C1 controls",
         "a\x9b"
         "2Jb\x9d"
         "0;x\x9c",
         "a?2Jb?0;x?"},
        {"C1 controls in UTF-8",
         "a\xc2\x9b"
         "2Jb\xc2\x9d"
         "0;x\xc2\x9c\xc2\x80",
         "a?2Jb?0;x??"},
        {"the first character past C1", "\xc2\xa0", "\xc2\xa0"},
        // Format characters show nothing and turn or hide what is around them.
        {"bidirectional marks, embeddings, overrides and isolates",
         "a\u200eb\u200fc\u202ad\u202be\u202cf\u202dg\u202eh\u2066i\u2067j\u2068k\u2069l\u061cm",
         "a?b?c?d?e?f?g?h?i?j?k?l?m"},
        {"other format characters", "\u00ad\u200b\u2060\ufeff\U000e0041\U0001d173\u0600",
         "???????"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a?b?c"},
        {"characters beside them", "\u061b\u2010\u2030\u206a\u2070\ufffc",
         "\u061b\u2010\u2030?\u2070\ufffc"},
        {"bytes that are no UTF-8", "a\xff\xc0\xafz\xe2\x96", "a???z??"},
        {"a surrogate", "\xed\xa0\x80", "???"},
    };
    for (const auto& c : cases) EXPECT_EQ(console::visible(c.text), c.shown) << c.what;
}

} // namespace
