#include "scrawlix/wrapword.h"

#include "scrawlix/dochat.h"
#include "scrawlix/telvine.h"

void WRAPWORD() {
    kit::ChatState& c = kit::Chat;
    // The collected characters are places 1 to word_pos - 1; the last is the key, not shown.
    const int collected = c.word_pos - 1;
    if (c.word_pos >= 1 && c.word_pos <= kit::ChatState::WordRoom) c.word[c.word_pos - 1] = ' ';
    // One erasure for every shown character of the word and one for the blank before it.
    if (c.word_shown && collected > 0) ERASECHARS(collected);
    Text moved = c.word;
    moved.erase(moved.find_last_not_of(' ') + 1);
    LOCALWRITE(Session.CrLf);
    LOCALWRITE(moved);
    ++Session.LineCount; // counts toward the page; no prompt comes here
    c.column = static_cast<int>(moved.size());
    c.word_pos = 0;
    c.word_shown = false;
    c.word.assign(kit::ChatState::WordRoom, ' ');
}
