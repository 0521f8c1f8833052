#include "files/html.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "util/ascii.h"
#include "util/numbers.h"
#include "util/regex.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace corvane::html {
namespace {

// RE2's \b is ASCII-only and RE2 has no look-around, so the Unicode word
// boundary after a tag name is spelled out. Every such boundary is followed
// by "[^>]*>", which consumes the character after the name anyway: "<name\b
// [^>]*>" matches exactly what "<name" followed by ">" or by one character
// that is neither a word character nor ">" and then "[^>]*>" matches. The
// \w here is the Unicode class (the regex helper rewrites it).
#define TAG_END "(?:>|[^\\w>][^>]*>)"

// The boundary before "alt=" inside an image tag needs a non-word character
// right before "alt"; since the tag name itself ends in a word character,
// the attribute part must start with a non-word character too, and when it
// is one character long the two are the same character.
constexpr const char* IMG_ALT =
    "(?i)<img[^\\w>](?:[^>]*[^\\w>])?alt=[\"']([^\"']*)[\"'][^>]*/?\\s*>";

#define BLOCK_TAGS                                                                \
  "p|div|section|article|table|tr|ul|ol|blockquote|header|footer|nav|main|aside|" \
  "figure|figcaption|details|summary|dl|dt|dd|pre|address"

// An element pattern "<open>(?s:.*?)<close>" and its opening part alone.
struct Element {
  std::unique_ptr<RE2> open, whole;
};

struct Patterns {
  Element head, script, style, comment;
  std::array<Element, 6> heading;  // levels 1 to 6
  Element bold, strong;
  std::unique_ptr<RE2> list_item, img_alt, img, cell, line_break;
  std::unique_ptr<RE2> block_open, block_close;
  std::unique_ptr<RE2> decimal, hex;
  std::unique_ptr<RE2> word;  // one Unicode word character
};

std::unique_ptr<RE2> build(const std::string& pattern) {
  auto re = util::compile_regex(pattern);
  return re ? std::move(*re) : nullptr;
}

Element element(const std::string& open, const std::string& rest) {
  return {build(open), build(open + rest)};
}

const Patterns& patterns() {
  static const Patterns P = [] {
    Patterns p;
    p.head = element("(?is)<head[\\s>]", ".*?</head>");
    p.script = element("(?is)<script[\\s>]", ".*?</script>");
    p.style = element("(?is)<style[\\s>]", ".*?</style>");
    p.comment = element("(?s)<!--", ".*?-->");
    for (int n = 1; n <= 6; ++n) {
      const std::string level = std::to_string(n);
      p.heading[n - 1] = element("(?is)<h" + level + TAG_END, "(.*?)</h" + level + "\\s*>");
    }
    p.list_item = build("(?i)<li" TAG_END);
    p.bold = element("(?is)<b" TAG_END, "(.*?)</b\\s*>");
    p.strong = element("(?is)<strong" TAG_END, "(.*?)</strong\\s*>");
    p.img_alt = build(IMG_ALT);
    p.img = build("(?i)<img" TAG_END);
    p.cell = build("(?i)<t[dh]" TAG_END);
    p.line_break = build("(?i)<br" TAG_END);
    p.block_open = build("(?i)<(?:" BLOCK_TAGS ")" TAG_END);
    p.block_close = build("(?i)</(?:" BLOCK_TAGS "|h[1-6])>");
    p.decimal = build("&#(\\d+);");
    p.hex = build("(?i)&#x([0-9a-f]+);");
    p.word = build("\\w");
    return p;
  }();
  return P;
}

// The text being converted and a second buffer that each pass writes into;
// swapping them keeps two allocations for the whole pipeline instead of a
// fresh one (and its page faults) per step.
class Text {
 public:
  explicit Text(std::string_view s) : cur_(s) {}
  const std::string& cur() const { return cur_; }
  std::string& cur() { return cur_; }
  // The empty output buffer of a pass, with room for the current text.
  std::string& begin_pass() {
    next_.clear();
    next_.reserve(cur_.size());
    return next_;
  }
  // Makes the pass's output the current text.
  void end_pass() { cur_.swap(next_); }
  std::string take() { return std::move(cur_); }

 private:
  std::string cur_, next_;
};

// Replaces every non-overlapping match of `re`, left to right, by what
// `emit(out, match)` appends. One pass. Only the whole match is asked of
// RE2: extracting capture groups runs its slow NFA over each match (the
// Unicode classes make the programs large), while the few groups the
// pipeline needs are easy to read off the match itself.
template <class Emit>
void replace_all(Text& t, const RE2* re, Emit&& emit) {
  if (!re) return;
  const std::string& in = t.cur();
  const re2::StringPiece text(in.data(), in.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  std::string* out = nullptr;  // made at the first match
  while (pos <= in.size() && re->Match(text, pos, in.size(), RE2::UNANCHORED, &match, 1)) {
    if (!out) out = &t.begin_pass();
    const auto start = static_cast<std::size_t>(match.data() - in.data());
    const std::size_t end = start + match.size();
    out->append(in, pos, start - pos);
    emit(*out, std::string_view(match.data(), match.size()));
    if (end == start) {  // no pattern here matches empty text; guard anyway
      if (end < in.size()) out->push_back(in[end]);
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (!out) return;
  if (pos < in.size()) out->append(in, pos, std::string::npos);
  t.end_pass();
}

void replace_with(Text& t, const RE2* re, std::string_view with) {
  replace_all(t, re, [with](std::string& out, std::string_view) { out += with; });
}

// replace_all for an element pattern. Asked for an unanchored match of
// "<open>.*?<close>", RE2 scans back over everything since the previous
// match to find where it starts; instead the next opening is found (its
// own backward scan is short) and the whole pattern is matched anchored
// there. That is the leftmost match: when no closing follows the first
// opening, none follows any later one, so nothing matches after it.
template <class Emit>
void replace_element(Text& t, const Element& e, Emit&& emit) {
  if (!e.open || !e.whole) return;
  const std::string& in = t.cur();
  const re2::StringPiece text(in.data(), in.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  std::string* out = nullptr;
  while (pos < in.size() && e.open->Match(text, pos, in.size(), RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - in.data());
    if (!e.whole->Match(text, start, in.size(), RE2::ANCHOR_START, &match, 1)) break;
    if (!out) out = &t.begin_pass();
    out->append(in, pos, start - pos);
    emit(*out, std::string_view(match.data(), match.size()));
    pos = start + match.size();  // never empty: the opening holds "<"
  }
  if (!out) return;
  if (pos < in.size()) out->append(in, pos, std::string::npos);
  t.end_pass();
}

void remove_elements(Text& t, const Element& e) {
  replace_element(t, e, [](std::string&, std::string_view) {});
}

// The content of a matched element "<name…>content</name…>": its opening
// tag ends at the first ">" (nothing before it may be ">") and its closing
// tag starts at the last "<" (white space before the final ">" holds none).
std::string_view content_of(std::string_view element) {
  const std::size_t open_end = element.find('>');
  const std::size_t close = element.rfind('<');
  if (open_end == std::string_view::npos || close == std::string_view::npos || close <= open_end)
    return {};
  return element.substr(open_end + 1, close - open_end - 1);
}

// "<prefix>content<suffix>" for every matched element.
void wrap_content(Text& t, const Element& e, std::string_view prefix, std::string_view suffix) {
  replace_element(t, e, [&](std::string& out, std::string_view m) {
    out += prefix;
    out += content_of(m);
    out += suffix;
  });
}

// True when the character that ends right before `end` is not a Unicode
// word character. `word` matches exactly one word character.
bool non_word_before(std::string_view s, std::size_t end, const RE2& word) {
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return !util::is_ascii_word(last);
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 &&
         util::is_utf8_continuation(static_cast<unsigned char>(s[start])))
    --start;
  return !RE2::FullMatch(re2::StringPiece(s.data() + start, end - start), word);
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// The alternative text of a matched image tag "<img…alt='…'…>": the value
// of the last "alt=" that has a word boundary before it and a quoted value
// after it, up to the first quote of either kind (the greedy "[^>]*" before
// "alt=" prefers the last such place). That "[^>]*" cannot pass the tag's
// first ">", so "alt=" lies before it; the quoted value itself may hold ">"
// and is no place to look. The tag's fifth byte is known to be a non-word
// character.
std::string_view alt_of(std::string_view tag, const RE2& word) {
  for (std::size_t j = std::min(tag.find('>'), tag.size()); j-- > 5;) {
    if (j + 6 > tag.size()) continue;
    const auto lower = [&](std::size_t k) {
      return util::ascii_lower(static_cast<unsigned char>(tag[k]));
    };
    if (lower(j) != 'a' || lower(j + 1) != 'l' || lower(j + 2) != 't' || tag[j + 3] != '=' ||
        !is_quote(tag[j + 4]))
      continue;
    const std::size_t close = tag.find_first_of("\"'", j + 5);
    if (close == std::string_view::npos || !non_word_before(tag, j, word)) continue;
    return tag.substr(j + 5, close - j - 5);
  }
  return {};
}

// Every tag "<[^>]+>" removed: from a "<" to the next ">", unless that ">"
// follows right away.
void strip_tags(Text& t) {
  const std::string& in = t.cur();
  std::size_t lt = in.find('<');
  if (lt == std::string::npos) return;
  std::string& out = t.begin_pass();
  std::size_t pos = 0;
  while (lt != std::string::npos) {
    const std::size_t gt = in.find('>', lt + 1);
    if (gt == std::string::npos) break;  // no tag can close any more
    if (gt == lt + 1) {
      lt = in.find('<', gt);
      continue;
    }
    out.append(in, pos, lt - pos);
    pos = gt + 1;
    lt = in.find('<', pos);
  }
  out.append(in, pos, std::string::npos);
  t.end_pass();
}

// The named references that are decoded, with their characters.
struct NamedRef {
  std::string_view name;  // between "&" and ";"
  std::string_view text;
};

constexpr NamedRef NAMED[] = {
    {"lt", "<"},          {"gt", ">"},          {"quot", "\""},       {"#39", "'"},
    {"apos", "'"},        {"nbsp", " "},        {"mdash", "\u2014"},  {"ndash", "\u2013"},
    {"laquo", "\u00AB"},  {"raquo", "\u00BB"},  {"hellip", "\u2026"}, {"bull", "\u2022"},
    {"lsquo", "\u2018"},  {"rsquo", "\u2019"},  {"ldquo", "\u201C"},  {"rdquo", "\u201D"},
    {"copy", "\u00A9"},   {"reg", "\u00AE"},    {"trade", "\u2122"},  {"sect", "\u00A7"},
    {"para", "\u00B6"},   {"deg", "\u00B0"},    {"times", "\u00D7"},  {"divide", "\u00F7"},
    {"frac12", "\u00BD"}, {"frac14", "\u00BC"}, {"frac34", "\u00BE"}, {"plusmn", "\u00B1"},
    {"micro", "\u00B5"},  {"aelig", "\u00E6"},  {"AElig", "\u00C6"},  {"oslash", "\u00F8"},
    {"Oslash", "\u00D8"}, {"aring", "\u00E5"},  {"Aring", "\u00C5"},  {"auml", "\u00E4"},
    {"Auml", "\u00C4"},   {"ouml", "\u00F6"},   {"Ouml", "\u00D6"},   {"uuml", "\u00FC"},
    {"Uuml", "\u00DC"},   {"szlig", "\u00DF"},  {"ntilde", "\u00F1"}, {"Ntilde", "\u00D1"},
    {"ccedil", "\u00E7"}, {"Ccedil", "\u00C7"}, {"eacute", "\u00E9"}, {"Eacute", "\u00C9"},
    {"egrave", "\u00E8"}, {"Egrave", "\u00C8"}, {"ecirc", "\u00EA"},  {"Ecirc", "\u00CA"},
    {"agrave", "\u00E0"}, {"Agrave", "\u00C0"}, {"aacute", "\u00E1"}, {"Aacute", "\u00C1"},
    {"acirc", "\u00E2"},  {"Acirc", "\u00C2"},  {"iacute", "\u00ED"}, {"Iacute", "\u00CD"},
    {"igrave", "\u00EC"}, {"Igrave", "\u00CC"}, {"ocirc", "\u00F4"},  {"Ocirc", "\u00D4"},
    {"oacute", "\u00F3"}, {"Oacute", "\u00D3"}, {"ograve", "\u00F2"}, {"Ograve", "\u00D2"},
    {"uacute", "\u00FA"}, {"Uacute", "\u00DA"}, {"ugrave", "\u00F9"}, {"Ugrave", "\u00D9"},
};
static_assert(std::size(NAMED) == 72);

constexpr std::size_t LONGEST_NAME = 6;

std::optional<std::string_view> named_ref(std::string_view name) {
  for (const NamedRef& r : NAMED)
    if (r.name == name) return r.text;
  return std::nullopt;
}

// Applies the named-reference table. Replacing entry by entry in table order
// gives the same text as this single pass: references cannot overlap (a
// reference holds "&" and ";" only at its ends), and no decoded character is
// "&", ";", "#" or an ASCII letter or digit, so a replacement never forms a
// new reference with its neighbours.
void decode_named(Text& t) {
  const std::string& in = t.cur();
  std::size_t amp = in.find('&');
  if (amp == std::string::npos) return;
  std::string& out = t.begin_pass();
  std::size_t pos = 0;
  for (; amp != std::string::npos; amp = in.find('&', amp + 1)) {
    const std::size_t limit = std::min(in.size(), amp + 2 + LONGEST_NAME);
    std::size_t semi = amp + 1;
    while (semi < limit && in[semi] != ';' && in[semi] != '&') ++semi;
    if (semi >= limit || in[semi] != ';') continue;
    const auto text = named_ref(std::string_view(in).substr(amp + 1, semi - amp - 1));
    if (!text) continue;
    out.append(in, pos, amp - pos);
    out += *text;
    pos = semi + 1;
    amp = semi;
  }
  out.append(in, pos, std::string::npos);
  t.end_pass();
}

// The character of a numeric reference's digits in `base`, or nothing when
// a digit is not ASCII, the number does not fit in 32 bits or is no Unicode
// scalar value.
void append_numeric(std::string& out, std::string_view digits, int base) {
  const auto v = util::parse_unsigned<std::uint32_t>(digits, base);
  if (!v || (*v >= 0xD800 && *v <= 0xDFFF) || *v > 0x10FFFF) return;
  util::append_code_point(out, static_cast<char32_t>(*v));
}

// Every "&amp;" as "&", left to right, in one pass.
void decode_amp(Text& t) {
  constexpr std::string_view AMP = "&amp;";
  const std::string& in = t.cur();
  std::size_t hit = in.find(AMP);
  if (hit == std::string::npos) return;
  std::string& out = t.begin_pass();
  std::size_t pos = 0;
  for (; hit != std::string::npos; hit = in.find(AMP, pos)) {
    out.append(in, pos, hit - pos);
    out.push_back('&');
    pos = hit + AMP.size();
  }
  out.append(in, pos, std::string::npos);
  t.end_pass();
}

// Byte length of the white-space character at `i` other than the line feed
// (the Unicode White_Space property without U+000A), or 0.
std::size_t blank_at(std::string_view s, std::size_t i) {
  const util::DecodedChar d = util::decode_utf8(s, i);
  return d.valid && d.cp != '\n' && util::is_white_space(d.cp) ? d.len : 0;
}

// Bytes that may start a white-space character other than the line feed.
constexpr std::array<bool, 256> BLANK_LEAD = [] {
  std::array<bool, 256> t{};
  for (const unsigned c : {0x09u, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0xC2u, 0xE1u, 0xE2u, 0xE3u})
    t[c] = true;
  return t;
}();

// Every run of white space other than the line feed as one space. Written
// by hand because a run sits between almost every pair of words, and a
// regex match per run costs far more than this scan. In place: the write
// position never passes the read position.
void fold_blanks(Text& t) {
  std::string& s = t.cur();
  char* const d = s.data();
  const std::size_t n = s.size();
  std::size_t w = 0, i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(d[i]);
    std::size_t k = BLANK_LEAD[b] ? blank_at(s, i) : 0;
    if (k == 0) {
      d[w++] = static_cast<char>(b);
      ++i;
      continue;
    }
    do {
      i += k;
      k = i < n && BLANK_LEAD[static_cast<unsigned char>(d[i])] ? blank_at(s, i) : 0;
    } while (k != 0);
    d[w++] = ' ';
  }
  s.resize(w);
}

// Every run of three or more line feeds as two, in place.
void fold_blank_lines(Text& t) {
  std::string& s = t.cur();
  char* const d = s.data();
  const std::size_t n = s.size();
  std::size_t w = 0, i = 0, run = 0;
  for (; i < n; ++i) {
    if (d[i] == '\n' && ++run > 2) continue;
    if (d[i] != '\n') run = 0;
    d[w++] = d[i];
  }
  s.resize(w);
}

// Every line trimmed at both ends, then the whole text, in place. After the
// blank-run step the only white space left is " " and "\n", so trimming
// spaces within lines and spaces and line feeds overall is the full
// white-space trim.
void trim_lines(Text& t) {
  std::string& s = t.cur();
  char* const d = s.data();
  const std::size_t n = s.size();
  std::size_t w = 0, start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    const std::size_t stop = nl == std::string::npos ? n : nl;
    std::size_t a = start, b = stop;
    while (a < b && d[a] == ' ') ++a;
    while (b > a && d[b - 1] == ' ') --b;
    for (std::size_t k = a; k < b; ++k) d[w++] = d[k];
    if (nl == std::string::npos) break;
    d[w++] = '\n';
    start = nl + 1;
  }
  s.resize(w);
  const auto last = s.find_last_not_of(" \n");
  if (last == std::string::npos) {
    s.clear();
    return;
  }
  s.resize(last + 1);
  s.erase(0, s.find_first_not_of(" \n"));
}

}  // namespace

std::string html_to_text(std::string_view html) { return html_to_text_impl(html); }

std::string html_to_text_impl(std::string_view html) {
  const Patterns& p = patterns();
  Text t(html);
  remove_elements(t, p.head);
  remove_elements(t, p.script);
  remove_elements(t, p.style);
  remove_elements(t, p.comment);
  for (std::size_t n = 1; n <= 6; ++n) {
    std::string prefix(n + 2, '#');  // "\n", n times '#', " "
    prefix.front() = '\n';
    prefix.back() = ' ';
    wrap_content(t, p.heading[n - 1], prefix, "\n");
  }
  replace_with(t, p.list_item.get(), "\n- ");
  wrap_content(t, p.bold, "**", "**");
  wrap_content(t, p.strong, "**", "**");
  if (p.word) {
    replace_all(t, p.img_alt.get(), [&](std::string& out, std::string_view m) {
      out += "[image: ";
      out += alt_of(m, *p.word);
      out += "]";
    });
  }
  replace_with(t, p.img.get(), "");
  replace_with(t, p.cell.get(), "\t");
  replace_with(t, p.line_break.get(), "\n");
  replace_with(t, p.block_open.get(), "\n");
  replace_with(t, p.block_close.get(), "\n");
  strip_tags(t);
  decode_named(t);
  // "&#" digits ";" and "&#x" digits ";".
  replace_all(t, p.decimal.get(), [](std::string& out, std::string_view m) {
    append_numeric(out, m.substr(2, m.size() - 3), 10);
  });
  replace_all(t, p.hex.get(), [](std::string& out, std::string_view m) {
    append_numeric(out, m.substr(3, m.size() - 4), 16);
  });
  decode_amp(t);
  fold_blanks(t);
  fold_blank_lines(t);
  trim_lines(t);
  return t.take();
}

}  // namespace corvane::html
