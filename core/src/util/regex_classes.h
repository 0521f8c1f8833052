// The Unicode classes that \w and \s stand for in our patterns, written as
// members of a bracket expression (valid inside one and as the body of
// one). The rewrite of util/regex.cc uses them, and so does the build-time
// program cmake/unicode_ranges.cc, which asks RE2 for the code points they
// hold and writes out their complements as explicit ranges.
#pragma once

#include <string_view>

namespace corvane::util {

// \w: Alphabetic, marks, decimal digits, connector punctuation and the two
// joiners. Alphabetic is L, Nl and Other_Alphabetic; the members of
// Other_Alphabetic outside \p{M} are the circled and squared letters.
inline constexpr std::string_view WORD_MEMBERS =
    "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}"
    "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";

// \s: the White_Space characters.
inline constexpr std::string_view SPACE_MEMBERS =
    "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}";

// \d: the decimal digits.
inline constexpr std::string_view DIGIT_MEMBERS = "\\p{Nd}";

}  // namespace corvane::util
