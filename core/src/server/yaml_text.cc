#include "server/yaml_text.h"

#include "util/ascii.h"
#include "util/utf8.h"

namespace corvane::server::yaml_text {
namespace {

// Empty input fails, so a prefix or sign with no digits after it ("0x", "0o", "-") is not an
// integer and ends up a string.
bool all_of(std::string_view s, bool (*pred)(unsigned char)) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!pred(c)) return false;
  return true;
}
bool digit(unsigned char c) { return util::is_ascii_digit(c); }
bool octal(unsigned char c) { return util::is_ascii_octal(c); }
bool hex(unsigned char c) { return util::is_ascii_hex(c); }

// The prefixes are tested before a sign is dropped, so "0x1F" is an integer but "-0x1F" fails at
// the 'x' and becomes a string. Only the form is checked: leading zeros pass ("007"), and so does
// a number too long for any machine type.
bool is_integer(std::string_view s) {
  if (s.starts_with("0o")) return all_of(s.substr(2), octal);
  if (s.starts_with("0x")) return all_of(s.substr(2), hex);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return all_of(s, digit);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_float(std::string_view s) {
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
  for (std::string_view special : {".inf", ".Inf", ".INF"})
    if (rest == special) return true;
  // Compared with the unstripped text, unlike the infinities above: "-.inf" is a float, "-.nan" a
  // string.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  std::size_t i = 0;
  // Moves `i` past a run of digits and returns its length, so callers can tell an empty run.
  auto digits = [&] {
    const std::size_t start = i;
    while (i < rest.size() && util::is_ascii_digit(rest[i])) ++i;
    return i - start;
  };
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    // A leading point needs a digit after it (".5"); after whole digits the fraction may be empty,
    // so "1." and "1.e3" pass.
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  // Leftover text means no float: "1.2.3" stops at the second point with i = 3 of 5.
  return i == rest.size();
}

}  // namespace

std::optional<bool> plain_bool(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

Plain resolve_plain(std::string_view t) {
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return Plain::null;
  // Tests that a boolean was spelled, not its value, so "false" counts too.
  if (plain_bool(t)) return Plain::boolean;
  // Must come before the float test, which also accepts bare digits: "12" would otherwise be
  // floating.
  if (is_integer(t)) return Plain::integer;
  if (is_float(t)) return Plain::floating;
  return Plain::string;
}

// Compares full tags only. The shorthand "!!str" is not expanded and gives false, as does a name
// outside the seven listed, such as "binary".
bool is_standard_tag(std::string_view tag) {
  if (tag.empty() || tag == "!" || tag == "?") return true;
  constexpr std::string_view prefix = "tag:yaml.org,2002:";
  if (!tag.starts_with(prefix)) return false;
  tag.remove_prefix(prefix.size());
  return tag == "str" || tag == "bool" || tag == "int" || tag == "float" || tag == "null" ||
         tag == "seq" || tag == "map";
}

bool written_non_plain(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return false;
  std::string_view s = text.substr(offset);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Flow indicators end a property too: in `[!t, "x"]` the tag stands on
  // an empty value. A verbatim tag `!<...>` may hold them, so it ends at '>'.
  auto ends_property = [&](char c) { return blank(c) || std::string_view(",[]{}").contains(c); };
  // Each round drops one property and the space after it, so anchor and tag may come in either
  // order. For `&a !t "x"` the first round leaves `!t "x"`, the second `"x"`, and the result is
  // true.
  while (!s.empty() && (s[0] == '&' || s[0] == '!')) {
    if (s.starts_with("!<")) {
      const std::size_t close = s.find('>');
      s.remove_prefix(close == std::string_view::npos ? s.size() : close + 1);
    }
    while (!s.empty() && !ends_property(s[0])) s.remove_prefix(1);
    // Blanks, line ends and comments may stand between properties and value.
    for (;;) {
      while (!s.empty() && blank(s[0])) s.remove_prefix(1);
      if (s.empty() || s[0] != '#') break;
      const std::size_t eol = s.find('\n');
      // The line end itself stays, and the blank skip of the next pass removes it; an unterminated
      // comment uses up the text, which gives false.
      s.remove_prefix(eol == std::string_view::npos ? s.size() : eol);
    }
  }
  return !s.empty() && (s[0] == '"' || s[0] == '\'' || s[0] == '|' || s[0] == '>');
}

std::optional<std::size_t> find_forbidden_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as controls.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return i;
  }
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(HEX[c >> 4]);
          out.push_back(HEX[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// Characters that YAML readers take for a line break, a byte-order mark or
// a character outside the printable set, and so never leave in a plain
// scalar: C0 and C1 controls, DEL, NEL, the line and paragraph separators,
// U+FEFF and the two non-characters at the end of the BMP.
bool needs_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
         cp == 0xFFFE || cp == 0xFFFF;
}

// Words that YAML 1.1 readers resolve to a boolean, a null or a merge or
// value key (in YAML 1.2 a few of them are text; writing them quoted costs
// nothing).
bool reserved_word(std::string_view t) {
  static constexpr std::string_view WORDS[] = {
      "y",    "Y",    "yes",  "Yes",   "YES",   "n",     "N",  "no", "No", "NO",
      "true", "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off",
      "Off",  "OFF",  "~",    "null",  "Null",  "NULL",  "<<", "="};
  for (std::string_view w : WORDS)
    if (t == w) return true;
  return false;
}

// A cursor over a text for the YAML 1.1 number and date forms below; each
// form is matched whole, as the readers' resolvers match their patterns.
class Scan {
 public:
  explicit Scan(std::string_view t) : t_(t) {}
  bool done() const { return i_ == t_.size(); }
  bool eat(char c) {
    if (i_ == t_.size() || t_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool eat_any(std::string_view set) {
    if (i_ == t_.size() || !set.contains(t_[i_])) return false;
    ++i_;
    return true;
  }
  void eat_sign() { eat_any("+-"); }
  // The characters of `set` from here on; returns them.
  std::string_view run(std::string_view set) {
    const std::size_t start = i_;
    while (i_ < t_.size() && set.contains(t_[i_])) ++i_;
    return t_.substr(start, i_ - start);
  }
  std::string_view digits() { return run(DIGITS); }
  // [eE][-+][0-9]+, when it stands here.
  bool exponent() {
    if (!eat_any("eE")) return true;
    return eat_any("+-") && !digits().empty();
  }
  // (:[0-5]?[0-9])+, the base-60 groups of a number.
  bool sexagesimal_groups() {
    bool any = false;
    while (eat(':')) {
      const std::string_view d = digits();
      if (!(d.size() == 1 || (d.size() == 2 && d[0] <= '5'))) return false;
      any = true;
    }
    return any;
  }

  static constexpr std::string_view DIGITS = "0123456789";

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

// A YAML 1.1 integer: [-+]? then 0b[01_]+, 0[0-7_]+, 0x[0-9a-fA-F_]+,
// 0, [1-9][0-9_]*, or [1-9][0-9_]* with base-60 groups (1:30).
bool yaml11_int(std::string_view t) {
  const auto whole = [&](auto&& rest) {
    Scan s(t);
    s.eat_sign();
    return rest(s) && s.done();
  };
  return whole([](Scan& s) { return s.eat('0') && s.eat('b') && !s.run("01_").empty(); }) ||
         whole([](Scan& s) { return s.eat('0') && !s.run("01234567_").empty(); }) ||
         whole([](Scan& s) {
           return s.eat('0') && s.eat('x') && !s.run("0123456789abcdefABCDEF_").empty();
         }) ||
         whole([](Scan& s) { return s.eat('0'); }) || whole([](Scan& s) {
           if (!s.eat_any("123456789")) return false;
           s.run("0123456789_");
           return s.done() || s.sexagesimal_groups();
         });
}

// A YAML 1.1 float, in the form of the type's definition or of PyYAML's
// resolver (the two differ): [-+]?([0-9][0-9_]*)?\.[0-9.]*([eE][-+][0-9]+)?,
// [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)?, \.[0-9][0-9_]*([eE][-+][0-9]+)?,
// and the base-60 [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*. The infinities
// and not-a-numbers are YAML 1.2's too.
bool yaml11_float(std::string_view t) {
  {
    Scan s(t);
    const bool sign = s.eat_any("+-");
    const std::string_view whole = s.run("0123456789_");
    if (!whole.empty() && !Scan::DIGITS.contains(whole[0])) return false;
    if (s.eat('.')) {
      const std::string_view frac = s.run("0123456789._");
      if (s.exponent() && s.done()) {
        const bool no_underscore = !frac.contains('_');
        const bool no_dot = !frac.contains('.');
        if (no_underscore || (no_dot && !whole.empty()) ||
            (no_dot && !sign && !frac.empty() && Scan::DIGITS.contains(frac[0])))
          return true;
      }
    }
  }
  Scan s(t);
  s.eat_sign();
  if (!s.eat_any(Scan::DIGITS)) return false;
  s.run("0123456789_");
  if (!s.sexagesimal_groups() || !s.eat('.')) return false;
  s.run("0123456789_");
  return s.done();
}

// A YAML 1.1 timestamp: [0-9]{4}-[0-9]{2}-[0-9]{2}, or
// [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}
// (\.[0-9]*)?([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?.
bool yaml11_timestamp(std::string_view t) {
  Scan s(t);
  const auto count = [&](std::size_t low, std::size_t high) {
    const std::size_t n = s.digits().size();
    return n >= low && n <= high;
  };
  if (!(count(4, 4) && s.eat('-'))) return false;
  const std::size_t month = s.digits().size();
  if (!(month >= 1 && month <= 2 && s.eat('-'))) return false;
  const std::size_t day = s.digits().size();
  if (month == 2 && day == 2 && s.done()) return true;
  if (!(day >= 1 && day <= 2)) return false;
  if (!s.eat_any("Tt") && s.run(" \t").empty()) return false;
  if (!(count(1, 2) && s.eat(':') && count(2, 2) && s.eat(':') && count(2, 2))) return false;
  if (s.eat('.')) s.digits();
  if (s.done()) return true;
  s.run(" \t");
  if (s.eat('Z')) return s.done();
  if (!s.eat_any("+-") || !count(1, 2)) return false;
  if (s.eat(':') && !count(2, 2)) return false;
  return s.done();
}

bool plain_is_exact(std::string_view t) {
  if (t.empty() || resolve_plain(t) != Plain::string || reserved_word(t) || yaml11_int(t) ||
      yaml11_float(t) || yaml11_timestamp(t))
    return false;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(t.front()) || blank(t.back()) || t.back() == ':') return false;
  // Indicators that start something other than a plain scalar; "-", "?" and
  // ":" do so only before a blank.
  if (std::string_view(",[]{}#&*!|>'\"%@`").contains(t[0])) return false;
  if (std::string_view("-?:").contains(t[0]) && t.size() > 1 && blank(t[1])) return false;
  if (t.size() == 1 && std::string_view("-?:").contains(t[0])) return false;
  for (std::size_t i = 0; i < t.size();) {
    const util::DecodedChar ch = util::decode_utf8(t, i);
    if (!ch.valid || ch.cp == '\t' || needs_escape(ch.cp)) return false;
    // ": " ends a key and " #" starts a comment.
    if (ch.cp == ':' && i + 1 < t.size() && t[i + 1] == ' ') return false;
    if (ch.cp == '#' && i > 0 && t[i - 1] == ' ') return false;
    i += ch.len;
  }
  return true;
}

void append_hex(std::string& out, char escape, char32_t cp, int digits) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out.push_back('\\');
  out.push_back(escape);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(HEX[(cp >> shift) & 0xF]);
}

}  // namespace

std::string scalar(std::string_view text) {
  if (plain_is_exact(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const util::DecodedChar ch = util::decode_utf8(text, i);
    const std::string_view bytes = text.substr(i, ch.len);
    i += ch.len;
    switch (ch.cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (!ch.valid)
      out += bytes;  // no escape spells a byte; the caller's text is UTF-8
    else if (needs_escape(ch.cp))
      append_hex(out, ch.cp < 0x100 ? 'x' : 'u', ch.cp, ch.cp < 0x100 ? 2 : 4);
    else
      out += bytes;
  }
  out.push_back('"');
  return out;
}

std::string quoted_list(std::span<const std::string_view> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quoted(items[i]);
  }
  out += "]";
  return out;
}

std::string location(std::string_view text, std::size_t offset) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(col);
}

}  // namespace corvane::server::yaml_text
