// The in-file search on its own: windows, merging, limits and counts.
#include "files.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "util/regex.h"

namespace corvane::files {
namespace {

std::vector<NumberedLine> numbered(const std::vector<std::string>& texts, std::uint64_t from) {
  std::vector<NumberedLine> out;
  for (const std::string& t : texts) out.push_back({from++, t});
  return out;
}

TEST(GrepLines, MergesTouchingWindowsAndSeparatesOthers) {
  const std::vector<std::string> texts = {"a", "x", "b", "c", "d", "x", "e", "f", "g", "x"};
  const auto lines = numbered(texts, 7);
  const auto re = *util::compile_regex("x");
  const GrepResult g = grep_lines(lines, *re, 1, std::nullopt);
  EXPECT_EQ(g.total_matches, 3u);
  EXPECT_EQ(g.shown_matches, 3u);
  const std::vector<std::string> want = {"    7  a", "    8  x", "    9  b", "--",
                                         "   11  d", "   12  x", "   13  e", "--",
                                         "   15  g", "   16  x"};
  EXPECT_EQ(g.lines, want);
}

TEST(GrepLines, LimitsAndEmptyResults) {
  const std::vector<std::string> texts = {"x", "x", "y"};
  const auto lines = numbered(texts, 1);
  const auto re = *util::compile_regex("x");
  GrepResult g = grep_lines(lines, *re, 0, 0);
  EXPECT_TRUE(g.lines.empty());
  EXPECT_EQ(g.total_matches, 2u);
  EXPECT_EQ(g.shown_matches, 0u);
  g = grep_lines(lines, *re, UINT64_MAX, 1);
  EXPECT_EQ(g.lines.size(), 3u);  // the context is clamped to the lines there are
  EXPECT_EQ(g.shown_matches, 1u);
  const auto none = *util::compile_regex("z");
  g = grep_lines(lines, *none, 2, std::nullopt);
  EXPECT_TRUE(g.lines.empty());
  EXPECT_EQ(g.total_matches, 0u);
  EXPECT_EQ(g.shown_matches, 0u);
  EXPECT_TRUE(grep_lines({}, *re, 2, std::nullopt).lines.empty());
}

}  // namespace
}  // namespace corvane::files
