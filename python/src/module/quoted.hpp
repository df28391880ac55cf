// The quoted form of a text, as every representation of the module shows texts.
#pragma once

#include <string>
#include <string_view>

namespace tc::py {

// The text between double quotes: `"` and `\` preceded by a backslash; tab, carriage return,
// line feed and NUL as \t, \r, \n, \0; grapheme-extending characters and characters that are
// not printable (categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than the space) as
// \u{hex}; every other character unchanged.
std::string quoted(std::string_view text);

}  // namespace tc::py
