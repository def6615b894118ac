// Text file display: a file of ANSI art or plain text shown to the caller and on the local
// console at once, paged by MORECHECK, read in records of 1024 bytes and sent in pieces cut at
// line feeds, so that memory stays at one block of the file, one record and one piece whatever
// the file's size.
#include "scrawlix/showfile.h"

#include "scrawlix/access.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/bios.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/localcon.h"
#include "scrawlix/machine/serial.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr size_t RecordSize = 1024;
constexpr int CtrlK = 11, CtrlX = 24;
const Text ClearScreen = "\x1b[2J";

// The file's records as they stood when it was opened. Counted in 64 bits: a wall past 32767
// records (32 MiB) is shown whole, however far it grows.
struct Records {
    int64_t count = 0;
    size_t last_size = RecordSize;
};

Records records_of(int64_t length) {
    Records r;
    r.count = length / int64_t(RecordSize);
    const auto rest = size_t(length % int64_t(RecordSize));
    if (rest > 0) {
        ++r.count;
        r.last_size = rest;
    }
    return r;
}

// The wall's bytes under its records. The file is read in blocks of up to ReadAhead bytes,
// never past the length it had when it was opened, and the records are served from the block;
// the first read takes one record only, so a short wall costs one read as before.
class RecordReader {
public:
    static constexpr size_t ReadAhead = 64 * 1024;
    RecordReader(hw::DosFile& file, int64_t length)
        : file_(file), length_(length), block_(std::make_unique_for_overwrite<char[]>(ReadAhead)) {}

    // Fills the buffer with up to `want` bytes of the record that starts at the file's
    // position. Fewer come back only when the file has been cut since it was opened (another
    // node's SCROLL); that is the file's end, not a failure, which the read itself raises.
    size_t read(char* buffer, size_t want) {
        size_t got = 0;
        while (got < want) {
            if (pos_ == len_ && !fill(want - got)) break;
            const size_t n = std::min(want - got, len_ - pos_);
            std::memcpy(buffer + got, block_.get() + pos_, n);
            pos_ += n;
            got += n;
        }
        return got;
    }

    // Back to the file's first record.
    void rewind() {
        file_.seek(0);
        offset_ = 0;
        pos_ = len_ = 0;
    }

private:
    hw::DosFile& file_;
    const int64_t length_; // as opened
    int64_t offset_ = 0;   // the file's position: just after the block's bytes
    std::unique_ptr<char[]> block_;
    size_t pos_ = 0, len_ = 0; // the block's bytes not served yet are [pos_, len_)
    bool first_ = true;

    bool fill(size_t need) {
        size_t size = need;
        if (!first_) {
            const int64_t left = std::max<int64_t>(length_ - offset_, 0);
            size = std::max(need, size_t(std::min<int64_t>(left, int64_t(ReadAhead))));
        }
        first_ = false;
        const size_t n = file_.read(block_.get(), std::min(size, ReadAhead));
        offset_ += int64_t(n);
        pos_ = 0;
        len_ = n;
        return n > 0;
    }
};

// Where the first clear screen in the piece begins at or after `from` (npos: none). The search
// goes by its 'J', which a wall holds far more rarely than the ESC every colour change begins
// with.
size_t find_clear(const Text& piece, size_t from) {
    const char* const p = piece.data();
    const size_t n = piece.size(), tail = ClearScreen.size() - 1;
    while (n >= ClearScreen.size() && from <= n - ClearScreen.size()) {
        const void* j = std::memchr(p + from + tail, 'J', n - from - tail);
        if (!j) break;
        const size_t at = size_t(static_cast<const char*>(j) - p) - tail;
        if (std::memcmp(p + at, ClearScreen.data(), tail) == 0) return at;
        from = at + 1;
    }
    return Text::npos;
}

// How many of the bytes at the end of `text` begin a clear screen (0 to 3): the rest of it may
// come with the next piece.
size_t clear_begun_at_end(const Text& text) {
    for (size_t k = std::min(text.size(), ClearScreen.size() - 1); k > 0; --k)
        if (text.compare(text.size() - k, k, ClearScreen, 0, k) == 0) return k;
    return 0;
}

// A piece as the caller receives it: every clear screen in it followed by the cursor's home,
// also one that a record's end cut in two (`begun`: how much of a clear the piece before ended
// with; what this piece ends with afterwards).
void write_to_caller(const Text& piece, size_t& begun) {
    // The clear begun before, carried on by this piece's first bytes.
    size_t k = begun, i = 0;
    while (k > 0 && k < ClearScreen.size() && i < piece.size() && piece[i] == ClearScreen[k])
        ++k, ++i;
    const bool carried_on = k == ClearScreen.size();
    const size_t from = carried_on ? i : 0;
    size_t at = find_clear(piece, from);
    if (!carried_on && at == Text::npos) {
        begun = k > 0 && i == piece.size() ? k : clear_begun_at_end(piece);
        COMWRITE(piece);
        return;
    }
    Text out = piece;
    if (carried_on) {
        out.insert(from, CallerHome);
        at = find_clear(out, from + CallerHome.size());
    }
    while (at != Text::npos) {
        out.insert(at + ClearScreen.size(), CallerHome);
        at = find_clear(out, at + ClearScreen.size() + CallerHome.size());
    }
    begun = clear_begun_at_end(out);
    COMWRITE(out);
}

// The first piece of a display decides how the whole display runs; it also gives where the
// local window is to be cleared (npos: nowhere).
size_t first_piece_rules(Text& piece) {
    const size_t clear_at = find_clear(piece, 0);
    if (piece[0] == '{') {
        piece[0] = '\0';
        Session.PagingEnabled = 0;
    } else if (piece[0] == '@') {
        piece[0] = '\0';
        Session.DisplayMode = 2;
    } else {
        Session.DisplayMode = 1;
    }
    return clear_at;
}

// Between two pieces at most one local key and one byte from the caller are taken. True when
// the last one taken was Ctrl-K or Ctrl-X. While output runs non-stop, any other key ends the
// look at once, before the caller's side is looked at.
bool abort_key_taken() {
    if (Session.DisplayMode == 2 || PEEKINPUT() == 0) return false;
    int key = 0;
    const auto aborts = [](int k) { return k == CtrlK || k == CtrlX; };
    if (KEYPEEK() != 0) {
        key = KEYREAD();
        if (Session.NonStop == 1 && !aborts(key)) return false;
    }
    if (Session.LocalMode == 0 && !COMEMPTY()) {
        key = COMGETCH();
        if (Session.NonStop == 1 && !aborts(key)) return false;
    }
    return aborts(key);
}

} // namespace

void SHOWFILE(const Text& name) {
    const Int local_mode = Session.LocalMode;
    Text chosen = name;
    if (Session.GraphicsMode == 1 && ACCESS(name + "G") == 0) chosen = name + "G";
    if (ACCESS(chosen) != 0) return;

    NEWLINE(1);
    CLOCKTICK();
    // Readers take no lock and ask for no exclusive access, so other nodes may show or append
    // to the same file meanwhile; whatever they add after this moment is not shown.
    hw::DosFile file(chosen, hw::DosFile::ReadOnly);
    const int64_t length = file.length();
    const Records records = records_of(length);
    RecordReader reader(file, length);

    ANSIOUT("\x1b[0;1;33m");
    Session.StopRequest = 0;
    Session.PagingEnabled = 1;
    Session.NonStop = 0;
    Session.LineCount = 0;
    CURSORSHAPE(0);

    char buffer[RecordSize];
    Text piece;
    piece.reserve(RecordSize);
    bool first_piece_seen = false;
    size_t clear_at = Text::npos;
    size_t clear_begun = 0; // of a clear screen cut by a record's end, sent to the caller

    bool ended = false;
    int64_t record = 1;
    while (!ended && record <= records.count && Session.StopRequest == 0) {
        const size_t want = record == records.count ? records.last_size : RecordSize;
        const size_t got = reader.read(buffer, want);
        const bool file_cut = got < want;
        bool redisplay = false;

        size_t pos = 0;
        while (pos < got) {
            const void* lf = std::memchr(buffer + pos, '\n', got - pos);
            const size_t end = lf ? size_t(static_cast<const char*>(lf) - buffer) + 1 : got;
            piece.assign(buffer + pos, end - pos);
            pos = end;

            if (!first_piece_seen) {
                first_piece_seen = true;
                clear_at = first_piece_rules(piece);
            }
            // The caller's terminal clears itself, and is homed right after every clear screen
            // it receives, here too: a VT-style terminal's clear leaves the cursor where it was.
            if (Session.LocalMode == 0) write_to_caller(piece, clear_begun);
            // Locally only the window is cleared (and homed), so the status bar on rows 24 and
            // 25 stays.
            if (clear_at != Text::npos) {
                piece.replace(clear_at, ClearScreen.size(), ClearScreen.size(), '\0');
                clear_at = Text::npos;
                CLEARWIN();
            }
            Session.LocalMode = 1;
            LOCALWRITE(piece);
            Session.LocalMode = local_mode;

            if (piece.back() == '\n') MORECHECK();
            if (Session.RedisplayRequest != 0) {
                Session.RedisplayRequest = 0;
                redisplay = true;
                break;
            }
            if (abort_key_taken()) {
                Session.LineCount = 0;
                NEWLINE(1);
                ended = true;
                break;
            }
            if (Session.StopRequest != 0) break;
        }

        if (redisplay) {
            reader.rewind();
            record = 1;
            clear_begun = 0; // a prompt went out after the piece before
        } else if (file_cut) {
            ended = true;
        } else {
            ++record;
        }
    }

    file.close();
    Session.PagingEnabled = 0;
    Session.StopRequest = 0;
    STATUS(ViewUserInfo);
    CURSORSHAPE(1);
    Session.DisplayMode = 0;
    Session.RedisplayRequest = 0;
    NEWLINE(1);
}
