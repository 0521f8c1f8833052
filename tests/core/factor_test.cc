// Tests of the required factor the line search scans for: every line the
// matcher accepts holds a fit (over code points with every byte value,
// case folding and invalid UTF-8), the bulk scan finds exactly the first fit at every offset,
// and which patterns get one at all.
#include "grep/factor.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "grep/searcher.h"

namespace {

using corvane::grep::build_matcher;
using corvane::grep::Factor;

// Patterns that get a factor, with and without the case-insensitive flag.
const std::vector<const char*> WITH_FACTOR = {R"([a-z]+_[a-z]+_[a-z]+\()",
                                              R"((?i)\w+lock)",
                                              "(?i)mutex_lock",
                                              R"(x\wy)",
                                              R"(\w+\(\))",
                                              R"(q\b\(\w)",
                                              R"(^\s*zq)",
                                              R"([^a-z]qz)",
                                              R"(qz\S)",
                                              R"(\p{Greek}+qz)",
                                              R"(.qz)",
                                              "ks{2,}x",
                                              "qz\u00e9",
                                              "\u00e9qz",
                                              R"(qz(?i)k)",
                                              R"((?i)q(?-i)z)",
                                              R"([[:alpha:]]xq)",
                                              R"(x\d+q)",
                                              R"(\pLqz)",
                                              R"(\tqz)",
                                              R"(qz+?y)",
                                              R"(qz{1}y)",
                                              R"(qz{1,1}y)",
                                              R"(qz{2}y)",
                                              R"(q\.z)"};

// Code points (UTF-8) with every byte value at every place of a sequence:
// all of the one- and two-byte ones, a spread of the longer ones and the
// characters that fold to ASCII letters; never a surrogate or a line feed.
std::vector<std::string> code_points() {
  std::vector<std::string> out;
  for (char32_t cp = 1; cp < 0x110000; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == '\n') continue;
    if (cp >= 0x800 && cp % 251 != 0 && cp != 0x212A && cp != 0x10FFFF && (cp & 0xFFF) != 0xFBF) {
      continue;
    }
    std::string s;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Lines to try: each code point and invalid sequence put into the places
// the patterns above look at, so that many of them match.
std::vector<std::string> lines() {
  std::vector<std::string> pieces = code_points();
  for (unsigned b = 0x80; b < 0x100; ++b) pieces.emplace_back(1, static_cast<char>(b));
  for (const char* s : {"\xc3", "\xe2\x84", "\xf0\x9f\x98", "\xc0\xaf", "\xed\xa0\x80", "k\xff"}) {
    pieces.emplace_back(s);
  }
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"x", "y"},        {"q", "z"},        {"qz", "y"},      {"", "qz"},   {"qz", ""},
      {"ab_cd_", "("},   {"a_b", "c("},     {"", "lock"},     {"loc", ""},  {"LO", "K"},
      {"mutex_", "ock"}, {"mutex_loc", ""}, {"q", "(a"},      {"x", "qz"},  {"  ", "zq"},
      {"k", "sx"},       {"ks", "x"},       {"x", "1q"},      {"qzz", "y"}, {"q", ".z"},
      {"w", "()"},       {"", "xq"},        {"q", "\u212az"}, {"aloc", ""}, {"_LO", "K"}};
  std::vector<std::string> out;
  for (const auto& [before, after] : frames) {
    for (const std::string& p : pieces) out.push_back(before + p + after);
  }
  return out;
}

TEST(Factor, EveryMatchingLineHoldsAFit) {
  const std::vector<std::string> all = lines();
  for (const bool ci : {false, true}) {
    for (const char* p : WITH_FACTOR) {
      const auto factor = Factor::of(p, ci);
      ASSERT_NE(factor, nullptr) << p << " ci=" << ci;
      auto m = build_matcher(p, ci, false);
      ASSERT_TRUE(m.has_value()) << p;
      const RE2& re = (*m)->regex();
      std::size_t matched = 0;
      for (const std::string& line : all) {
        if (!RE2::PartialMatch(line, re)) continue;
        ++matched;
        EXPECT_NE(factor->find(line.data(), line.size(), 0), std::string::npos)
            << p << " ci=" << ci << " line " << line;
      }
      // The comparison means something: lines do match.
      EXPECT_GT(matched, 0u) << p << " ci=" << ci;
    }
  }
}

TEST(Factor, BulkScanFindsTheFirstFitAtEveryOffset) {
  // Fits and near misses at every offset of inputs of every length up to
  // past two blocks, searched from every start.
  for (const char* p : {R"([a-z]+_[a-z]+_[a-z]+\()", R"((?i)\w+lock)", R"(qz\S)"}) {
    const auto factor = Factor::of(p, false);
    ASSERT_NE(factor, nullptr) << p;
    for (const std::string& fill : std::vector<std::string>{"x", "_(", "lOc"}) {
      for (std::size_t n = 0; n < 48; ++n) {
        for (std::size_t at = 0; at < n; ++at) {
          std::string text;
          while (text.size() < n) text += fill;
          text.resize(n);
          const std::string fit = std::string(p).starts_with("[a") ? "a("
                                  : p[1] == '?'                    ? "xLocK"
                                                                   : "qz!";
          text.replace(at, std::min(fit.size(), n - at), fit.substr(0, n - at));
          for (std::size_t from = 0; from <= n; ++from) {
            std::size_t want = std::string::npos;
            for (std::size_t s = from; s + factor->size() <= n && want == std::string::npos; ++s) {
              bool ok = true;
              for (std::size_t i = 0; i < factor->size(); ++i) {
                ok = ok && factor->fits(i, static_cast<unsigned char>(text[s + i]));
              }
              if (ok) want = s;
            }
            ASSERT_EQ(factor->find(text.data(), n, from), want)
                << p << " text " << text << " from " << from;
          }
        }
      }
    }
  }
}

TEST(Factor, RepetitionCountsWithALeadingZeroAreText) {
  // The matcher reads "{01}" or "{1,01}" as the text it is, so a line
  // holding that text matches and must hold a fit.
  for (const char* p : {"x{01}y", "x{1,01}y", "x{002}y", "x{00}y", "x{0,01}y", "x{01,2}y"}) {
    for (const std::string& pattern : {std::string(p), "(?i)" + std::string(p)}) {
      const bool ci = pattern == p;
      auto m = build_matcher(pattern, ci, false);
      ASSERT_TRUE(m.has_value()) << pattern;
      const std::string line = std::string("a") + p + "b";
      ASSERT_TRUE(RE2::PartialMatch(line, (*m)->regex())) << pattern;
      const auto factor = Factor::of(pattern, ci);
      if (factor != nullptr) {
        EXPECT_NE(factor->find(line.data(), line.size(), 0), std::string::npos) << pattern;
      }
    }
  }
}

TEST(Factor, ALongRunGivesAShortFactor) {
  // Each candidate is tested class by class, so the factor of a long run
  // (case-insensitive text has no literal) stays short enough for the scan
  // and its choice to cost a bounded amount per byte, and still fits.
  std::string run;
  for (std::size_t i = 0; i < 300; ++i) run += "abcdefghij"[i % 10];
  const auto factor = Factor::of("(?i)" + run, false);
  ASSERT_NE(factor, nullptr);
  EXPECT_LE(factor->size(), 16u);
  std::string line = "x" + run + "y";
  for (std::size_t i = 1; i < line.size(); i += 3) line[i] = static_cast<char>(line[i] - 'a' + 'A');
  EXPECT_NE(factor->find(line.data(), line.size(), 0), std::string::npos);
}

TEST(Factor, NoneWhereThePatternIsNotRead) {
  // Alternation, groups and unread escapes; a lone character; classes on
  // both sides of every pair, too common to be worth a scan.
  for (const char* p :
       {"ab|cd", "(ab)c", "(?i:ab)c", R"(\Qab\E)", R"(a\x41b)", R"(\Ca)", "[a-z]", "a", R"(\w\w)",
        R"([a-z][a-z])", "a?b", "a*b", "ab{0}c", "a{0,3}b", R"(\w+\s+\w+)"}) {
    EXPECT_EQ(Factor::of(p, false), nullptr) << p;
  }
}

}  // namespace

TEST(Factor, ARangeEndingAtABracketIsARange) {
  // "!-[" is a range, the class ends at the first ']' and the second is a
  // literal: every line the matcher accepts must hold a fit.
  for (const char* p : {R"(x[!-[:alpha:]])", R"([!-[:alpha:]]$)", R"([!-[:alpha:]]+)"}) {
    const auto factor = Factor::of(p, false);
    if (factor == nullptr) continue;
    auto m = build_matcher(p, false, false);
    ASSERT_TRUE(m.has_value()) << p;
    std::size_t matched = 0;
    for (const std::string line : {"xa]", "x!]", "x[]", "a]]"}) {
      if (!RE2::PartialMatch(line, (*m)->regex())) continue;
      ++matched;
      EXPECT_NE(factor->find(line.data(), line.size(), 0), std::string::npos) << p << " " << line;
    }
    EXPECT_GT(matched, 0u) << p;
  }
}
