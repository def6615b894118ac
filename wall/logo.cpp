// The logo: the door's name in the block characters of code page 437, drawn here as '#' for a
// full block (219), 'b' for a lower half block (220) and 'p' for an upper half block (223).
#include "wall/door.h"

namespace wall {
namespace {

std::string blocks(const std::string& drawing) {
    std::string row;
    for (char c : drawing) {
        switch (c) {
        case '#':
            row += '\xdb';
            break;
        case 'b':
            row += '\xdc';
            break;
        case 'p':
            row += '\xdf';
            break;
        default:
            row += c;
            break;
        }
    }
    return row;
}

std::vector<std::string> draw(const char* const* drawing, int leading, int last_leading) {
    std::vector<std::string> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back(std::string(i == 5 ? last_leading : leading, ' ') + blocks(drawing[i]));
    return rows;
}

// "SCR", 28 columns.
const char* const first[6] = {
    " b#####b   b#####b  ######b ", "##        ##    pp  ##   p##", "p#####b   ##        ##   b##",
    "      ##  ##        ######p ", "b     ##  ##    bb  ##  p#b ", "p#####p    p#####p  ##    ##",
};

// "AWLIX", 40 columns.
const char* const second[6] = {
    " b####b  ##    ## ##       #### ##    ##",
    "##    ## ##    ## ##        ##   ##  ## ",
    "##    ## ##    ## ##        ##    ####  ",
    "######## ## ## ## ##        ##    ####  ",
    "##    ## ######## ##        ##   ##  ## ",
    // The last row stands one column further right: its first column is the blank the
    // extra leading blank replaces.
    "p    p   p#  #p  pppppppp pppp pp    pp",
};

} // namespace

const std::vector<std::string>& logo_first_block() {
    static const std::vector<std::string> rows = draw(first, 0, 0);
    return rows;
}

const std::vector<std::string>& logo_second_block() {
    static const std::vector<std::string> rows = draw(second, 13, 14);
    return rows;
}

} // namespace wall
