// How the start-up files' numbers are read, and proper case.
#include "scrawlix/initdoor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int32_t IntLo = -32768, IntHi = 32767;
constexpr int32_t LongLo = -2147483647 - 1, LongHi = 2147483647;

struct NumberCase {
    std::string text;
    int32_t as_int;  // read into an int field
    int32_t as_long; // read into a long field
};

class ReadNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, IntAndLongRanges) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(kit::read_number(c.text, IntLo, IntHi), c.as_int);
    EXPECT_EQ(kit::read_number(c.text, LongLo, LongHi), c.as_long);
}

const NumberCase number_cases[] = {
    // bases
    {"&H1F", 31, 31},
    {"&h1f", 31, 31},
    {"&HFFFF", IntHi, 65535},
    {"&H7FFFFFFF", IntHi, LongHi},
    {"&HFFFFFFFFFFFFFFFFFFFF", IntHi, LongHi},
    {"&H1G", 1, 1},
    {"&H", 0, 0},
    {"&O17", 15, 15},
    {"&o17", 15, 15},
    {"&17", 15, 15},
    {"&178", 15, 15},
    {"&8", 0, 0},
    {"&", 0, 0},
    {"&X17", 0, 0},
    {" &H10", 16, 16},
    // where the number starts and stops
    {"  12abc", 12, 12},
    {"\t\n 7", 7, 7},
    {"\n\n-3", -3, -3},
    {"+5", 5, 5},
    {"5-", 5, 5},
    {"1,000", 1, 1},
    {"12:30", 12, 12},
    {"", 0, 0},
    {"abc", 0, 0},
    {"-", 0, 0},
    {".", 0, 0},
    {"\r5", 0, 0},
    {"COM1:", 0, 0},
    // fractions: halves to the even neighbour, decided on the exact digits
    {"2.5", 2, 2},
    {"3.5", 4, 4},
    {"-2.5", -2, -2},
    {"-3.5", -4, -4},
    {"0.5", 0, 0},
    {"1.5", 2, 2},
    {"2.49999999999999999999", 2, 2},
    {"2.50000000000000000001", 3, 3},
    {"2.6", 3, 3},
    {".6", 1, 1},
    {"-.6", -1, -1},
    {"7.", 7, 7},
    {"32767.5", IntHi, 32768},
    // saturation at the field's limits, never a wrap
    {"32767", 32767, 32767},
    {"32768", IntHi, 32768},
    {"-32768", -32768, -32768},
    {"-32769", IntLo, -32769},
    {"65537", IntHi, 65537},
    {"2147483647", IntHi, LongHi},
    {"2147483648", IntHi, LongHi},
    {"-2147483648", IntLo, LongLo},
    {"4294967297", IntHi, LongHi},
    {"99999999999999999999", IntHi, LongHi},
    {"-99999999999", IntLo, LongLo},
    {"1" + std::string(500, '0'), IntHi, LongHi},
    {std::string(1 << 20, '9'), IntHi, LongHi},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadNumber, ::testing::ValuesIn(number_cases));

TEST(ReadNumberRange, ClampsToAnyGivenRange) {
    EXPECT_EQ(kit::read_number("5", 0, 3), 3);
    EXPECT_EQ(kit::read_number("-5", 0, 3), 0);
    EXPECT_EQ(kit::read_number("2", 0, 3), 2);
}

TEST(ProperCase, LettersLowerThenFirstUpper) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"JOHN", "John"},
        {"john", "John"},
        {"mIXED cASE", "Mixed case"},
        {"1ABC", "1abc"},
        {" JOHN", " john"},
        {"\x8e\x99Z", "\x8e\x99z"},
        {std::string("A\0B", 3), std::string("A\0b", 3)},
        {"[Q]", "[q]"},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::proper_case(c.in), c.out) << c.in;
}

} // namespace
