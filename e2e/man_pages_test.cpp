// Each program's --help against its man page: the same long options in both, so neither can
// gain or lose one without the other. scrawlix-wall is held command by command, each against
// the sections of its page named after it; --help itself is left out (every page may say that
// every command has it). The door and the sample SCROLL take no options but --version and
// have no --help to hold.
#include "command.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string page_text(const std::string& program) {
    std::ifstream in(fs::path(SCRAWLIX_SOURCE) / "docs/man" / (program + ".1"));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The long options a text names: every "--word" not inside a longer word, --help aside. In a
// man page "\-" is the dash.
std::set<std::string> long_options(std::string text) {
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    std::set<std::string> found;
    for (size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
        const bool inside = at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) ||
                                       text[at - 1] == '-');
        size_t end = at + 2;
        while (end < text.size() &&
               (std::islower(static_cast<unsigned char>(text[end])) ||
                std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        while (end > at + 2 && text[end - 1] == '-') --end;
        if (!inside && end > at + 2 && std::islower(static_cast<unsigned char>(text[at + 2])))
            found.insert(text.substr(at, end - at));
        at = end;
    }
    found.erase("--help");
    return found;
}

// The page's sections (.SH and .SS) whose title is `title` without regard to case, joined.
std::string sections(const std::string& page, const std::string& title) {
    std::istringstream lines(page);
    std::string line, out;
    bool in = false;
    const auto same = [](std::string a, std::string b) {
        for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
        return a == b;
    };
    while (std::getline(lines, line)) {
        if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
            std::string name = line.substr(4);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            in = same(name, title);
            continue;
        }
        if (in) out += line + "\n";
    }
    return out;
}

std::string help_of(std::vector<std::string> argv) {
    argv.push_back("--help");
    const Finished r = run_command(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.output;
    return r.output;
}

TEST(ManPages, HoldEveryOptionOfEachProgramsHelp) {
    const std::string caller = std::string(SCRAWLIX_BUILD_DIR) + "/scrawlix-caller";
    const struct {
        const char* page;
        std::vector<std::string> help; // the program and its command
        const char* section;           // the page's sections to hold it against; "" the page
    } cases[] = {
        {"scrawlix-console", {SCRAWLIX_CONSOLE}, ""},
        {"scrawlix-telnet-node", {SCRAWLIX_TELNET_NODE}, ""},
        {"scrawlix-caller", {caller}, ""},
        {"scrawlix-wall", {SCRAWLIX_WALL, "list"}, "list"},
        {"scrawlix-wall", {SCRAWLIX_WALL, "remove"}, "remove"},
        {"scrawlix-wall", {SCRAWLIX_WALL, "restore"}, "restore"},
        {"scrawlix-wall", {SCRAWLIX_WALL, "html"}, "html"},
        {"scrawlix-wall", {SCRAWLIX_WALL, "png"}, "png"},
        {"scrawlix-wall", {SCRAWLIX_WALL, "check"}, "check"},
        {"scrawlix-wall", {SCRAWLIX_WALL, "setup"}, "setup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.section);
        const std::string page = page_text(c.page);
        ASSERT_FALSE(page.empty());
        const std::string held = *c.section ? sections(page, c.section) : page;
        ASSERT_FALSE(held.empty()) << "no section " << c.section;
        EXPECT_EQ(long_options(help_of(c.help)), long_options(held));
    }
}

// The reader itself: what it takes for an option and what it passes over.
TEST(ManPages, OptionsAreTheDashedWordsOfTheText) {
    EXPECT_EQ(long_options("  --yes  no question\n.BI \\-\\-drop\\-name \" NAME\"\n"
                           "list --removed, --help, a-- b, --9, x--y, --end-.\n"),
              (std::set<std::string>{"--drop-name", "--end", "--removed", "--yes"}));
    EXPECT_EQ(sections(".SH NAME\nx\n.SS setup\n--a\n.SS other\n--b\n.SH SETUP\n--c\n", "setup"),
              "--a\n--c\n");
}

} // namespace
} // namespace e2e
