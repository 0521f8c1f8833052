// The in-file search on its own: windows, merging, limits and counts.
#include "files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  const auto re = *compile_grep("x");
  const GrepResult g = grep_lines(lines, re, 1, std::nullopt);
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
  const auto re = *compile_grep("x");
  GrepResult g = grep_lines(lines, re, 0, 0);
  EXPECT_TRUE(g.lines.empty());
  EXPECT_EQ(g.total_matches, 2u);
  EXPECT_EQ(g.shown_matches, 0u);
  g = grep_lines(lines, re, UINT64_MAX, 1);
  EXPECT_EQ(g.lines.size(), 3u);  // the context is clamped to the lines there are
  EXPECT_EQ(g.shown_matches, 1u);
  const auto none = *compile_grep("z");
  g = grep_lines(lines, none, 2, std::nullopt);
  EXPECT_TRUE(g.lines.empty());
  EXPECT_EQ(g.total_matches, 0u);
  EXPECT_EQ(g.shown_matches, 0u);
  EXPECT_TRUE(grep_lines({}, re, 2, std::nullopt).lines.empty());
}

// Lines cut from one text are searched as one block; the lines found must be
// those a line-by-line search finds, also where a match of the block form
// would start in one line and a line-anchored one in the next.
TEST(GrepLines, OneTextSearchedAsABlockFindsTheSameLines) {
  const std::string text = "ab\nb\n\nxb\nab";
  std::vector<NumberedLine> pieces;
  std::vector<std::string> copies;
  std::uint64_t n = 1;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string::npos ? text.size() : nl;
    pieces.push_back({n++, std::string_view(text).substr(start, end - start)});
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  for (const auto& p : pieces) copies.emplace_back(p.text);
  const auto apart = numbered(copies, 1);  // not one text: searched line by line
  for (const char* pattern : {"^b", "b$", "a", "^$", "(?i)B", "x?b$"}) {
    const auto re = *compile_grep(pattern);
    ASSERT_NE(re.block, nullptr) << pattern;
    EXPECT_EQ(grep_lines(pieces, re, 0, std::nullopt).lines,
              grep_lines(apart, re, 0, std::nullopt).lines)
        << pattern;
  }
  EXPECT_FALSE(compile_grep("(").has_value());
  EXPECT_EQ(compile_grep("(").error().rfind("Error: invalid grep pattern: ", 0), 0u);
}

}  // namespace
}  // namespace corvane::files
