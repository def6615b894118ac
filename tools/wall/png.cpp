// scrawlix-wall png: the wall as a picture, drawn by libansilove with the PC's 8x16 font and
// colours from the bytes the caller receives.
#include "tools/wall/commands.h"
#include "tools/wall/render_wall.h"

#include <ansilove.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>

namespace wall_tool {

namespace {

constexpr char Usage[] =
    "usage: scrawlix-wall png -o FILE [--columns N] [WALL]\n"
    "Draws the wall (WALL, default SKRIBO.ASC in the current directory; a symbolic link is\n"
    "followed) as a PNG picture with the PC's 8x16 font and 16 colours, as tall as the wall.\n"
    "  -o FILE        the picture's file (needed)\n"
    "  --columns N    the text's width in columns, 1 to 4096 (default 80: 640 pixels)\n";

// A picture taller than this many rows of text (16 pixels each) is not drawn: its memory
// would grow with the wall.
constexpr int MaxPictureRows = 4000;
// The wall's bytes read for a picture at most.
constexpr size_t MaxWallBytes = 4 * 1024 * 1024;

int bad_arguments(const std::string& why) {
    std::fprintf(stderr, "scrawlix-wall png: %s\n%s", why.c_str(), Usage);
    return 2;
}

int failed(const std::string& why) {
    std::fprintf(stderr, "scrawlix-wall png: %s\n", why.c_str());
    return 1;
}

} // namespace

int png_command(const Args& args) {
    std::string out, wall = DefaultWall;
    int columns = 80;
    bool wall_given = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return bad_arguments(a + " needs a file name");
            out = args[++i];
        } else if (a == "--columns") {
            if (i + 1 >= args.size()) return bad_arguments("--columns needs a number");
            const std::string& n = args[++i];
            if (!whole_number(n, 1, 4096, columns))
                return bad_arguments("--columns takes a number from 1 to 4096, not \"" + n + "\"");
        } else if (a.size() > 1 && a[0] == '-') {
            return bad_arguments("no option \"" + a + "\"");
        } else if (wall_given) {
            return bad_arguments("one wall at a time");
        } else {
            wall = a;
            wall_given = true;
        }
    }
    if (out.empty()) return bad_arguments("-o FILE is needed");

    std::string bytes, error;
    if (!caller_bytes(wall, MaxWallBytes, bytes, error)) return failed(error);
    // The door's own driver says how tall the wall is at 80 columns; a narrower picture wraps
    // its rows at most that many times more.
    WallDrawing drawing;
    drawing.feed(std::string_view(bytes).substr(sizeof ShownFileStart - 1));
    const long rows = long(drawing.shown_rows()) * ((80 + columns - 1) / columns);
    if (rows > MaxPictureRows)
        return failed(wall + ": the wall needs " + std::to_string(rows) +
                      " rows; a picture holds at most " + std::to_string(MaxPictureRows));

    ansilove_ctx ctx;
    ansilove_options options;
    if (ansilove_init(&ctx, &options) != 0) return failed("libansilove cannot start");
    // The bytes are the tool's own, not a file libansilove mapped.
    ctx.buffer = reinterpret_cast<uint8_t*>(bytes.data());
    ctx.length = bytes.size();
    ctx.maplen = 0;
    options.columns = static_cast<int16_t>(columns);
    options.font = ANSILOVE_FONT_CP437;
    options.bits = 8;
    options.icecolors = false; // the attribute's top bit blinks, as on the PC
    int status = ansilove_ansi(&ctx, &options);
    if (status == 0) status = ansilove_savefile(&ctx, out.c_str());
    const std::string why = status == 0 ? "" : ansilove_error(&ctx);
    ctx.buffer = static_cast<uint8_t*>(MAP_FAILED); // nothing for ansilove_clean to unmap
    ansilove_clean(&ctx);
    if (status != 0) return failed(out + ": " + why);
    return 0;
}

} // namespace wall_tool
