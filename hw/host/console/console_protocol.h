// What the door and scrawlix-console say to each other over the socket in the door directory.
// Pure: texts and bytes in, texts and bytes out; the sockets are the callers' business.
//
//   console -> door   one request line: "ATTACH" or "QUERY", ended by LF (a CR before it is
//                     dropped), at most MaxRequestLine bytes with its end.
//   door -> console   one answer line:
//                       "ATTACHED"                       frames follow, as terminal bytes
//                       "SESSION node minutes name"      the session, then the door closes
//                       "BUSY why" "REFUSED why" "BAD why"   then the door closes
//   Attached, the console sends its terminal's key bytes, and its size as the terminal report
//   ESC "[8;" rows ";" cols "t" whenever it changes, each report in one write (the first one
//   right after the request line); the door takes the reports out before the key decoder and
//   sends frames of the local screen. Either side ends it by closing; a door whose session
//   ends says why first, as its last bytes: the end notice ESC "_END " why ESC "\" (an
//   application program command, which a console that does not know it drops as it drops every
//   string), the reason at most MaxEndReasonBytes bytes with no control byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hw::host::console {

// The socket's name in the door directory.
inline constexpr char SocketName[] = "scrawlix-console.sock";

inline constexpr size_t MaxRequestLine = 64;
// The caller's name in an answer is cut to this many bytes.
inline constexpr size_t MaxNameBytes = 64;
// The tool's own key: Ctrl-], as telnet has it. It never reaches the door.
inline constexpr uint8_t DetachKey = 0x1d;

inline constexpr char AttachRequest[] = "ATTACH\n";
inline constexpr char QueryRequest[] = "QUERY\n";
inline constexpr char AttachedAnswer[] = "ATTACHED\n";

// What the door tells a query: the session record's node number, caller and minutes left.
struct SessionSummary {
    int node = 0;
    std::string name; // code page 437, as the drop file has it
    int minutes_left = 0;
    bool operator==(const SessionSummary&) const = default;
};

enum class Request { Attach, Query, Bad };
// One request line, without its LF.
Request parse_request(std::string_view line);

// The answer to a query. Bytes of the name below 32 and 127 become "?", and the name is cut to
// MaxNameBytes, so the line is always one line.
std::string session_line(const SessionSummary& s);
// "BUSY", "REFUSED" or "BAD" and the reason, with its line end.
std::string refusal_line(std::string_view word, std::string_view why);

// An answer line as the console reads it, without its LF.
struct Answer {
    enum Kind { Attached, Session, Busy, Refused, Bad, Unknown } kind = Unknown;
    std::string text;       // the reason of a refusal
    SessionSummary session; // of a Session answer
};
// A session answer whose fields do not read as numbers, a name with control bytes, and
// anything else not listed above is Unknown: the door on the other side is not trusted to send
// only what it should.
Answer parse_answer(std::string_view line);

// The end notice: why the session ended, in the door's words ("time expired", "lost carrier
// at the question"), cut to MaxEndReasonBytes, each control byte in it made "?".
inline constexpr size_t MaxEndReasonBytes = 200;
inline constexpr std::string_view NoticeWord = "END ";
std::string end_notice(std::string_view why);

// The terminal's size report: ESC "[8;" rows ";" cols "t".
std::string size_report(int rows, int cols);
// Sizes a report may give; anything outside is no size.
inline constexpr int MaxReportedSize = 9999;

// The bytes an attached console sends, with its size reports taken out: what is left are key
// bytes for the key decoder. A report split between reads is still taken whole; a report that
// is begun but not finished when the console has sent nothing more (flush) was no report, and
// its bytes are keys. At most 15 bytes are ever held back.
class ConsoleInput {
public:
    void feed(const uint8_t* bytes, size_t n, std::string& keys);
    // Nothing more has come for now: bytes held back as a possible report are keys after all.
    void flush(std::string& keys);
    // The size last reported; false while none has come.
    bool size(int& rows, int& cols) const;

private:
    std::string held_; // ESC and what followed it, while it can still be a size report
    int rows_ = 0, cols_ = 0;
    void byte(uint8_t b, std::string& keys);
};

// The frames as the console passes them to its terminal: printable ASCII, UTF-8 characters
// that show as glyphs (hw::shows_as_glyph: no control, no format character), and exactly the
// sequences the door's renderer writes: the cursor's position (ESC "[H", ESC "[" row ";" col "H"),
// colours (ESC "[" of at most four of 0, 5, 30-37, 40-47 and 90-97, ended by "m"), the clear screen
// ESC "[2J", the cursor shown or hidden (ESC "[?25h", ESC "[?25l") and its shape (ESC "[" digit "
// q"). Everything else (other controls, every other sequence such as a mode set, OSC and DCS
// strings, a sequence that grows too long, malformed UTF-8) is dropped, so a door of another user
// cannot make the sysop's terminal do more than show a screen. A sequence or character split
// between reads is passed on only once it is whole. The door's end notice is taken out on the way:
// session_ended() tells that one came, end_reason() what it said (bytes from outside, for
// visible()).
class FrameFilter {
public:
    void feed(const uint8_t* bytes, size_t n, std::string& out);
    bool session_ended() const { return ended_; }
    const std::string& end_reason() const { return end_reason_; }

private:
    enum class State { Ground, Esc, EscIntermediate, Csi, CsiTooLong, Utf8, Notice, Skip };
    State state_ = State::Ground;
    std::string held_;
    bool notice_too_long_ = false;
    bool ended_ = false;
    std::string end_reason_;
    int utf8_left_ = 0;
    void byte(uint8_t b, std::string& out);
};

// Whether ESC "[" `body` (its parameters and final byte) is one the renderer writes.
bool renderer_sequence(std::string_view body);

// What the console tool writes to its terminal when it lets go of it, before the restore bytes:
// every mode a terminal program may have set put back to a terminal's usual state (normal
// screen, no mouse reports, normal cursor keys, no reverse video, autowrap, replace mode, line
// feed as a line feed, the keyboard unlocked). The filter never lets a door set one of them;
// these are the second line of defence.
inline constexpr char ModeResetBytes[] =
    "\x1b[?1049l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l\x1b[?1l\x1b[?5l"
    "\x1b[?7h\x1b[4l\x1b[20l\x1b[2l";

// Text from outside (a directory's name, a door's reason, a caller's name) as the console tool
// prints it: UTF-8 characters that show as glyphs pass; every C0 control, DEL, C1 control
// (a raw byte or UTF-8 U+0080 to U+009F), format character (the bidirectional marks,
// overrides and isolates, the zero-width characters: hw::shows_as_glyph) and every byte that
// is no part of a whole UTF-8 character becomes one "?", so nothing from outside can work the
// sysop's terminal or turn the text around it.
std::string visible(std::string_view text);
inline constexpr char Placeholder = '?';

} // namespace hw::host::console
