// The literal finder against std::string_view::find: every needle length
// up to past two vector widths, every start offset, occurrences at the
// text's very end (where no full vector fits) and texts where the chosen
// rare bytes recur without the needle.
#include "util/find_literal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using corvane::util::LiteralFinder;

void expect_like_find(const std::string& hay, const std::string& needle) {
  const LiteralFinder f(needle);
  for (std::size_t from = 0; from <= hay.size() + 1; ++from) {
    const std::size_t want = from > hay.size() ? std::string::npos : hay.find(needle, from);
    ASSERT_EQ(f.find(hay, from), want)
        << "needle '" << needle << "' from " << from << " in '" << hay << "'";
  }
}

TEST(LiteralFinder, AgreesWithFindOnRandomTexts) {
  std::mt19937 rng(7);
  // A small alphabet so that needles recur and partly recur.
  const std::string alphabet = "ab_(\n\xc3";
  const auto random_text = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    const std::string hay = random_text(rng() % 120);
    const std::size_t len = rng() % 70;
    std::string needle = random_text(len % 6);
    // Half of the needles are cut out of the text, so they are found.
    if (round % 2 == 0 && !hay.empty() && len > 0) {
      const std::size_t at = rng() % hay.size();
      needle = hay.substr(at, len);
    }
    expect_like_find(hay, needle);
  }
}

TEST(LiteralFinder, FindsNeedlesAtTheEndAndAcrossVectorEdges) {
  for (std::size_t size = 0; size < 100; ++size) {
    for (std::size_t len : {1u, 2u, 3u, 7u, 16u, 17u, 31u, 32u, 33u, 40u}) {
      if (len > size) continue;
      std::string hay(size, 'e');
      std::string needle(len, 'e');
      needle.front() = 'Q';
      needle.back() = '#';
      hay.replace(size - len, len, needle);
      expect_like_find(hay, needle);
    }
  }
}

TEST(LiteralFinder, RareBytesWithoutTheNeedle) {
  // Both rare bytes of "x#y#z" recur at the right distance, never with the
  // rest of the needle, then the needle itself.
  std::string hay;
  for (int i = 0; i < 50; ++i) hay += "#a#b ";
  hay += "x#y#z";
  expect_like_find(hay, "x#y#z");
  expect_like_find(hay, "");
}

TEST(LiteralFinder, CandidatesAtEveryOffsetThatAllFail) {
  // Both compared bytes of the needle are "b", so every offset of a run of
  // "b"s passes the two-byte test and then fails the whole comparison,
  // until the search hands over to memmem.
  const std::string needle = "b" + std::string(50, 'a') + "b";
  std::string hay = std::string(20000, 'b') + needle + "bb";
  const LiteralFinder f(needle);
  EXPECT_EQ(f.find(hay), 20000u);
  EXPECT_EQ(f.find(hay, 20001), std::string::npos);
  expect_like_find(hay.substr(19000), needle);
}

}  // namespace
