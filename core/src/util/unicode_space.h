// Unicode white space: the characters with the White_Space property and
// trimming of UTF-8 text by them (ASCII space, tab, CR, LF, VT, FF, NEL,
// no-break space, the Unicode spaces and separators). Pure and thread-safe.
#pragma once

#include <string_view>

namespace corvane::util {

// True when `cp` has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` without leading and trailing White_Space characters; a view into
// it. A byte sequence that is not UTF-8 counts as a character that is no
// white space.
std::string_view trim_white_space(std::string_view text);

// `text` without trailing White_Space characters; a view into it.
std::string_view trim_white_space_end(std::string_view text);

}  // namespace corvane::util
