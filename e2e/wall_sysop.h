// A sysop at the local console of one door, for the wall's end-to-end tests: knows the door's
// prompts by what stands at the cursor and answers each one once, as a person at the keyboard
// would. Several of them can be stepped in turn, so many doors run at the same time.
#pragma once

#include "door_dir.h"
#include "pty_session.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace e2e::wall {

inline const std::string PausePrompt = "Press [Any Key] To Continue";
inline const std::string MorePrompt = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay";
inline const std::string Question = "Mark Scrawlix?! (Y/N)";
inline const std::string MarkPrompt = "Enter your mark!? max. 70 characters";
inline const std::string Declined = " Ok....later!?";

// The sample SCROLL of the build, put in the door directory as tools/demo.sh lays it out.
inline void add_sample_scroll(const std::filesystem::path& door_dir) {
    const auto scroll = std::filesystem::path(SCRAWLIX_BINARY).parent_path() / "scroll";
    if (std::filesystem::exists(scroll))
        std::filesystem::copy_file(scroll, door_dir / "SCROLL",
                                   std::filesystem::copy_options::overwrite_existing);
}

enum class Prompt { None, Pause, More, Question, MarkEntry };

// The output window, rows 1 to 23: the status bar's clock changes while nothing else does.
inline std::string window_text(const PtySession& door) {
    std::string text;
    for (int row = 1; row <= 23; ++row) text += door.row_text(row);
    return text;
}

// The first row (1-23) of the output window that holds `text`, 0 when none does.
inline int window_row_of(const PtySession& door, std::string_view text) {
    for (int row = 1; row <= 23; ++row)
        if (door.row_text(row).find(text) != std::string::npos) return row;
    return 0;
}

// What the door waits for at the cursor. The pauses and MORE leave the cursor behind their
// prompt; the question and the mark are read on the line below theirs.
inline Prompt prompt_at_cursor(const PtySession& door) {
    const int row = door.cursor().first;
    const std::string here = door.row_text(row);
    const std::string above = row > 1 ? door.row_text(row - 1) : "";
    if (here.find(PausePrompt) != std::string::npos) return Prompt::Pause;
    if (here.find(MorePrompt) != std::string::npos) return Prompt::More;
    if (here.find(Question) != std::string::npos || above.find(Question) != std::string::npos)
        return Prompt::Question;
    if (here.find(MarkPrompt) != std::string::npos || above.find(MarkPrompt) != std::string::npos)
        return Prompt::MarkEntry;
    return Prompt::None;
}

class Sysop {
public:
    // `answer` goes to the question ("y\r" or "n\r"), `mark` (with its Enter) to the mark's
    // prompt; `more` to every MORE prompt.
    Sysop(PtySession& door, std::string answer, std::string mark = {}, std::string more = "C")
        : door_(door), answer_(std::move(answer)), mark_(std::move(mark)), more_(std::move(more)) {}

    // Texts to look for on every screen the door draws; seen() tells which were there.
    void watch(std::vector<std::string> texts) {
        watched_ = std::move(texts);
        seen_.assign(watched_.size(), false);
    }
    bool seen(std::string_view text) const {
        for (size_t i = 0; i < watched_.size(); ++i)
            if (watched_[i] == text) return seen_[i];
        return false;
    }

    // Takes what the door wrote (waiting at most about 20 ms for it) and notes watched texts.
    void pump() {
        door_.pump_for(std::chrono::milliseconds(1));
        for (size_t i = 0; i < watched_.size(); ++i)
            if (!seen_[i] && door_.screen_contains(watched_[i])) seen_[i] = true;
    }

    // The prompt the door waits at and that is not answered yet. An answered pause or MORE
    // counts again only once the window has changed, since a new one can stand on the same
    // row; the question and the mark come once in a run.
    Prompt waiting() const {
        const Prompt p = prompt_at_cursor(door_);
        if (p == Prompt::None) return p;
        if (p == Prompt::Question && answered_question_) return Prompt::None;
        if (p == Prompt::MarkEntry && answered_mark_) return Prompt::None;
        if (p == last_answered_ && window_text(door_) == window_at_answer_) return Prompt::None;
        return p;
    }

    // Answers the prompt waiting() gives, with `keys` when given; false when there is none.
    bool answer(std::string_view keys = {}) {
        const Prompt p = waiting();
        if (p == Prompt::None) return false;
        if (keys.empty()) {
            keys = p == Prompt::Pause      ? std::string_view(" ")
                   : p == Prompt::More     ? std::string_view(more_)
                   : p == Prompt::Question ? std::string_view(answer_)
                                           : std::string_view(mark_);
        }
        door_.send(keys);
        answered_question_ = answered_question_ || p == Prompt::Question;
        answered_mark_ = answered_mark_ || p == Prompt::MarkEntry;
        last_answered_ = p;
        window_at_answer_ = window_text(door_);
        ++answers_[int(p)];
        return true;
    }

    // One look at the door: takes its output and answers what waits. False once it has ended.
    bool step() {
        if (door_.exited()) return false;
        pump();
        if (waiting() != Prompt::None) answer();
        return true;
    }

    // Pumps and answers until the door waits at `until` (not answered), or it ends, or the
    // time is up. True when it waits there.
    bool run_until(Prompt until, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && !door_.exited()) {
            pump();
            const Prompt p = waiting();
            if (p == until && p != Prompt::None) return true;
            if (p != Prompt::None) answer();
        }
        return false;
    }

    // Answers everything to the door's end; its exit code (-1 when it still runs).
    int run_to_exit(std::chrono::milliseconds limit) {
        run_until(Prompt::None, limit);
        const int code = door_.wait_exit(std::chrono::seconds(5));
        pump();
        return code;
    }

    int answers(Prompt p) const { return answers_[int(p)]; }
    PtySession& door() { return door_; }

private:
    PtySession& door_;
    std::string answer_, mark_, more_;
    std::vector<std::string> watched_;
    std::vector<bool> seen_;
    bool answered_question_ = false, answered_mark_ = false;
    Prompt last_answered_ = Prompt::None;
    std::string window_at_answer_;
    int answers_[5] = {};
};

} // namespace e2e::wall
