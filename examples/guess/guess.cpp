// guess: a number-guessing door on the Scrawlix door kit. The caller reads the bulletin, paged,
// then has seven tries at a number from 1 to 100, told "Higher" or "Lower" after each, and may
// play again with one key. The sysop's hot keys (F5 shell, F8 out, F10 chat, the arrows for
// minutes), the time limit and the idle guard work at every prompt: the kit's key input runs
// them. Build against an installed kit:
//   c++ -std=c++20 guess.cpp $(pkg-config --cflags --libs scrawlix-kit) -o guess
#include <scrawlix/kit.h>

#include <string>

namespace {

constexpr int Tries = 7;

// One key from the caller (or the sysop's keyboard), waited for as the kit's own prompts wait:
// the idle guard and the time limit run meanwhile, the sysop's hot keys are acted on.
int wait_key() {
    Session.LastKeyTime = GETTIME();
    for (;;) {
        const int16_t key = GETKEY();
        if (key > 0 && key < 256) return key;
        if (key == KeyNone) {
            IDLECHECK();
            IDLEWAIT();
        }
    }
}

// One round: true when the caller found the number.
bool play_round(int secret) {
    for (int tries = 1; tries <= Tries; ++tries) {
        DISPLAY("Guess " + std::to_string(tries) + " of " + std::to_string(Tries) +
                    ", a number from 1 to 100: ",
                0, 0);
        Text answer(3, ' '); // its length is the most the caller may type
        GETLINE(answer);
        const int guess = kit::read_number(answer, 0, 999);
        if (guess == secret) {
            ANSIOUT("\x1b[0;1;32m");
            DISPLAY("Right, it was " + std::to_string(secret) + "!", 1, 1);
            ANSIOUT("\x1b[0;1;33m");
            return true;
        }
        DISPLAY(guess < secret ? "Higher." : "Lower.", 0, 1);
    }
    DISPLAY("Out of tries: it was " + std::to_string(secret) + ".", 0, 1);
    return false;
}

void door() {
    READCNF("DOOR.CNF");
    INITDOOR(); // the drop file read, the caller's line opened, the status bar drawn
    kit::ConfigFile.reset();
    kit::log_stage("reading the bulletin");
    SHOWFILE("BULLETIN.TXT"); // paged with the caller's page length: MORE (Y/N/C/R)
    PAUSE();
    int won = 0, played = 0;
    for (;;) {
        CLEARSCR();
        kit::log_stage("guessing");
        // The clock picks the number.
        const int secret = 1 + static_cast<int>((GETTIME() % 100 + 100 + played * 37) % 100);
        ++played;
        if (play_round(secret)) ++won;
        NEWLINE(1);
        DISPLAY("Play again? (Y/N) ", 0, 0);
        int key = 0;
        while (key != 'Y' && key != 'y' && key != 'N' && key != 'n' && key != 13) key = wait_key();
        NEWLINE(1);
        if (key != 'Y' && key != 'y') break;
    }
    kit::log_outcome("won " + std::to_string(won) + " of " + std::to_string(played));
    DISPLAY("You found " + std::to_string(won) + " of " + std::to_string(played) + ".", 0, 1);
    LEAVE(); // "Returning to" the BBS of DOOR.CNF line 2; never returns
}

} // namespace

int main() {
    return RUNDOOR(door);
}
