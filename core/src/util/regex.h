// The one place where caller and fixed patterns are compiled with RE2, so
// every component gets the same settings: UTF-8, no logging, a memory budget
// large enough for big patterns to stay on the DFA, Unicode meanings of
// \d, \w and \s (RE2's own are ASCII-only), and classes of one letter in
// both cases that hold those two letters only. RE2's \b stays ASCII.
// Compiled RE2 objects are immutable and safe to share between threads.
//
// Each thread also keeps the last caller pattern it compiled through
// `cached_regex`, so that repeated searches with one pattern (the JSON-field
// search, the element cache's drill-down) compile it once per thread; being
// per thread, it needs no lock.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace corvane::util {

struct RegexFlags {
  bool case_insensitive = false;  // (?i) for the whole pattern
  bool dot_nl = false;            // `.` also matches \n
  bool never_nl = false;          // no match may contain \n
  bool literal = false;           // the pattern is a literal text
  bool longest_match = false;     // leftmost-longest instead of leftmost-first
  bool multi_line = false;        // "^" and "$" also match at line breaks ((?m) first)
};

// `pattern` with \d, \D, \w, \W, \s, \S rewritten to Unicode classes, inside
// and outside character classes, and each bracket expression of exactly one
// ASCII letter in both cases ("[kK]", "[\x53s]") rewritten to an
// alternation of the two letters, which RE2 does not widen by case folding
// when it merges alternatives ("[kK]|x" would take in the Kelvin sign).
// Escapes it does not know are copied as they are, so RE2 reports their
// errors.
std::string unicode_classes(std::string_view pattern);

// A caller's pattern rewritten once (`unicode_classes`), to be compiled in
// as many forms as a caller needs. Borrows `pattern`, which must outlive it.
class RegexSource {
 public:
  explicit RegexSource(std::string_view pattern);

  // The pattern compiled with `flags` (`literal` takes the text as
  // written). Returns the owned RE2, or RE2's error text for the pattern
  // as the caller wrote it. Throws only std::bad_alloc.
  [[nodiscard]] std::expected<std::unique_ptr<re2::RE2>, std::string> compile(
      const RegexFlags& flags = {}) const;

 private:
  std::string_view pattern_;
  std::string rewritten_;
};

// RegexSource(pattern).compile(flags), for a pattern compiled in one form.
[[nodiscard]] std::expected<std::unique_ptr<re2::RE2>, std::string> compile_regex(
    std::string_view pattern, const RegexFlags& flags = {});

// `pattern` compiled with default flags, answered from this thread's
// last-pattern cache when it holds the same text; a pattern that compiles
// replaces the entry, one that fails leaves it (RE2's error text). The
// expression is shared with the cache and stays valid after the entry
// changes.
[[nodiscard]] std::expected<std::shared_ptr<const re2::RE2>, std::string> cached_regex(
    std::string_view pattern);

// The expression held by this thread's last-pattern cache, or null when it
// is empty. Lets tests see whether a call compiled its pattern anew.
const re2::RE2* cached_regex_entry();

// Memory budget handed to RE2 for every compiled pattern.
inline constexpr long long REGEX_MAX_MEM = 1LL << 30;

}  // namespace corvane::util
