// The PC's character set, code page 437, and Unicode: the one table the project has, for
// every place that shows the door's bytes on a terminal of today (the sysop's frames, a UTF-8
// caller's line, the tools) or reads what such a terminal types.
#pragma once

#include <cstdint>
#include <string>

namespace hw {

// The Unicode character for a code page 437 glyph (0-255; 0 shows as a blank). Codes 1-31 and
// 127 give the pictures the PC's character generator has for them.
char32_t cp437_to_unicode(uint8_t glyph);
// The code page 437 byte for a Unicode character, or -1 when it has none. ASCII, control
// characters included, is itself.
int unicode_to_cp437(char32_t ch);
// Appends the UTF-8 bytes of a Unicode character.
void put_utf8(std::string& out, char32_t ch);

} // namespace hw
