// Gitignore-style globs: parsing of ignore-file lines and of single globs,
// and sets of them compiled for fast matching against relative paths.
//
// Matching follows git's rules, on bytes and case-sensitively: `*` and `?`
// never match "/", a class `[...]` (negated with `!` or `^`, POSIX classes
// such as `[:alpha:]`) never matches "/", `\` escapes the next byte, and
// `**` is recursive only as a whole component ("**/x", "x/**", "a/**/b",
// "**"); elsewhere it is a plain `*`. Like git, a pattern with a slash
// matches its literal start (up to the first wildcard) on its own, so a `**`
// right after that start opens a component too ("foo**/bar" matches
// "foo/x/bar" and "foobar"). A pattern without a slash (other than a
// trailing one) matches the final component at any depth; a pattern with one
// is anchored to the directory its paths are relative to.
//
// A compiled `GlobSet` is immutable and safe to share between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::walk::glob {

// How the text of a glob is read.
struct Syntax {
  // `{a,b}` alternatives (not nested); false reads braces literally, as git
  // does. Default: false.
  bool alternates = false;
  // Malformed globs (unclosed class or group, dangling escape, reversed
  // range, unknown class name) are errors; false makes such a glob match
  // nothing, as git does. Default: false.
  bool strict = false;
};

// One parsed pattern.
struct Pattern {
  std::string glob;       // the glob, without "!", leading "/" or trailing "/"
  bool negated = false;   // "!": re-includes (whitelists) what it matches
  bool dir_only = false;  // trailing "/": matches directories only
  bool anchored = false;  // matched against the whole relative path
};

// Parses one line of an ignore file (or one override glob): comments ("#"),
// blank lines and trailing unescaped spaces are dropped; "\#" and "\!" stand
// for themselves. Returns nullopt for a line that holds no pattern, or the
// error text of a malformed glob (only with `syntax.strict`; otherwise a
// malformed glob gives nullopt, since it can match nothing).
[[nodiscard]] std::expected<std::optional<Pattern>, std::string> parse_line(std::string_view line,
                                                                            Syntax syntax);

// A plain glob matched against file names (never anchored, never negated),
// as the file-type table holds them.
Pattern name_glob(std::string_view glob);

// Every pattern of an ignore file's text, in order (lines split on "\n",
// a "\r" before it dropped, a leading UTF-8 byte-order mark skipped).
std::vector<Pattern> parse_ignore_text(std::string_view text);

class GlobSet {
 public:
  // Compiles `patterns` (kept in order: later ones take precedence). Fails
  // with the text of a malformed glob (strict syntax only) or of the regular
  // expression engine when the combined expressions cannot be built.
  [[nodiscard]] static std::expected<GlobSet, std::string> build(
      const std::vector<Pattern>& patterns, Syntax syntax = {});

  GlobSet();
  GlobSet(GlobSet&&) noexcept;
  GlobSet& operator=(GlobSet&&) noexcept;
  ~GlobSet();

  // Index of the last pattern matching `path` (relative to the set's
  // directory, "/"-separated, no leading "./") whose final component is
  // `name`; -1 when none does. Directory-only patterns match only when
  // `is_dir` is set.
  int last_match(std::string_view path, std::string_view name, bool is_dir) const;

  // Whether the pattern at `index` (from `last_match`) is negated.
  bool negated(int index) const;

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Number of patterns that are not negated.
  std::size_t num_whitelists() const;

 private:
  struct Impl;
  std::unique_ptr<const Impl> impl_;
};

}  // namespace corvane::walk::glob
