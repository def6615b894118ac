// scrawlix-wall png: the wall as a picture, drawn by libansilove with the PC's 8x16 font and
// colours from the bytes the caller receives.
#include "tools/wall/commands.h"
#include "tools/wall/render_wall.h"

#include <ansilove.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>

namespace wall_tool {

namespace {

constexpr char Usage[] =
    "usage: scrawlix-wall png -o FILE [--columns N] [WALL]\n"
    "Draws the wall (WALL, default SKRIBO.ASC in the current directory; a symbolic link is\n"
    "followed once; read only when it is a regular file of its directory's owner) as a PNG\n"
    "picture with the PC's 8x16 font and 16 colours, as tall as the wall (at most 4000 rows).\n"
    "  -o FILE        the picture's file (needed; a new file renamed over the old one)\n"
    "  --columns N    the text's width in columns, 1 to 4096 (default 80: 640 pixels)\n";

// A picture holds at most this many rows of text (16 pixels each) of 80 columns, or as many
// cells in other widths: its memory would grow with the wall. (640 x 64,000 pixels, one byte
// each: 41 MB.)
constexpr long MaxPictureRows = 4000;
constexpr long MaxPictureCells = MaxPictureRows * 80;
// The wall's bytes read for a picture at most.
constexpr off_t MaxWallBytes = 4 * 1024 * 1024;

// The PC's colour numbers in ANSI's order, as libansilove takes them (the table is its own
// inverse).
constexpr int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// libansilove's input for the screen's first `rows` rows: only glyphs, colours and line ends,
// so what it draws is the door's screen cell for cell and the picture is as tall as the
// screen (its own reading of the wall's bytes differs: it draws controls such as BEL as
// glyphs, and a line end right after a full row adds a row). It wraps a row at `columns` by
// itself; a row that fills its last picture row exactly ends there with no line end.
std::string picture_bytes(const hw::TallScreen& screen, int rows, int columns) {
    std::string out = "\x1b[0m";
    int attr = 0x07;
    for (int r = 0; r < rows; ++r) {
        const hw::Cell* row = screen.row_cells(r);
        int end = hw::ScreenCols;
        while (end > 0 && row[end - 1].glyph == ' ' && (row[end - 1].attr & 0x70) == 0) --end;
        for (int c = 0; c < end; ++c) {
            const int a = row[c].attr & 0x7f; // no blink: the picture stands still
            if (a != attr) {
                attr = a;
                out += "\x1b[0;";
                if (a & 0x08) out += "1;";
                out += "3" + std::to_string(PcToAnsi[a & 7]) + ";4" +
                       std::to_string(PcToAnsi[a >> 4 & 7]) + "m";
            }
            // The bytes libansilove acts on rather than draws are never sent as glyphs.
            const uint8_t g = row[c].glyph;
            const bool control = g == '\t' || g == '\n' || g == '\r' || g == 26 || g == 27;
            out += control ? ' ' : static_cast<char>(g);
        }
        if (end == 0 || end % columns != 0) out += '\n';
    }
    return out;
}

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

    std::string error;
    WallDrawing drawing;
    if (!draw_wall_file(wall, drawing, error, nullptr, MaxWallBytes)) return failed(error);
    // A narrower picture wraps each row at most that many times more; a wider one is blank
    // beside it.
    const long rows = long(drawing.shown_rows()) * ((80 + columns - 1) / columns);
    if (rows > MaxPictureRows || rows * std::max(columns, 80) > MaxPictureCells)
        return failed(wall + ": the wall needs " + std::to_string(rows) + " rows of " +
                      std::to_string(columns) + " columns; a picture holds at most " +
                      std::to_string(MaxPictureRows) + " rows of 80 columns");
    std::string bytes = picture_bytes(drawing.screen(), drawing.shown_rows(), columns);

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
    std::string why = status == 0 ? "" : ansilove_error(&ctx);
    // The picture is written as a new file renamed over the old one, never through a link.
    if (status == 0 &&
        !replace_file(
            out,
            [&ctx](const std::function<bool(std::string_view)>& sink) {
                return sink(std::string_view(reinterpret_cast<const char*>(ctx.png.buffer),
                                             static_cast<size_t>(ctx.png.length)));
            },
            why))
        status = -1;
    ctx.buffer = static_cast<uint8_t*>(MAP_FAILED); // nothing for ansilove_clean to unmap
    ansilove_clean(&ctx);
    if (status != 0) return failed(why.rfind(out, 0) == 0 ? why : out + ": " + why);
    return 0;
}

} // namespace wall_tool
