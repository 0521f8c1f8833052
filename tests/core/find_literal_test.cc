// The literal finder against std::string_view::find: every needle length
// up to past two vector widths, every start offset, occurrences at the
// text's very end (where no full vector fits) and texts where the chosen
// rare bytes recur without the needle.
#include "util/find_literal.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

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

TEST(LiteralFinder, NeverReadsPastTheText) {
  // Texts that end where an unreadable page begins: a read past the last
  // byte, by the vector loads or the final comparisons, ends the test.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* m = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  char* const end = static_cast<char*>(m) + page;
  ASSERT_EQ(::mprotect(end, page, PROT_NONE), 0);
  for (std::size_t len = 0; len <= 70; ++len) {
    // Rare bytes first and last, so that the scan compares both ends.
    std::string needle(len, 'e');
    if (len > 0) needle.front() = '\0';
    if (len > 1) needle.back() = '\xfe';
    const LiteralFinder f(needle);
    for (std::size_t size = len; size <= len + 70; ++size) {
      char* const h = end - size;
      std::memset(h, 'e', size);
      std::memcpy(end - len, needle.data(), len);
      const std::string_view hay(h, size);
      for (std::size_t from = 0; from <= size + 1; ++from) {
        const std::size_t want = from > size ? std::string::npos : hay.find(needle, from);
        ASSERT_EQ(f.find(hay, from), want)
            << "length " << len << " size " << size << " from " << from;
      }
    }
  }
  ::munmap(m, 2 * page);
}

}  // namespace
