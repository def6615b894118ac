// The chat loop runs in passes: a local burst, which takes the sysop's keys through GETKEY
// (so the hot keys work), then a caller burst of the bytes from the line. Each burst is
// bounded by what waited when it began, so neither side can hold the other off: a caller who
// never stops sending still lets the sysop's keys in, and the sysop's keys let the caller's
// bytes in. A pass that finds nothing waits for input; the loop never spins.
#include "scrawlix/dochat.h"

#include "scrawlix/gettime.h"
#include "scrawlix/logline.h"
#include "scrawlix/telvine.h"
#include "scrawlix/timcred.h"
#include "scrawlix/wrapword.h"

#include "hw/sysop.h"
#include "scrawlix/machine/serial.h"

namespace kit {
ChatState Chat;

void dochat_reset() {
    Chat = ChatState{};
}
} // namespace kit

namespace {

using kit::Chat;
using kit::ChatState;

constexpr int Esc = 27, CtrlX = 24, Bs = 8, Cr = 13, Del = 127;

bool is_chat_char(int k) {
    return (k >= 32 && k <= 255) || k == Bs || k == Cr;
}

bool is_end_key(int k) {
    return k == Esc || k == CtrlX;
}

size_t caller_bytes_waiting() {
    return Session.LocalMode == 0 ? hw::receive_ring().count() : 0;
}

// The sysop's keys while any wait. GETKEY serves the caller's bytes before a local key; here it
// serves at most those that waited when the burst began (shown in the sysop's colour), then the
// local keys come first. An ESC or Ctrl-X from either side stops the burst; true when it was
// the sysop's.
bool local_burst() {
    size_t caller_turns = caller_bytes_waiting();
    ANSIOUT("\x1b[0;1;32m");
    while (KEYPEEK() != 0) {
        // GETKEY serves the caller's byte exactly when one waits here: until GETKEY looks,
        // the ring can only gain bytes.
        const bool from_caller = caller_turns > 0 && caller_bytes_waiting() > 0;
        const int16_t k = from_caller ? GETKEY() : kit::getkey_local();
        if (from_caller) --caller_turns;
        if (is_end_key(k)) return !from_caller;
        if (is_chat_char(k)) CHATCHAR(k);
    }
    return false;
}

// The bytes that waited on the line when the burst began; later ones wait for the next pass.
// The caller's ESC and Ctrl-X are not shown and end nothing.
void caller_burst() {
    size_t n = caller_bytes_waiting();
    ANSIOUT("\x1b[0;1;37m");
    for (; n > 0; --n) {
        const int byte = COMGETCH();
        if (is_chat_char(byte)) CHATCHAR(byte);
    }
}

} // namespace

void DOCHAT() {
    Chat.saved_paging = Session.PagingEnabled;
    Chat.word.assign(ChatState::WordRoom, ' ');
    Session.InChat = 1;
    Chat.wrap_width = 76;
    Chat.column = 0;
    Chat.word_pos = 0;
    Chat.word_shown = false;
    Session.PagingEnabled = 0;
    TIMCRED(1);
    kit::log_chat(true);
    ANSIOUT("\x1b[0;1;36m");
    DISPLAY(Session.CrLf + Session.CrLf + "Hi, This is " + Session.SysopName + Session.CrLf, 1, 1);

    bool sysop_ended = false;
    while (!sysop_ended) {
        // Only the sysop's keyboard can end the chat. Once it has gone (the attached console
        // detached, the door's terminal hung up) no ESC can come, and the chat ends after this
        // pass as if it had: the caller is never left in a chat with nobody, where the time
        // limit waits.
        sysop_ended = !hw::sysop_keyboard_present();
        bool took = false;
        if (KEYPEEK() != 0) {
            took = true;
            sysop_ended = local_burst() || sysop_ended;
        }
        // Bytes the caller sent with the sysop's end key are still shown, then the chat ends.
        if (caller_bytes_waiting() > 0) {
            took = true;
            caller_burst();
        }
        if (!took && !sysop_ended) IDLEWAIT();
    }

    Session.InChat = 0;
    Session.LastKeyTime = GETTIME(); // the idle guard counts from the end of the chat
    TIMCRED(0);
    kit::log_chat(false);
    ANSIOUT("\x1b[0;1;33m");
    Session.PagingEnabled = Chat.saved_paging;
    Chat.word.assign(ChatState::WordRoom, ' ');
}

void CHATCHAR(int key) {
    ChatState& c = Chat;
    if (key == ' ') {
        if (c.column >= c.wrap_width) {
            // A blank at the full line ends the line instead.
            key = Cr;
            c.word_pos = 0;
            c.word_shown = false;
            c.column = 0;
        } else {
            c.word.assign(ChatState::WordRoom, ' ');
            c.word_pos = 1; // a new word starts after this blank
            c.word_shown = true;
        }
    }
    const bool erases = key == Bs || key == Del;
    if (key != ' ' && !erases && c.word_pos != 0) {
        if (c.word_pos <= ChatState::WordRoom) c.word[c.word_pos - 1] = static_cast<char>(key);
        ++c.word_pos;
    }
    if (erases) {
        if (c.column > 0) {
            ERASECHARS(1);
            --c.column;
            if (c.word_pos > 0) --c.word_pos;
        }
    } else if (c.column >= c.wrap_width) {
        if (c.word_pos == 0) {
            // No word is being collected (no blank on this line yet, or BS took it back):
            // the key moves alone.
            c.word[0] = static_cast<char>(key);
            c.word_pos = 2;
            c.word_shown = false;
        }
        WRAPWORD();
    } else {
        LOCALWRITE(Text(1, static_cast<char>(key)));
        ++c.column;
    }
    if (key == Cr) {
        LOCALWRITE("\n");
        c.column = 0;
        c.word_pos = 0;
        c.word_shown = false;
        MORECHECK();
    }
}
