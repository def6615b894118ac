// The drop-file reader (kit/initdoor READDROP) on a DOOR.SYS of the scripted machine's files.
//
// Input: the first byte's low bit is DOOR.CNF's record-locking switch (SkipLockCheck); the
// rest, expanded (fuzz::expand: 0xFE c s repeats the last s bytes c + 1 more times), is
// DOOR.SYS.
//
// Checked: a file that can be read gives 0 or raises error 62 (input past end) and nothing
// else; 62 for fewer than 31 lines, 0 for 35 lines or more; then every text field holds its
// line as an independent reading of the file has it (where the file has that line), every
// number field whose line is a plain whole number holds that number saturated to the field's
// range, the yes/no fields follow their lines, the port is 0-9 and the session is local
// exactly when it is 0, and the caller's first and last name are in proper case and are the
// words of line 10.
#include "support/fuzz_support.h"
#include "support/harness.h"
#include "support/scratch.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// The value of a line that is blanks or tabs, a sign and digits, and then anything but a
// fraction; saturated to [lo, hi]. Nothing for any other line.
std::optional<int64_t> plain_number(const std::string& line, int64_t lo, int64_t hi) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return std::nullopt;
    bool negative = false;
    if (line[i] == '+' || line[i] == '-') negative = line[i++] == '-';
    const size_t first = i;
    int64_t magnitude = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (line[i] - '0'), int64_t{1} << 40);
    if (i == first || (i < line.size() && line[i] == '.')) return std::nullopt;
    const int64_t value = negative ? -magnitude : magnitude;
    return value < lo ? lo : value > hi ? hi : value;
}

bool proper_case(const std::string& s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] >= 'A' && s[i] <= 'Z') return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void check_fields(const std::vector<std::string>& lines) {
    const SessionRecord& s = Session;
    auto has = [&](int number) { return static_cast<size_t>(number) <= lines.size(); };
    auto line = [&](int number) { return lines[static_cast<size_t>(number) - 1]; };

    const struct {
        int number;
        const Text& field;
    } texts[] = {
        {10, s.UserName},     {11, s.CallingFrom},    {12, s.HomePhone}, {13, s.BusinessPhone},
        {17, s.LastCallDate}, {25, s.ExpirationDate}, {32, s.BirthDate}, {33, s.MainDir},
        {34, s.GenDir},       {35, s.SysopName},      {36, s.Alias},     {37, s.EventTime},
        {43, s.LastScanDate},
    };
    for (const auto& t : texts)
        if (has(t.number))
            FUZZ_REQUIRE(t.field == line(t.number), "line " + std::to_string(t.number) + " is " +
                                                        fuzz::shown(line(t.number)) +
                                                        ", its field " + fuzz::shown(t.field));

    constexpr int64_t IntMin = std::numeric_limits<Int>::min(),
                      IntMax = std::numeric_limits<Int>::max();
    constexpr int64_t LongMin = std::numeric_limits<Long>::min(),
                      LongMax = std::numeric_limits<Long>::max();
    const struct {
        int number;
        int64_t value;
        bool is_long;
    } numbers[] = {
        {2, s.BaudRate, true},        {3, s.DataBits, false},          {15, s.SecurityLevel, false},
        {16, s.TimesOn, true},        {19, s.MinutesLeft, false},      {21, s.PageLength, false},
        {26, s.UserRecordNo, true},   {28, s.Uploads, true},           {29, s.Downloads, true},
        {30, s.DailyDownloadK, true}, {31, s.MaxDailyDownloadK, true}, {42, s.TimeAdjust, false},
        {46, s.MaxDailyFiles, false}, {47, s.FilesToday, false},       {48, s.UploadK, true},
        {49, s.DownloadK, true},      {51, s.DoorsOpened, true},       {52, s.MessagesLeft, true},
    };
    for (const auto& n : numbers) {
        if (!has(n.number)) continue;
        const std::optional<int64_t> want = n.is_long
                                                ? plain_number(line(n.number), LongMin, LongMax)
                                                : plain_number(line(n.number), IntMin, IntMax);
        if (want)
            FUZZ_REQUIRE(n.value == *want, "line " + std::to_string(n.number) + " is " +
                                               fuzz::shown(line(n.number)) + ", its field " +
                                               std::to_string(n.value));
    }

    auto first_y = [&](int number) { return !line(number).empty() && line(number)[0] == 'Y'; };
    FUZZ_REQUIRE(s.ScreenDisplay == first_y(6) && s.PrinterToggle == first_y(7) &&
                     s.PageBell == first_y(8) && s.CallerAlarm == first_y(9),
                 "a yes/no field of lines 6-9 does not follow its line");
    FUZZ_REQUIRE(s.GraphicsMode == (line(20) == "GR"), "graphics mode against line 20");
    FUZZ_REQUIRE(s.ExpertMode == (line(22) == "Y"), "expert mode against line 22");

    FUZZ_REQUIRE(s.ComPort >= 0 && s.ComPort <= 9, "port " + std::to_string(s.ComPort));
    FUZZ_REQUIRE(s.LocalMode == (s.ComPort == 0 ? 1 : 0),
                 "LocalMode " + std::to_string(s.LocalMode) + " with port " +
                     std::to_string(s.ComPort));

    FUZZ_REQUIRE(proper_case(s.FirstName) && proper_case(s.LastName),
                 "names not in proper case: " + fuzz::shown(s.FirstName) + " " +
                     fuzz::shown(s.LastName));
    const std::string& name = line(10);
    const size_t blank = name.find(' ');
    const std::string first = name.substr(0, blank);
    if (first != "SYSOP")
        FUZZ_REQUIRE(lower(s.FirstName) == lower(first),
                     "first name " + fuzz::shown(s.FirstName) + " of " + fuzz::shown(name));
    const std::string last = blank == std::string::npos ? "" : name.substr(blank + 1);
    FUZZ_REQUIRE(lower(s.LastName) == lower(last),
                 "last name " + fuzz::shown(s.LastName) + " of " + fuzz::shown(name));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    if (size == 0) return 0;
    const std::string bytes = fuzz::expand(data + 1, size - 1);
    scratch.dir.write("DOOR.SYS", bytes);
    hw::install(scratch.machine.services());
    kit_reset();
    Session.DropFileDir = scratch.dir.path();
    Session.SkipLockCheck = data[0] & 1;

    const std::vector<std::string> lines = fuzz::text_lines(bytes, hw::TextReader::MaxLine);
    int result = -1;
    const int number = harness::raised([&] { result = READDROP(); });
    const std::string count = std::to_string(lines.size()) + " lines";
    if (number != 0) {
        FUZZ_REQUIRE(number == hw::err::InputPastEnd,
                     "error " + std::to_string(number) + ", " + count);
        FUZZ_REQUIRE(lines.size() < 35, "error 62 with " + count);
    } else {
        FUZZ_REQUIRE(result == 0, "READDROP gave " + std::to_string(result) + " for a file there");
        FUZZ_REQUIRE(lines.size() >= 31, "no error 62 with " + count);
        check_fields(lines);
    }
    kit_reset();
    hw::install(hw::Machine{});
    return 0;
}
