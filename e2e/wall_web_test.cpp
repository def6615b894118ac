// scrawlix-wall html and png: the wall on the web. The page, read by Python's HTML parser, holds
// row by row the characters and colours that libvterm (an independent terminal) shows for the
// wall on a screen as tall as the wall; marks written to break out of the page stay text; a
// real browser reads the same text; --follow keeps the page current, a whole page at every
// moment; the picture is a PNG 80 columns wide.
#include "door_dir.h"
#include "pty_session.h"
#include "term_screen.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Built beside the console tool.
const fs::path WallTool = fs::path(SCRAWLIX_CONSOLE).parent_path() / "scrawlix-wall";
const fs::path PageRows = fs::path(SCRAWLIX_SOURCE) / "e2e" / "wall_page_rows.py";
const fs::path PngColours = fs::path(SCRAWLIX_SOURCE) / "e2e" / "png_colours.py";
const fs::path BlockSeams = fs::path(SCRAWLIX_SOURCE) / "e2e" / "block_seams.py";
// The door shows a file starting in bright yellow on black: text before the wall's first
// colour is in that colour.
const std::string ShownFileStart = "\x1b[0;1;33m";

std::string shell_word(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Ran {
    std::string output; // standard output and error
    int status = -1;
};

Ran run(const std::string& command) {
    Ran r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

Ran wall_tool(const std::vector<std::string>& args) {
    std::string command = shell_word(WallTool.string());
    for (const std::string& a : args) command += " " + shell_word(a);
    return run(command);
}

// A page as the parser reads it: rows of text and of colours (two hex digits a cell), and what
// it found wrong.
struct PageRowsRead {
    std::vector<std::string> text, colours;
    std::string errors;
};

PageRowsRead page_rows(const fs::path& page) {
    PageRowsRead p;
    const Ran r = run("python3 " + shell_word(PageRows.string()) + " " + shell_word(page.string()));
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ERROR", 0) == 0 || line.rfind("Traceback", 0) == 0) {
            p.errors += line + "\n";
            continue;
        }
        std::string colours;
        std::getline(in, colours);
        p.text.push_back(line);
        p.colours.push_back(colours);
    }
    if (r.status != 0) p.errors += r.output;
    return p;
}

// libvterm's colour index (ANSI order, 8-15 bright; -1 the default) as the page's PC colour
// number.
int pc_colour(int ansi, int dflt) {
    static const int AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (ansi < 0) return dflt;
    return AnsiToPc[ansi & 7] | (ansi & 8);
}

std::u32string to_u32(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        char32_t cp = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        out += cp;
        i += n;
    }
    return out;
}

// A wall of coloured art with the PC's cursor moves, then marks, taller than a screen.
std::string art_wall() {
    std::string wall = "\x1b[2Jplain before any colour\r\n\x1b[0;1;36m";
    wall += std::string(79, '\xdc') + "\r\n";
    wall += "\xdb\x1b[1;37;44m   THE WALL   \x1b[5C\x1b[0;1;36m\xdb\r\n";
    for (int i = 0; i < 6; ++i) wall += harness::ansi_wall_line(i);
    // Up and forward over a line already written, back over a line, a tab over blanks. (The
    // PC writes a tab's blanks where a terminal only moves, and libvterm knows no ESC [ s and
    // ESC [ u, the PC's saved position: neither is drawn here.)
    wall += "\x1b[0;32mfirst line\r\nsecond line\x1b[1A\x1b[3C**\r\n\r\n";
    wall += "\x1b[10Cforward\x1b[12D<-back\r\n\x1b[1mA\tTAB\x1b[0m\r\n";
    wall += "\x1b[1;31;47mred on grey\x1b[0m, \x1b[33mbrown\x1b[0m \x80\x81\xe1\xf8\xfb\r\n";
    for (int i = 1; i <= 30; ++i)
        wall += "Mark number " + std::to_string(i) + " <b>&amp;</b>\r\n-Caller " +
                std::to_string(i) + "\r\n";
    return wall;
}

constexpr int ArtWallRows = 74;

TEST(WallWeb, ThePageIsTheWallAsATerminalShowsIt) {
    const TempDir dir;
    const std::string wall = art_wall();
    write_file(dir.path() / "SKRIBO.ASC", wall);
    const Ran r = wall_tool(
        {"html", "-o", (dir.path() / "wall.html").string(), (dir.path() / "SKRIBO.ASC").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const PageRowsRead page = page_rows(dir.path() / "wall.html");
    ASSERT_EQ(page.errors, "");
    // Every line of the wall is a row: nothing scrolled away.
    ASSERT_EQ(page.text.size(), size_t(ArtWallRows));

    const int rows = static_cast<int>(page.text.size());
    TermScreen term(rows + 1, 80); // the cursor ends on the row below the last line
    term.feed(ShownFileStart + cp437_to_utf8(wall));
    for (int row = 1; row <= rows; ++row) {
        EXPECT_EQ(page.text[size_t(row - 1)], term.row_text(row)) << "row " << row;
        // A blank's foreground shows nothing: the door's driver writes tabs as blanks in the
        // colour of the moment, a terminal only moves over them.
        std::string colours, page_colours = page.colours[size_t(row - 1)];
        const std::u32string text = to_u32(term.row_text(row));
        for (int col = 1; col <= 80; ++col) {
            const CellColours c = term.colours(row, col);
            char cell[3];
            std::snprintf(cell, sizeof cell, "%x%x", pc_colour(c.fg, 7), pc_colour(c.bg, 0));
            colours += cell;
            if (size_t(col) <= text.size() && text[size_t(col - 1)] == U' ' &&
                page_colours.size() >= colours.size())
                page_colours[size_t(col - 1) * 2] = colours[size_t(col - 1) * 2];
        }
        EXPECT_EQ(page_colours, colours) << "row " << row << ": " << term.row_text(row);
    }
    EXPECT_EQ(term.row_text(rows + 1), std::string(80, ' '));
    EXPECT_EQ(page.text[0].substr(0, 23), "plain before any colour");
    EXPECT_EQ(page.colours[0].substr(0, 2), "e0"); // bright yellow on black
}

// Marks written to break out of the page, its markup or the terminal.
constexpr char HostileMarksBytes[] =
    "\x1b[0m<script>alert(1)</script>\r\n-Mallory\r\n"
    "Tom & Jerry's \"quoted\" &amp; &lt;\r\n-Q\r\n"
    "</pre></body><p onclick=\"x()\">out</p><!-- \r\n-Breakout\r\n"
    "nul\0here\r\n-Zero\r\n"
    "esc \x1b]0;title\x07 \x1b[6n \x1b[?1049h \x1bP+q\x1b\\ end\r\n-Esc\r\n"
    "c1 \x9b"
    "31m \xc2\x9d\r\n-C1\r\n";
const std::string HostileMarks(HostileMarksBytes, sizeof HostileMarksBytes - 1);

TEST(WallWeb, HostileMarksStayText) {
    const TempDir dir;
    write_file(dir.path() / "SKRIBO.ASC", HostileMarks);
    const fs::path page_path = dir.path() / "wall.html";
    const Ran r = wall_tool({"html", "--title", "<b>Node's</b> \"wall\" &", "-o",
                             page_path.string(), (dir.path() / "SKRIBO.ASC").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string html = read_file(page_path);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<p "), std::string::npos);
    EXPECT_EQ(html.find("<!-- "), std::string::npos);
    EXPECT_NE(html.find("<title>&lt;b&gt;Node&#39;s&lt;/b&gt; &quot;wall&quot; &amp;</title>"),
              std::string::npos);
    size_t pres = 0;
    for (size_t at = 0; (at = html.find("</pre>", at)) != std::string::npos; ++at) ++pres;
    EXPECT_EQ(pres, 1u);
    for (unsigned char c : html) EXPECT_TRUE(c >= 0x20 || c == '\n') << "control " << int(c);

    const PageRowsRead page = page_rows(page_path);
    ASSERT_EQ(page.errors, "");
    ASSERT_GE(page.text.size(), 12u);
    auto row = [&page](size_t i) {
        std::string t = page.text[i];
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    EXPECT_EQ(row(0), "<script>alert(1)</script>");
    EXPECT_EQ(row(2), "Tom & Jerry's \"quoted\" &amp; &lt;");
    EXPECT_EQ(row(4), "</pre></body><p onclick=\"x()\">out</p><!--");
    EXPECT_EQ(row(6), "nul here"); // the door's console shows a NUL as a blank
    // The PC's driver drops ESC and the byte after it when they begin no CSI sequence; what
    // follows is text, as the caller sees it. Nothing of it is a control on the page.
    EXPECT_EQ(row(8), "esc 0;title   +q end");
    EXPECT_EQ(row(10), "c1 \u00a231m \u252c\u00a5"); // code page 437 glyphs of 9B, C2 and 9D
}

// Headless Chromium, "" when there is none.
std::string chromium() {
    for (const char* b : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(b, X_OK) == 0) return b;
    return "";
}

// Chromium's command line for a page, with a profile of its own and `what` (--dump-dom, or
// --screenshot=FILE and the window's size).
std::string chromium_line(const std::string& browser, const fs::path& profile,
                          const std::string& what, const fs::path& page) {
    return "timeout 60 " + shell_word(browser) +
           " --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars "
           "--force-device-scale-factor=1 --user-data-dir=" +
           shell_word(profile.string()) + " " + what + " " + shell_word("file://" + page.string()) +
           " 2>/dev/null";
}

TEST(WallWeb, ABrowserReadsTheSameText) {
    const std::string browser = chromium();
    if (browser.empty()) GTEST_SKIP() << "no chromium (tools/install-deps.sh --browser)";
    const TempDir dir;
    const std::string wall = art_wall() + HostileMarks;
    write_file(dir.path() / "SKRIBO.ASC", wall);
    const fs::path page_path = dir.path() / "wall.html";
    ASSERT_EQ(
        wall_tool({"html", "-o", page_path.string(), (dir.path() / "SKRIBO.ASC").string()}).status,
        0);
    // The document as the browser parsed it, written out again.
    const Ran dump = run(chromium_line(browser, dir.path() / "profile", "--dump-dom", page_path));
    ASSERT_EQ(dump.status, 0) << dump.output;
    const fs::path dom = dir.path() / "dom.html";
    write_file(dom, dump.output);
    const PageRowsRead browser_rows = page_rows(dom);
    const PageRowsRead page = page_rows(page_path);
    ASSERT_EQ(browser_rows.errors, "") << dump.output.substr(0, 2000);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(browser_rows.text, page.text);
    EXPECT_EQ(browser_rows.colours, page.colours);
    EXPECT_EQ(dump.output.find("<script"), std::string::npos);
}

// Block art at 100% in Chromium with the page's first font (DejaVu Sans Mono, Debian's
// monospace): rows of full blocks are one solid area, with no row of the background between
// rows and no column darker than the blocks where one glyph meets the next, though the font's
// cells are a fraction of a pixel wide (a font's own blocks show such seams: 6235 pixels of
// this area). Runs of other colours beneath the blocks and the other block glyphs change
// nothing. The page still copies as its text.
TEST(WallWeb, BlockGlyphsJoinWithoutSeamsAndCopyAsText) {
    const std::string browser = chromium();
    if (browser.empty()) GTEST_SKIP() << "no chromium (tools/install-deps.sh --browser)";
    if (run("fc-list 'DejaVu Sans Mono' family").output.find("DejaVu Sans Mono") ==
        std::string::npos)
        GTEST_SKIP() << "no DejaVu Sans Mono (tools/install-deps.sh --browser)";
    const TempDir dir;
    std::string wall = "Blocks\r\n\x1b[1;37m";
    for (int row = 0; row < 8; ++row) {
        // Runs split by a background no one sees under a full block.
        for (int run = 0; run < 4; ++run)
            wall += "\x1b[4" + std::to_string((row + run) % 8) + "m" + std::string(20, '\xdb');
    }
    wall += "\x1b[0m\xdf\xdc\xdd\xde\xb0\xb1\xb2 and text\r\n";
    write_file(dir.path() / "SKRIBO.ASC", wall);
    const fs::path page_path = dir.path() / "wall.html";
    ASSERT_EQ(
        wall_tool({"html", "-o", page_path.string(), (dir.path() / "SKRIBO.ASC").string()}).status,
        0);
    const fs::path shot = dir.path() / "shot.png";
    const Ran taken = run(chromium_line(
        browser, dir.path() / "profile",
        "--window-size=900,300 --screenshot=" + shell_word(shot.string()), page_path));
    ASSERT_EQ(taken.status, 0) << taken.output;
    const Ran seen = run("python3 " + shell_word(BlockSeams.string()) + " " +
                         shell_word(shot.string()) + " ffffff");
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, off = -1;
    ASSERT_EQ(std::sscanf(seen.output.c_str(), "%d %d %d %d %d", &x0, &y0, &x1, &y1, &off), 5)
        << seen.output;
    EXPECT_EQ(y1 - y0, 8 * 16);           // eight rows of 16 pixels, nothing between them
    EXPECT_NEAR(x1 - x0, 80 * 9.63, 2.0); // 80 cells of the font's 0.602 em
    EXPECT_EQ(off, 0) << seen.output;

    // What a reader copies: the page's text, the blocks as their characters. (A copy of the
    // page with a script that selects the wall, for the browser to say what it selected.)
    std::string page = read_file(page_path);
    const std::string script =
        "<textarea id=\"copied\"></textarea><script>const s = getSelection(); "
        "s.selectAllChildren(document.querySelector('pre.wall')); "
        "document.getElementById('copied').textContent = s.toString();</script></body>";
    page.replace(page.find("</body>"), 7, script);
    const fs::path selecting = dir.path() / "selecting.html";
    write_file(selecting, page);
    const Ran dump = run(chromium_line(browser, dir.path() / "profile", "--dump-dom", selecting));
    const size_t from = dump.output.find("<textarea id=\"copied\">");
    ASSERT_NE(from, std::string::npos) << dump.output.substr(0, 2000);
    const size_t start = from + std::strlen("<textarea id=\"copied\">");
    std::string copied = dump.output.substr(start, dump.output.find("</textarea>", start) - start);
    std::string full;
    for (int i = 0; i < 80; ++i) full += "\u2588";
    std::string expected = "Blocks\n";
    for (int row = 0; row < 8; ++row) expected += full + "\n";
    expected += "\u2580\u2584\u258c\u2590\u2591\u2592\u2593 and text";
    EXPECT_EQ(copied, expected);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        usleep(20000);
    }
    return true;
}

TEST(WallWeb, FollowKeepsThePageCurrentAndWhole) {
    const TempDir dir;
    // The wall as a symbolic link to a file elsewhere, as on a file server.
    fs::create_directories(dir.path() / "share");
    fs::create_directories(dir.path() / "node1");
    fs::create_directories(dir.path() / "web");
    const fs::path target = dir.path() / "share" / "SKRIBO.ASC";
    write_file(target, "\x1b[0;1;36mThe wall\x1b[0m\r\n");
    fs::create_symlink(target, dir.path() / "node1" / "SKRIBO.ASC");
    const fs::path page_path = dir.path() / "web" / "wall.html";

    const pid_t tool = fork();
    if (tool == 0) {
        const std::string page = page_path.string(), wall = (dir.path() / "node1" / "SKRIBO.ASC");
        execl(WallTool.c_str(), "scrawlix-wall", "html", "--follow", "-o", page.c_str(),
              wall.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto page_has = [&page_path](const std::string& text) {
        return read_file(page_path).find(text) != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return page_has("The wall"); }, 5s));

    // A reader of the page meanwhile finds it whole every time.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string page = read_file(page_path);
            ++reads;
            if (page.size() < 8 || page.substr(page.size() - 8) != "</html>\n") ++torn;
        }
    });
    // The door appends to the link's target...
    for (int i = 1; i <= 5; ++i) {
        const int fd = open(target.c_str(), O_WRONLY | O_APPEND);
        const std::string mark = "Mark " + std::to_string(i) + "\r\n-Caller\r\n";
        ASSERT_EQ(write(fd, mark.data(), mark.size()), ssize_t(mark.size()));
        close(fd);
        ASSERT_TRUE(wait_until([&] { return page_has("Mark " + std::to_string(i)); }, 5s)) << i;
    }
    // ...and a trim writes a new file renamed over it.
    write_file(dir.path() / "share" / "new", "\x1b[0;1;36mThe wall\x1b[0m\r\nTrimmed\r\n");
    fs::rename(dir.path() / "share" / "new", target);
    EXPECT_TRUE(wait_until([&] { return page_has("Trimmed") && !page_has("Mark 1"); }, 5s));
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";

    kill(tool, SIGTERM);
    int st = 0;
    ASSERT_EQ(waitpid(tool, &st, 0), tool);
    EXPECT_EQ(exit_code(st), 0);
    // Only the page is left in its directory: no new file half written beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "web"))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"wall.html"});
}

TEST(WallWeb, ThePictureIsAPngEightyColumnsWide) {
    const TempDir dir;
    write_file(dir.path() / "SKRIBO.ASC", art_wall());
    const fs::path png = dir.path() / "wall.png";
    const Ran r = wall_tool(
        {"png", "-o", png.string(), "--columns", "80", (dir.path() / "SKRIBO.ASC").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string bytes = read_file(png);
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    auto be32 = [&bytes](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 640u); // 80 columns of the 8-pixel font
    // 16 pixels a row, as tall as the wall's rows (libansilove may add the row its cursor
    // ends on), and the wall's colours in it.
    int width = 0, height = 0, colours = 0;
    const Ran read =
        run("python3 " + shell_word(PngColours.string()) + " " + shell_word(png.string()));
    ASSERT_EQ(std::sscanf(read.output.c_str(), "%d %d %d", &width, &height, &colours), 3)
        << read.output;
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, int(be32(20)));
    EXPECT_EQ(height % 16, 0);
    EXPECT_GE(height, ArtWallRows * 16);
    EXPECT_LE(height, (ArtWallRows + 1) * 16);
    EXPECT_GE(colours, 8);
}

TEST(WallWeb, BadArgumentsAreTold) {
    const TempDir dir;
    const std::string out = (dir.path() / "out").string();
    const std::string wall = (dir.path() / "SKRIBO.ASC").string();
    write_file(wall, "a mark\r\n-Ada\r\n");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"html", "--bogus"}, "no option \"--bogus\""},
        {{"html", "-o"}, "-o needs a file name"},
        {{"html", "a", "b"}, "one wall at a time"},
        {{"html", "--follow"}, "--follow needs -o FILE"},
        {{"html", "--title"}, "--title needs a text"},
        {{"html", "-o", wall, wall}, "would replace the wall itself"},
        {{"png"}, "-o FILE is needed"},
        {{"png", "-o", out, "--columns", "0"}, "--columns takes a number from 1 to 4096"},
        {{"png", "-o", out, "--columns", "80x"}, "--columns takes a number from 1 to 4096"},
        {{"png", "--columns"}, "--columns needs a number"},
    };
    for (const auto& c : cases) {
        const Ran r = wall_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("usage: scrawlix-wall " + c.args[0]), std::string::npos);
    }
    for (const char* command : {"html", "png"}) {
        const Ran help = wall_tool({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output.rfind(std::string("usage: scrawlix-wall ") + command, 0), 0u);
        // No wall there: told, exit 1, no page or picture.
        const Ran missing = wall_tool({command, "-o", out, (dir.path() / "none").string()});
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.output.find("No such file or directory"), std::string::npos)
            << missing.output;
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(read_file(wall), "a mark\r\n-Ada\r\n");
}

} // namespace
} // namespace e2e
