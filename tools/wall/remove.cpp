// scrawlix-wall remove and restore: marks taken off the wall into SKRIBO.DEL beside it, and put
// back. Both work under the lock the door takes to append and replace the wall as the sample
// SCROLL does (tools/scroll/wall_rewrite.h), so a mark a caller leaves meanwhile is never lost
// and a kill at any moment leaves every mark on the wall or in SKRIBO.DEL, once.
#include "tools/wall/commands.h"
#include "tools/wall/marks_common.h"
#include "tools/wall/marks_edit.h"
#include "tools/wall/marks_text.h"

#include "scrawlix/machine/ending.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <set>
#include <unistd.h>

namespace wall_tool {

namespace {

constexpr const char* RemoveHelp =
    "usage: scrawlix-wall remove [--yes] [--signer NAME] [--match TEXT] [N...] [WALL]\n"
    "\n"
    "Takes marks off the wall: those numbered N as \"scrawlix-wall list\" numbers them, and\n"
    "those signed NAME (without regard to case) or whose text holds TEXT; with both --signer\n"
    "and --match, only marks that fit both. Marks chosen by --signer or --match are shown and\n"
    "removed only once you answer y, unless --yes is given. The removed marks are appended to\n"
    "SKRIBO.DEL beside the wall, with the time and your uid, before the wall changes; the wall\n"
    "is locked as the door locks it to append, so callers' marks that arrive meanwhile stay.\n"
    "WALL is the wall's file, SKRIBO.ASC in the current directory unless named (--wall WALL\n"
    "for a name of digits only).\n"
    "\n"
    "  --yes           no question\n"
    "  --signer NAME   the marks signed NAME\n"
    "  --match TEXT    the marks whose text holds TEXT\n"
    "  --wall WALL     the wall's file\n"
    "  --as-root       run as root keeps root (the wall's directory must be root's and\n"
    "                  writable by no one else); without it root works as the directory's\n"
    "                  owner\n";

constexpr const char* RestoreHelp =
    "usage: scrawlix-wall restore N... [WALL]\n"
    "\n"
    "Puts the removed marks numbered N (r1, r2, ... in \"scrawlix-wall list --removed\"; the r\n"
    "may be left out) back on the wall at their place in time: right after the mark that stood\n"
    "before them, or first among the marks when that one has left the wall for the archive.\n"
    "They leave SKRIBO.DEL. WALL is the wall's file, SKRIBO.ASC in the current directory unless\n"
    "named (--wall WALL for a name of digits only).\n"
    "\n"
    "  --as-root       run as root keeps root (the wall's directory must be root's and\n"
    "                  writable by no one else); without it root works as the directory's\n"
    "                  owner\n";

// The error, and what failed when the machine said so.
std::string error_words(const hw::DosError& e) {
    return error_text(e.number) + (e.detail.empty() ? "" : ": " + shown(e.detail));
}

bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The numbers and the wall among a command's plain arguments; gives an error message or "".
std::string numbers_and_wall(const Options& o, bool r_prefix, std::vector<int64_t>& numbers,
                             std::string& wall) {
    wall = DefaultWall;
    bool named = false;
    if (o.has("--wall")) {
        wall = o.values.at("--wall").back();
        named = true;
    }
    for (const std::string& a : o.positional) {
        const std::string digits =
            r_prefix && a.size() > 1 && (a[0] == 'r' || a[0] == 'R') && all_digits(a.substr(1))
                ? a.substr(1)
                : a;
        if (all_digits(digits)) {
            int64_t n = 0;
            if (!parse_number(digits, n)) return "no mark is numbered " + a + " (they start at 1)";
            numbers.push_back(n);
            continue;
        }
        if (named) return "one wall at a time (\"" + a + "\" is no number)";
        wall = a;
        named = true;
    }
    return {};
}

void print_mark(const char* what, int64_t number, const scroll::Mark& m) {
    std::printf("%s%s\n", what, listing_line(std::to_string(number), m, 0).c_str());
}

bool confirmed(size_t count) {
    std::printf("Remove %s? [y/N] ", count == 1 ? "this mark" : "these marks");
    std::fflush(stdout);
    char answer[64];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        std::printf("\n");
        return false;
    }
    const std::string a = answer;
    return a == "y\n" || a == "Y\n" || a == "yes\n" || a == "YES\n" || a == "Yes\n";
}

struct Choice {
    std::set<int64_t> numbers;
    std::vector<std::string> signers, matches;
    bool filters() const { return !signers.empty() || !matches.empty(); }
    bool fits(const scroll::Mark& m) const {
        if (!filters()) return false;
        const std::string signer = shown(m.signer), text = shown(m.text);
        const bool by_signer =
            signers.empty() ||
            std::any_of(signers.begin(), signers.end(),
                        [&](const std::string& s) { return same_ignoring_case(signer, s); });
        const bool by_text = matches.empty() ||
                             std::any_of(matches.begin(), matches.end(), [&](const std::string& t) {
                                 return contains_ignoring_case(text, t);
                             });
        return by_signer && by_text;
    }
};

} // namespace

int remove_command(const Args& args) {
    const Options o =
        parse_options(args, {"--help", "--yes", "--as-root"}, {"--signer", "--match", "--wall"});
    if (!o.error.empty()) return usage_error("remove", o.error);
    if (o.has("--help")) {
        std::fputs(RemoveHelp, stdout);
        return 0;
    }
    std::vector<int64_t> numbers;
    std::string wall_name;
    if (const std::string e = numbers_and_wall(o, false, numbers, wall_name); !e.empty())
        return usage_error("remove", e);
    Choice choice;
    choice.numbers.insert(numbers.begin(), numbers.end());
    if (o.has("--signer")) choice.signers = o.values.at("--signer");
    if (o.has("--match")) choice.matches = o.values.at("--match");
    for (const std::string& t : choice.matches)
        if (t.empty()) return usage_error("remove", "--match needs a text that is not empty");
    if (choice.numbers.empty() && !choice.filters())
        return usage_error("remove", "which marks? Give their numbers, --signer or --match");

    HostFiles host;
    // SKRIBO.DEL records who removed the marks: the sysop, before the work as the wall's owner.
    const long uid = long(::getuid());
    if (const int status = work_as_wall_owner("remove", wall_name, o.has("--as-root")))
        return status;
    try {
        // Marks chosen by what they say are shown and confirmed first, without holding the
        // wall: the door must not wait for the sysop's answer.
        std::vector<std::pair<int64_t, std::string>> asked; // number, bytes
        const bool ask = choice.filters() && !o.has("--yes");
        if (ask) {
            const std::vector<scroll::Mark> marks = wall_marks(wall_name);
            for (size_t i = 0; i < marks.size(); ++i) {
                const int64_t n = int64_t(i) + 1;
                if (choice.numbers.count(n) != 0 || choice.fits(marks[i])) {
                    asked.emplace_back(n, marks[i].bytes);
                    print_mark("", n, marks[i]);
                }
            }
            if (asked.empty()) throw Refused("no mark on " + shown(wall_name) + " fits");
            if (!confirmed(asked.size())) {
                std::printf("Nothing removed.\n");
                return 1;
            }
        }
        std::string missing;
        const auto choose = [&](const std::vector<scroll::Mark>& marks) {
            std::set<size_t> chosen;
            if (ask) {
                // The marks confirmed, where they are now: SCROLL may have moved older ones to
                // the archive meanwhile, which changes the numbers.
                for (const auto& [n, bytes] : asked) {
                    const size_t was = size_t(n - 1);
                    const auto distance = [&](size_t j) { return j > was ? j - was : was - j; };
                    size_t best = marks.size();
                    for (size_t i = 0; i < marks.size(); ++i)
                        if (marks[i].bytes == bytes && chosen.count(i) == 0 &&
                            (best == marks.size() || distance(i) < distance(best)))
                            best = i;
                    if (best == marks.size())
                        std::fprintf(stderr,
                                     "scrawlix-wall remove: mark %lld has left the wall "
                                     "meanwhile\n",
                                     static_cast<long long>(n));
                    else
                        chosen.insert(best);
                }
                return chosen;
            }
            for (const int64_t n : choice.numbers) {
                if (n > int64_t(marks.size()))
                    throw Refused(shown(wall_name) + " has " + std::to_string(marks.size()) +
                                  " mark(s), no mark " + std::to_string(n));
                chosen.insert(size_t(n - 1));
            }
            for (size_t i = 0; i < marks.size(); ++i)
                if (choice.fits(marks[i])) chosen.insert(i);
            return chosen;
        };
        const Removal done = remove_marks(wall_name, choose, std::time(nullptr), uid);
        if (done.removed.empty()) throw Refused("no mark on " + shown(wall_name) + " fits");
        for (const auto& [n, mark] : done.removed) print_mark("removed ", n, mark);
        std::printf("%zu mark(s) taken off %s, kept in %s\n", done.removed.size(),
                    shown(wall_name).c_str(), shown(done.kept_in).c_str());
    } catch (const Refused& e) {
        std::fprintf(stderr, "scrawlix-wall remove: %s; nothing removed\n", e.what());
        return 1;
    } catch (const hw::DosError& e) {
        std::fprintf(stderr, "scrawlix-wall remove: %s left as it is: %s\n",
                     shown(wall_name).c_str(), error_words(e).c_str());
        return 1;
    }
    return 0;
}

int restore_command(const Args& args) {
    const Options o = parse_options(args, {"--help", "--as-root"}, {"--wall"});
    if (!o.error.empty()) return usage_error("restore", o.error);
    if (o.has("--help")) {
        std::fputs(RestoreHelp, stdout);
        return 0;
    }
    std::vector<int64_t> numbers;
    std::string wall_name;
    if (const std::string e = numbers_and_wall(o, true, numbers, wall_name); !e.empty())
        return usage_error("restore", e);
    if (numbers.empty()) return usage_error("restore", "which marks? Give their numbers");
    // The newest removals first, so the numbers of the older ones stay as listed.
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    HostFiles host;
    if (const int status = work_as_wall_owner("restore", wall_name, o.has("--as-root")))
        return status;
    try {
        for (const int64_t n : numbers) {
            const Restoral r = restore_removed(wall_name, n);
            print_mark("restored ", r.number, r.mark);
        }
    } catch (const Refused& e) {
        std::fprintf(stderr, "scrawlix-wall restore: %s\n", e.what());
        return 1;
    } catch (const hw::DosError& e) {
        std::fprintf(stderr, "scrawlix-wall restore: %s left as it is: %s\n",
                     shown(wall_name).c_str(), error_words(e).c_str());
        return 1;
    }
    return 0;
}

} // namespace wall_tool
