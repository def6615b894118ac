// What the door sends a remote caller at its prompts, byte for byte, and a caller who answers
// each one once it has come: the shared steps of the remote end-to-end tests.
#pragma once

#include "caller.h"

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

namespace e2e::remote {

using namespace std::chrono_literals;

// A clear screen as the caller receives it: the clear, then the cursor home.
inline const std::string ClearScreen = "\x1b[2J\x1b[H";
inline const std::string Pause = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
inline const std::string More = "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN"
                                "\x1b[33m]o, [\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]"
                                "edisplay\x1b[0m ";
// The question's line, its line end, the bell to the caller, then the colour of what is typed.
inline const std::string Question = " Mark Scrawlix?! (Y/N)\r\n\a\x1b[0;1;37m";
inline const std::string MarkPrompt = "Enter your mark!? max. 70 characters\r\n\x1b[0;1;37m";
inline const std::string Later = " Ok....later!?\r\n\a\r\n";
inline const std::string Goodbye = "\x1b[0;1;33m\r\n\r\nReturning to Scrawlix Demo BBS.\r\n";

// Which of `choices` stands first in `got` at or after `at`: its index, with `at` moved past
// it; -1 when none does yet.
inline int take_first_of(std::string_view got, std::initializer_list<std::string_view> choices,
                         size_t& at) {
    size_t best = std::string_view::npos;
    int index = -1, i = 0;
    for (std::string_view choice : choices) {
        const size_t found = got.find(choice, at);
        if (found < best) best = found, index = i;
        ++i;
    }
    if (index >= 0) at = best + std::data(choices)[index].size();
    return index;
}

// The caller's side of the dialogue: waits for what the door sends next, in order, and
// answers it.
class Dialogue {
public:
    explicit Dialogue(RemoteSession& session) : session_(session) {}
    // Waits for `bytes` after everything expected so far; false at the timeout.
    bool expect(std::string_view bytes, std::chrono::milliseconds timeout = 15s) {
        if (!session_.wait_for_bytes(bytes, timeout, at_)) return false;
        at_ = session_.caller().received().find(bytes, at_) + bytes.size();
        return true;
    }
    // Waits for whichever of `choices` comes first after everything expected so far: its
    // index, -1 at the timeout.
    int expect_one_of(std::initializer_list<std::string_view> choices,
                      std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const int index = take_first_of(session_.caller().received(), choices, at_);
            if (index >= 0) return index;
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            session_.pump_for(5ms);
        }
    }
    void say(std::string_view keys) { session_.caller().send(keys); }
    // Where the dialogue stands in what the caller has received.
    size_t at() const { return at_; }

private:
    RemoteSession& session_;
    size_t at_ = 0;
};

// Answers every prompt as a caller who leaves no mark (`no` to the question), until the goodbye
// line: false when some prompt never came. For a Dialogue and a headless door's DoorCaller.
template <class Side>
bool decline_to_the_end(Side& caller, std::string_view no = "N\r") {
    for (;;) {
        switch (caller.expect_one_of({Pause, More, Question, Goodbye})) {
        case 0:
            caller.say(" ");
            break;
        case 1:
            caller.say("C");
            break;
        case 2:
            caller.say(no);
            break;
        case 3:
            return true;
        default:
            return false;
        }
    }
}

} // namespace e2e::remote
