#include "grep/pattern_facts.h"

#include <cctype>
#include <cstdint>
#include <optional>

namespace corvane::grep {
namespace {

bool is_ascii_alnum(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && std::isalnum(u);
}

// Index just past the bracket expression that starts at `i` ('['), or npos
// when it does not close. Handles a leading "]" or "^]", escapes and
// "[:name:]".
std::size_t class_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size()) {
    if (p[j] == '\\') {
      j += 2;
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      j = close == std::string_view::npos ? j + 1 : close + 2;
    } else if (p[j] == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return std::string_view::npos;
}

// Index just past the group that starts at `i` ('('), or npos when it does
// not close.
std::size_t group_end(std::string_view p, std::size_t i) {
  std::size_t depth = 0;
  std::size_t j = i;
  while (j < p.size()) {
    const char c = p[j];
    if (c == '\\') {
      if (j + 1 < p.size() && p[j + 1] == 'Q') {
        const auto stop = p.find("\\E", j + 2);
        if (stop == std::string_view::npos) return std::string_view::npos;
        j = stop + 2;
      } else {
        j += 2;
      }
    } else if (c == '[') {
      j = class_end(p, j);
      if (j == std::string_view::npos) return j;
    } else if (c == '(') {
      ++depth;
      ++j;
    } else if (c == ')') {
      ++j;
      if (--depth == 0) return j;
    } else {
      ++j;
    }
  }
  return std::string_view::npos;
}

// True when the group at `i` sets or clears the case-insensitive flag.
bool group_sets_case_flag(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size() || p[i + 1] != '?') return false;
  for (std::size_t j = i + 2; j < p.size(); ++j) {
    const char c = p[j];
    if (c == ':' || c == ')') return false;
    if (c == 'i') return true;
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return false;
}

// Drops the last character (all its UTF-8 bytes) of `run`.
void drop_last_char(std::string& run) {
  while (!run.empty()) {
    const auto b = static_cast<unsigned char>(run.back());
    run.pop_back();
    if ((b & 0xC0) != 0x80) break;
  }
}

// The value of a simple escape used as a class endpoint, when known.
std::optional<unsigned> escape_value(char e) {
  switch (e) {
    case 't':
      return 0x09;
    case 'r':
      return 0x0D;
    case 'f':
      return 0x0C;
    case 'a':
      return 0x07;
    case 'v':
      return 0x0B;
    default:
      if (!is_ascii_alnum(e)) return static_cast<unsigned char>(e);
      return std::nullopt;
  }
}

// Whether the bracket expression p[i, end) may match a line feed.
bool class_may_match_newline(std::string_view p, std::size_t i, std::size_t end) {
  std::size_t j = i + 1;
  if (j < end && p[j] == '^') return true;
  const std::size_t stop = end - 1;  // the closing ']'
  int prev = -1;                     // the last single member (for ranges), -1 when none
  while (j < stop) {
    const char c = p[j];
    std::optional<unsigned> value;
    if (c == '\\') {
      if (j + 1 >= stop) return true;
      const char e = p[j + 1];
      switch (e) {
        case 'n':
        case 's':
        case 'W':
        case 'D':
        case 'p':
        case 'P':
        case 'x':
        case 'C':
          return true;
        case 'd':
        case 'w':
        case 'S':
          break;
        default:
          if (e >= '0' && e <= '7') return true;
          value = escape_value(e);
          if (!value) return true;
      }
      j += 2;
    } else if (c == '[' && j + 1 < stop && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      if (close == std::string_view::npos) return true;
      const std::string_view name = p.substr(j + 2, close - j - 2);
      if (name.starts_with("^") || name == "space" || name == "cntrl" || name == "ascii") {
        return true;
      }
      j = close + 2;
    } else if (c == '-' && prev >= 0 && j + 1 < stop) {
      // A range prev-hi.
      std::optional<unsigned> hi;
      std::size_t next = j + 2;
      if (p[j + 1] == '\\') {
        if (j + 2 >= stop) return true;
        hi = escape_value(p[j + 2]);
        if (!hi) return true;
        next = j + 3;
      } else {
        hi = static_cast<unsigned char>(p[j + 1]);
      }
      if (prev <= 0x0A && 0x0A <= static_cast<int>(*hi)) return true;
      if (*hi >= 0x80) return true;  // a multi-byte endpoint: do not guess
      prev = -1;
      j = next;
      continue;
    } else {
      value = static_cast<unsigned char>(c);
      ++j;
    }
    if (value && *value == 0x0A) return true;
    prev = value ? static_cast<int>(*value) : -1;
  }
  return false;
}

}  // namespace

RequiredLiteral required_literal(std::string_view p) {
  std::string best;
  std::string run;
  bool pure = true;
  auto flush = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    switch (c) {
      case '\\': {
        if (i + 1 >= p.size()) return {};
        const char e = p[i + 1];
        if (e == 'Q') return {};
        if (static_cast<unsigned char>(e) >= 0x80) return {};
        if (e == 't') {
          run.push_back('\t');
          i += 2;
        } else if (!is_ascii_alnum(e)) {
          run.push_back(e);
          i += 2;
        } else {
          // A class, an assertion or a character code: ends the run.
          pure = false;
          flush();
          i += 2;
          if ((e == 'x' || e == 'p' || e == 'P') && i < p.size()) {
            if (p[i] == '{') {
              const auto close = p.find('}', i);
              if (close == std::string_view::npos) return {};
              i = close + 1;
            } else {
              i += e == 'x' ? 2 : 1;
            }
          }
        }
        break;
      }
      case '[': {
        const auto end = class_end(p, i);
        if (end == std::string_view::npos) return {};
        pure = false;
        flush();
        i = end;
        break;
      }
      case '(': {
        if (group_sets_case_flag(p, i)) return {};
        const auto end = group_end(p, i);
        if (end == std::string_view::npos) return {};
        pure = false;
        flush();
        i = end;
        break;
      }
      case ')':
      case '|':
        return {};
      case '.':
      case '^':
      case '$':
      case '\n':
        pure = false;
        flush();
        ++i;
        break;
      case '*':
      case '?':
        pure = false;
        drop_last_char(run);
        flush();
        ++i;
        break;
      case '+':
        pure = false;
        flush();
        ++i;
        break;
      case '{': {
        pure = false;
        drop_last_char(run);
        flush();
        const auto close = p.find('}', i);
        i = close == std::string_view::npos ? i + 1 : close + 1;
        break;
      }
      default:
        run.push_back(c);
        ++i;
    }
  }
  flush();
  RequiredLiteral out;
  out.whole = pure && !best.empty();
  out.bytes = std::move(best);
  return out;
}

RequiredLiterals required_literals(std::string_view p, std::size_t min_size,
                                   std::size_t max_count) {
  // Look through one group that encloses the whole pattern.
  if (!p.empty() && p[0] == '(' && group_end(p, 0) == p.size()) {
    std::size_t body = 1;
    if (p.starts_with("(?:")) {
      body = 3;
    } else if (p.starts_with("(?P<") || p.starts_with("(?<")) {
      const auto close = p.find('>');
      if (close == std::string_view::npos) return {};
      body = close + 1;
    } else if (p.starts_with("(?")) {
      return {};
    }
    return required_literals(p.substr(body, p.size() - 1 - body), min_size, max_count);
  }
  // Split at the top-level bars.
  std::vector<std::string_view> branches;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') return {};
      i += 2;
    } else if (c == '[') {
      i = class_end(p, i);
      if (i == std::string_view::npos) return {};
    } else if (c == '(') {
      i = group_end(p, i);
      if (i == std::string_view::npos) return {};
    } else if (c == '|') {
      branches.push_back(p.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  branches.push_back(p.substr(std::min(start, p.size())));
  if (branches.size() > max_count) return {};
  RequiredLiterals out;
  out.whole = true;
  for (const auto branch : branches) {
    RequiredLiteral lit = required_literal(branch);
    if (lit.bytes.size() < min_size && !(lit.whole && !lit.bytes.empty())) return {};
    out.whole = out.whole && lit.whole;
    out.any_of.push_back(std::move(lit.bytes));
  }
  return out;
}

bool may_match_newline(std::string_view p) {
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\n' || c == '.') return true;
    if (c == '\\') {
      if (i + 1 >= p.size()) return true;
      const char e = p[i + 1];
      switch (e) {
        case 'n':
        case 's':
        case 'W':
        case 'D':
        case 'p':
        case 'P':
        case 'C':
        case 'x':
          return true;
        case 'Q': {
          const auto stop = p.find("\\E", i + 2);
          const auto body = p.substr(i + 2, stop == std::string_view::npos ? p.npos : stop - i - 2);
          if (body.find('\n') != std::string_view::npos) return true;
          i = stop == std::string_view::npos ? p.size() : stop + 2;
          continue;
        }
        default:
          if (e >= '0' && e <= '7') return true;
      }
      i += 2;
    } else if (c == '[') {
      const auto end = class_end(p, i);
      if (end == std::string_view::npos) return true;
      if (class_may_match_newline(p, i, end)) return true;
      i = end;
    } else {
      ++i;
    }
  }
  return false;
}

bool has_text_anchors(std::string_view p) {
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      const char e = p[i + 1];
      if (e == 'A' || e == 'z') return true;
      if (e == 'Q') {
        const auto stop = p.find("\\E", i + 2);
        if (stop == std::string_view::npos) return false;
        i = stop + 2;
        continue;
      }
      i += 2;
    } else if (c == '[') {
      const auto end = class_end(p, i);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      bool negative = false;
      std::size_t j = i + 2;
      for (; j < p.size() && p[j] != ':' && p[j] != ')'; ++j) {
        if (p[j] == '-') negative = true;
        if (p[j] == 'm' && negative) return true;
        if (!std::isalpha(static_cast<unsigned char>(p[j])) && p[j] != '-') break;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace corvane::grep
