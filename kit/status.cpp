// The sysop status line: rows 24 and 25 of the local screen, never sent to the caller.
//
// A field longer than the room the layout gives it is written whole: the rest of the row moves
// right, and whatever then passes column 80 is dropped by WRITEAT.
#include "scrawlix/status.h"

#include "scrawlix/gettime.h"

#include "hw/sysop.h"
#include "scrawlix/machine/localcon.h"

#include <string>

namespace {

// The view on the rows now, and whether the keys view was drawn with the shell possible.
int shown_view = -1;
bool keys_drawn_with_shell = true;

constexpr uint8_t StatusAttr = 0x70; // black on light grey
constexpr int16_t Row24 = 0x1700;    // packed cursor: row 24, column 1
constexpr int16_t Row25 = 0x1800;

Text pad_right(const Text& text, size_t width) {
    return text.size() >= width ? text : text + Text(width - text.size(), ' ');
}

Text pad_left(const Text& text, size_t width) {
    return text.size() >= width ? text : Text(width - text.size(), ' ') + text;
}

Text bare(long value) {
    return std::to_string(value);
}

// A blank where a minus sign would stand.
Text signed_number(long value) {
    Text digits = std::to_string(value);
    if (value >= 0) digits.insert(digits.begin(), ' ');
    return digits;
}

void user_info(const Text& now) {
    WRITEAT(pad_left(bare(Session.NodeNumber), 2) + " (" +
            pad_left(Session.LocalMode != 0 ? Text("Local") : bare(Session.BaudRate), 5) + ") " +
            pad_right(Session.UserName, 30) + Text(26, ' ') + pad_right(Session.StartTimeText, 5) +
            "  " + now);
    SETCURSOR(Row25);
    WRITEAT(" " + Session.LastCallDate + "  TO =" + signed_number(Session.TimesOn) + "    Level =" +
            signed_number(Session.SecurityLevel) + "    U =" + signed_number(Session.Uploads) +
            "    D =" + signed_number(Session.Downloads) + "      [End]=Keys");
}

void keys_help() {
    WRITEAT("            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat");
    // Where the shell cannot run (a console attached from elsewhere) the row says so in the
    // columns it leaves free, ending at column 80.
    keys_drawn_with_shell = hw::sysop_shell_possible();
    if (!keys_drawn_with_shell) WRITEAT(" (F5 off)");
    SETCURSOR(Row25);
    WRITEAT("          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time");
}

void caller_details() {
    WRITEAT(" " + pad_right(Session.CallingFrom, 29) + "   Home : " + Session.HomePhone +
            "   Bus : " + Session.BusinessPhone);
    SETCURSOR(Row25);
    WRITEAT(" Pwrd : " + pad_right(Text(Session.Password.size(), '*'), 12) +
            "     Subscription : " + Session.ExpirationDate +
            "       Page :" + signed_number(Session.PageLength));
}

} // namespace

void STATUS(int view) {
    const Text now = kit::hhmm_now();
    const int16_t saved = GETCURSOR();
    hw::bios_scroll_up(23, 0, 24, 79, 0, StatusAttr);
    SETCURSOR(Row24);
    shown_view = view;
    // Any other view number leaves both rows blank and UserInfoShown as it was.
    switch (view) {
    case ViewUserInfo:
        user_info(now);
        Session.UserInfoShown = 1;
        break;
    case ViewKeysHelp:
        keys_help();
        Session.UserInfoShown = 0;
        break;
    case ViewCaller:
        caller_details();
        Session.UserInfoShown = 0;
        break;
    default:
        break;
    }
    SETCURSOR(saved);
}

void kit::status_follow_console() {
    if (shown_view == ViewKeysHelp && hw::sysop_shell_possible() != keys_drawn_with_shell)
        STATUS(ViewKeysHelp);
}

void kit::status_reset() {
    shown_view = -1;
    keys_drawn_with_shell = true;
}
