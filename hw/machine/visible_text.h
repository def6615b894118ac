// Which characters of a text from outside (a directory's name, a caller's name, what a door or
// the system said) a program of this system writes to a terminal or a log as they are. One rule
// for the door's log, the console tool and the wall tool, so no name can work the terminal it is
// shown on, or hide and reorder the text around it.
#pragma once

#include <cstddef>
#include <string_view>

namespace hw {

// Whether the code point shows as a glyph of its own: not a C0 or C1 control or DEL, not a
// format character (Unicode's category Cf: the bidirectional marks, embeddings, overrides and
// isolates U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069 and U+061C, the zero-width
// characters, the soft hyphen, the tags, ...) and not the line or paragraph separator. A format
// character shows nothing and changes what the characters around it look like ("abc" U+202E
// "txt.exe" reads "abcexe.txt"), so it is made visible as a control is.
bool shows_as_glyph(char32_t cp);

// The length of the character that begins `text` when it is well-formed UTF-8 (not overlong, no
// surrogate, at most U+10FFFF), with its code point in `cp`; 0 when it is none.
size_t utf8_at(std::string_view text, char32_t& cp);

} // namespace hw
