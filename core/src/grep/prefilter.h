// An optional multi-pattern engine (Hyperscan) run as a prefilter in front
// of the regular-expression engine: it scans a whole buffer once for a
// byte-mode superset of the pattern and reports where matches may end, and
// the searcher confirms each line that holds such an end with the real
// matcher, so results never depend on it.
//
// The superset keeps the ASCII parts of the pattern exact and widens every
// character that may be outside ASCII (a Unicode class, a non-ASCII letter,
// "." and negated classes) to "its ASCII part, or any run of bytes
// 0x80-0xFF"; case folding is spelled out, including the two non-ASCII
// characters that fold to ASCII letters (the Kelvin sign and the long s).
// The engine's own UTF-8 mode and Unicode tables are never used: the first
// is undefined on invalid UTF-8, the second older than the matcher's.
//
// Built only when the build found the engine (CORVANE_HAS_HYPERSCAN), and
// used only when the environment variable CORVANE_PREFILTER is not "off".
//
// Thread safety: a Prefilter is immutable and shared; a PrefilterScratch
// belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::grep {

class PrefilterScratch;

class Prefilter {
 public:
  ~Prefilter();
  Prefilter(const Prefilter&) = delete;
  Prefilter& operator=(const Prefilter&) = delete;

  // The prefilter for `pattern` (RE2 syntax, \d \w \s Unicode) searched
  // line by line, or nullptr: no engine, switched off, or a pattern it does
  // not translate or compile (which then searches without it).
  static std::unique_ptr<const Prefilter> build(std::string_view pattern, bool case_insensitive);

  // Appends to `ends` (ascending) the offsets just past each possible match
  // in `data` that ends after `from`. False when the scan failed (the
  // caller then searches without the prefilter). `scratch` is the calling
  // thread's, made for this prefilter.
  bool scan(std::string_view data, std::size_t from, PrefilterScratch& scratch,
            std::vector<std::size_t>& ends) const;

  // Whether some possible match ends after `from` in a line that `confirm`
  // (called with the start and end offsets of the line, its line feed left
  // out) accepts; stops at the first. Nothing when the scan failed.
  template <class F>
  std::optional<bool> any(std::string_view data, std::size_t from, PrefilterScratch& scratch,
                          F&& confirm) const {
    return any_impl(data, from, scratch, &confirm, [](void* f, std::size_t ls, std::size_t le) {
      return (*static_cast<F*>(f))(ls, le);
    });
  }

  // The byte-mode superset `pattern` is translated to, or nothing when it
  // is not translated. Exposed for tests.
  static std::optional<std::string> translate(std::string_view pattern, bool case_insensitive);

  // Whether the engine was built in and is switched on.
  static bool enabled();

 private:
  friend class PrefilterScratch;
  Prefilter() = default;
  std::optional<bool> any_impl(std::string_view data, std::size_t from, PrefilterScratch& scratch,
                               void* f, bool (*call)(void*, std::size_t, std::size_t)) const;
  struct Db;
  std::unique_ptr<Db> db_;
  std::uint64_t id_ = 0;  // unique per prefilter in the process
};

// One thread's working memory for scans; grows to fit any prefilter it is
// used with.
class PrefilterScratch {
 public:
  PrefilterScratch();
  ~PrefilterScratch();
  PrefilterScratch(const PrefilterScratch&) = delete;
  PrefilterScratch& operator=(const PrefilterScratch&) = delete;
  // Makes the scratch fit `p`; false when the engine refused.
  bool fit(const Prefilter& p);

 private:
  friend class Prefilter;
  void* scratch_ = nullptr;
  std::uint64_t fitted_ = 0;  // the prefilter it was last made to fit
};

}  // namespace corvane::grep
