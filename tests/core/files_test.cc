// The in-file search on its own: windows, merging, limits and counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/read_file.h"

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

// A whole file is searched without cutting it into lines first: through a
// literal, through the block form, or line by line when neither applies.
// Every road must give what the search over the file's lines gives, also
// with carriage returns, empty lines, a missing final line feed and ranges.
TEST(GrepLines, ReadFileSearchMatchesTheLineSearch) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("corvane-files-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::string> texts = {
      "needle one\nhay\n\nhay needle\r\nneedle\r\r\nhay\n\nneedle", "\n\n\nneedle\n", "needle\r\n",
      "hay\rneedle\r", "\r\n\r\n"};
  const std::vector<std::string> patterns = {"needle",     "needle$", "^needle", "^$",     "dle\\r",
                                             "(?i)NEEDLE", "e\\s*$",  "\\Ahay",  "(?-m)^$"};
  int case_no = 0;
  for (const std::string& text : texts) {
    const std::string name = "t" + std::to_string(case_no++) + ".txt";
    std::ofstream(dir / name, std::ios::binary) << text;
    std::vector<std::string> copies;  // not one text: searched line by line
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? nl : nl - start);
      if (nl != std::string::npos && line.ends_with('\r')) line.pop_back();
      copies.push_back(std::move(line));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    const std::vector<std::string> allowed = {dir.string()};
    for (const std::string& pattern : patterns) {
      for (const auto& [start, end] :
           {std::pair<std::uint64_t, std::uint64_t>{1, 100}, {2, 4}, {4, 4}, {5, 100}, {3, 2}}) {
        for (const std::uint64_t context : {0u, 1u, 2u}) {
          ReadFileOptions o;
          o.grep = pattern;
          o.grep_context = context;
          o.start_line = start;
          o.end_line = end;
          const std::uint64_t n = copies.size();
          const std::uint64_t last = std::min<std::uint64_t>(end, n);
          std::vector<NumberedLine> range;
          for (std::uint64_t k = start; k <= last; ++k) range.push_back({k, copies[k - 1]});
          const GrepResult g = grep_lines(range, *compile_grep(pattern), context, std::nullopt);
          std::string want = name + "  (" + std::to_string(g.total_matches) + " matches in " +
                             std::to_string(n) + " lines)";
          for (const std::string& line : g.lines) want += "\n" + line;
          EXPECT_EQ(read_file(name, allowed, o), want)
              << name << " " << pattern << " " << start << "-" << end << " " << context;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::files
