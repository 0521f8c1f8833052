// HTML to plain text for an agent to read: the document head, scripts,
// styles and comments are dropped; headings become "#" lines, list items
// "- " lines, bold text "**…**", images "[image: alt]"; cells, line breaks
// and block elements become spacing and line structure; every other tag is
// stripped, character references are decoded and white space is folded.
//
// A fixed pipeline of global replacements, each linear in the size of its
// input. The patterns are built once per process and shared read-only, so
// both functions are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::html {

// The text of `html` (any UTF-8 text, well-formed HTML or not). Returns a
// new owned text, possibly empty. Cannot fail.
std::string html_to_text(std::string_view html);

// The conversion itself; `html_to_text` forwards to it. File reading calls
// this one directly.
std::string html_to_text_impl(std::string_view html);

}  // namespace corvane::html
