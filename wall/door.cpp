// The wall door's main flow.
#include "wall/door.h"

#include "wall/append.h"
#include "wall/scroll.h"

#include "scrawlix/dropfile.h"
#include "scrawlix/initdoor.h"
#include "scrawlix/leave.h"
#include "scrawlix/logline.h"
#include "scrawlix/showfile.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/dos.h"

namespace wall {

// Line 10 (the caller's name, for the signature line) and line 20 (the graphics answer) of
// the door.sys in the current directory, read by the main flow itself.
Text CallerName;
Text GraphicsAnswer;

namespace {
const Text WallName = "SKRIBO.ASC";
constexpr size_t MarkLength = 70;
} // namespace

void reread_drop_file() {
    // Of the kind start-up read: the link setup makes leads to that same file.
    kit::reread_names(kit::DropFile.kind, "door.sys", CallerName, GraphicsAnswer);
}

namespace {

void banner() {
    const bool ansi = GraphicsAnswer == "GR";
    if (!ansi) CLEARSCR();
    NEWLINE(2);
    if (ansi) ANSIOUT("\x1b[0;34m");
    for (const std::string& row : logo_first_block()) DISPLAY(row, 0, 1);
    NEWLINE(2);
    for (const std::string& row : logo_second_block()) DISPLAY(row, 0, 1);
    NEWLINE(2);
    if (ansi) ANSIOUT("\x1b[0;1;37m");
    NEWLINE(2);
}

} // namespace

void main_flow() {
    READCNF("DOOR.CNF");
    INITDOOR();
    kit::ConfigFile.reset();
    reread_drop_file();
    kit::log_stage("in the banner");
    CLEARSCR();
    banner();
    PAUSE();

    kit::log_stage("showing the wall");
    CLEARSCR();
    SHOWFILE(WallName);
    PAUSE();

    kit::log_stage("at the question");
    CLEARSCR();
    DISPLAY(" Mark Scrawlix?! (Y/N)", 1, 1);
    Text answer(1, ' ');
    GETLINE(answer);
    if (answer == "Y" || answer == "y") {
        CLEARSCR();
        Session.KeepCase = 1; // the mark keeps the case it is typed in
        DISPLAY("Enter your mark!? max. 70 characters", 0, 1);
        Text mark(MarkLength, ' ');
        kit::log_stage("typing the mark");
        GETLINE(mark);
        // Only the mark keeps its case: the MORE prompts of the wall shown next take lower-case
        // answers again.
        Session.KeepCase = 0;
        kit::log_stage("running SCROLL, before the mark was stored");
        run_scroll();
        append_mark(WallName, mark, CallerName);
        kit::log_outcome("mark stored, " + std::to_string(mark.size()) + " characters");
        kit::log_stage("after the mark was stored");
        SHOWFILE(WallName); // the wall follows the typed line
    } else {
        kit::log_outcome("declined to leave a mark");
        kit::log_stage("after declining");
        CLEARSCR();
        SHOWFILE(WallName);
        DISPLAY(" Ok....later!?", 1, 1);
        NEWLINE(1);
    }
    PAUSE();
    LEAVE();
}

} // namespace wall
