#include "scrawlix/logline.h"

#include "scrawlix/gettime.h"

#include "hw/log.h"
#include "hw/sysop.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

namespace kit {

namespace {

Text outcome;
Text reason;
const char* stage = "at start-up";
Long chat_start = 0, shell_start = 0;

Text length_words(Long seconds) {
    return std::to_string(seconds) + " seconds (" + std::to_string(whole_minutes(seconds / 60.0)) +
           " minutes)";
}

Text with_outcome(const Text& words) {
    return outcome.empty() ? words : words + "; " + outcome;
}

} // namespace

const char* error_meaning(int number) {
    switch (number) {
    case 5:
        return "illegal function call";
    case 6:
        return "overflow";
    case 7:
        return "out of memory";
    case 14:
        return "out of string space";
    case 52:
        return "bad file name or number";
    case 53:
        return "file not found";
    case 54:
        return "bad file mode";
    case 55:
        return "file already open";
    case 57:
        return "device input/output error";
    case 61:
        return "disk full";
    case 62:
        return "input past end of file";
    case 64:
        return "bad file name";
    case 67:
        return "too many files";
    case 68:
        return "device unavailable";
    case 70:
        return "permission denied";
    case 71:
        return "disk not ready";
    case 72:
        return "disk-media error";
    case 75:
        return "path or file access error";
    case 76:
        return "path not found";
    default:
        return "";
    }
}

void log_event(const Text& words) {
    hw::log_line(words);
}

void log_warning(const Text& words) {
    hw::log_line(words, hw::Log::Warning);
}

void log_start() {
    hw::log_session(Session.NodeNumber, Session.UserName);
    Text line = "started: ";
    if (Session.LocalMode != 0) {
        line += "local session";
    } else {
        line += "COM" + std::to_string(Session.ComPort);
        if (!hw::line_note().empty()) line += " on " + hw::line_note();
        line += ", ";
        line += Session.DteRate == Session.BaudRate
                    ? std::to_string(Session.BaudRate) + " bps"
                    : "connected at " + std::to_string(Session.BaudRate) + " bps, port at " +
                          std::to_string(Session.DteRate) + " bps";
    }
    line += Session.GraphicsMode != 0 ? ", ANSI graphics" : ", no graphics";
    line += ", " + std::to_string(Session.MinutesLeft) + " minutes granted";
    if (Session.TimeAdjust != 0) line += ", " + std::to_string(Session.TimeAdjust) + " credited";
    stage = "at the start";
    log_event(line);
}

void log_startup_failure(const Text& words) {
    hw::log_line("ended at start-up: " + words, hw::Log::Error);
}

Text unreadable(const Text& dos_name) {
    try {
        hw::DosFile probe(dos_name, hw::DosFile::ReadOnly);
    } catch (const hw::DosError& e) {
        return e.detail;
    }
    return "cannot read " + hw::dos_shown_path(dos_name);
}

void log_no_line(bool opened) {
    hw::log_session(Session.NodeNumber, Session.UserName);
    Text port = "COM" + std::to_string(Session.ComPort);
    if (!hw::line_note().empty()) port += " on " + hw::line_note();
    if (opened)
        log_startup_failure("the caller's line " + port + " takes no rate of " +
                            std::to_string(Session.DteRate) + " bps");
    else
        log_startup_failure("cannot open the caller's line " + port);
}

void log_outcome(const Text& words) {
    outcome = words;
}

void log_reason(const Text& words) {
    reason = words;
}

void log_stage(const char* where) {
    stage = where;
}

void log_leave() {
    const Text why = with_outcome(reason.empty() ? Text("returned to the BBS") : reason);
    log_event("ended: " + why);
    hw::sysop_session_ending(why);
    stage = "while returning to the BBS";
}

void log_lost_carrier() {
    Text where = stage;
    if (Session.InChat != 0) where += ", in the sysop's chat";
    const Text why = with_outcome("lost carrier " + where);
    log_event("ended: " + why);
    hw::sysop_session_ending(why);
}

void log_error(int number, const Text& detail) {
    Text why = "error " + std::to_string(number);
    if (const Text meaning = error_meaning(number); !meaning.empty()) why += " (" + meaning + ")";
    if (!detail.empty()) why += ": " + detail;
    why = with_outcome(why);
    hw::log_line("ended: " + why, hw::Log::Error);
    hw::sysop_session_ending(why);
    stage = "while showing the error";
}

void log_chat(bool begins) {
    if (begins) {
        chat_start = GETTIME();
        log_event("the sysop's chat began");
    } else {
        log_event("the sysop's chat ended after " +
                  length_words(seconds_between(GETTIME(), chat_start)));
    }
}

void log_shell(bool begins) {
    if (begins) {
        shell_start = GETTIME();
        log_event("the sysop's shell began");
    } else {
        log_event("the sysop's shell ended after " +
                  length_words(seconds_between(GETTIME(), shell_start)));
    }
}

void logline_reset() {
    outcome.clear();
    reason.clear();
    stage = "at start-up";
    chat_start = shell_start = 0;
    hw::log_reset();
}

} // namespace kit
