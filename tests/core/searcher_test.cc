// Searcher internals that Python reaches badly: the vectorised line count,
// files that are not regular files, and the counting sink against the
// collecting one.
#include "grep/searcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "util/mapped_file.h"

namespace corvane::grep {
namespace {

TEST(CountLines, MatchesAPlainCount) {
  std::mt19937 rnd(1);
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 4079u, 4080u, 4081u, 100000u}) {
    std::string s(len, 'x');
    for (auto& c : s) c = rnd() % 3 == 0 ? '\n' : static_cast<char>(rnd());
    EXPECT_EQ(count_lines(s), static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')))
        << len;
  }
  EXPECT_EQ(count_lines(std::string(70000, '\n')), 70000u);
}

TEST(SearchFile, MissingFileAndFifoGiveNothing) {
  auto m = build_matcher("x", false, false);
  ASSERT_TRUE(m.has_value());
  Searcher searcher;
  CollectSink sink;
  EXPECT_FALSE(searcher.search_file(**m, AT_FDCWD, "/nonexistent/corvane/x", sink));
  const auto fifo =
      std::filesystem::temp_directory_path() / ("corvane-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO must be refused, not waited on.
  EXPECT_FALSE(searcher.search_file(**m, AT_FDCWD, fifo.c_str(), sink));
  std::filesystem::remove(fifo);
}

TEST(CountSink, CountsWhatCollectSinkRenders) {
  // Matches on lines 2, 3, 9 and 20 of 24, one line of context: the lines
  // 1-4, "--", 8-10, "--", 19-21.
  std::string text;
  for (int i = 1; i <= 24; ++i) {
    text += (i == 2 || i == 3 || i == 9 || i == 20) ? "hit\n" : "line\n";
  }
  auto m = build_matcher("hit", false, false);
  ASSERT_TRUE(m.has_value());
  Searcher searcher({.before = 1, .after = 1});
  CountSink count;
  ASSERT_TRUE(searcher.search_text(**m, text, count));
  EXPECT_EQ(count.matches, 4u);
  EXPECT_EQ(count.entries, 12u);
  CollectSink collect;
  ASSERT_TRUE(searcher.search_text(**m, text, collect));
  EXPECT_EQ(collect.line_matches.size(), 4u);
  EXPECT_EQ(collect.context_lines.size(), 6u);
  // The breaks sit before the fifth and the eighth reported line.
  EXPECT_EQ(collect.context_breaks, (std::vector<std::size_t>{4, 7}));
  // Without context, no "--" lines are counted.
  Searcher plain;
  CountSink bare;
  ASSERT_TRUE(plain.search_text(**m, text, bare));
  EXPECT_EQ(bare.entries, 4u);
}

TEST(CollectSink, BreaksFollowLineNumbersAndBlocksCountByTheirFirstLine) {
  // A block on lines 3-4 with one line of context on each side: line 2
  // leads into it, and line 5 is apart from the block's number 3.
  const std::string text = "x\nctx\na\nb\nafter\ny\n";
  auto m = build_matcher("a\nb", false, true);
  ASSERT_TRUE(m.has_value());
  Searcher searcher({.before = 1, .after = 1, .multiline = true});
  CollectSink sink;
  ASSERT_TRUE(searcher.search_text(**m, text, sink));
  ASSERT_EQ(sink.line_matches.size(), 1u);
  EXPECT_EQ(sink.line_matches[0].line_number, 3u);
  EXPECT_EQ(sink.context_lines.size(), 2u);
  EXPECT_EQ(sink.context_breaks, (std::vector<std::size_t>{2}));
  CountSink count;
  ASSERT_TRUE(searcher.search_text(**m, text, count));
  EXPECT_EQ(count.entries, 4u);
  // Without context there are no breaks, however far apart the matches.
  auto line = build_matcher("a", false, false);
  ASSERT_TRUE(line.has_value());
  Searcher plain;
  sink.clear();
  ASSERT_TRUE(plain.search_text(**line, "a\nb\nx\nx\na\nb\n", sink));
  EXPECT_EQ(sink.line_matches.size(), 2u);
  EXPECT_TRUE(sink.context_breaks.empty());
}

TEST(SearchFile, MappingRefusedKeepsTheBinaryRuleOfItsMode) {
  // A NUL past the first 64 KiB of a file large enough to be mapped. When
  // the mapping is refused (here: every guarded mapping slot is taken), a
  // line-mode search reads through buffers and stops at the buffer with
  // the NUL; a multi-line search holds the input whole and tests only its
  // first 64 KiB.
  const auto path =
      std::filesystem::temp_directory_path() / ("corvane-nul-" + std::to_string(::getpid()));
  {
    std::ofstream f(path, std::ios::binary);
    f << "hit\n";
    for (int i = 0; i < 40000; ++i) f << "x\n";
    f << std::string(1, '\0') << "hit\n";
    for (int i = 0; i < 100000; ++i) f << "y\n";
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<util::MappedFile> hold(200);
  for (auto& h : hold) (void)h.map(fd, 4096);
  auto line = build_matcher("hit", false, false);
  auto multi = build_matcher("hit\\n", false, true);
  ASSERT_TRUE(line.has_value() && multi.has_value());
  CollectSink sink;
  Searcher by_line;
  ASSERT_TRUE(by_line.search_file(**line, AT_FDCWD, path.c_str(), sink));
  EXPECT_EQ(sink.line_matches.size(), 1u);
  sink.clear();
  Searcher whole({.multiline = true});
  ASSERT_TRUE(whole.search_file(**multi, AT_FDCWD, path.c_str(), sink));
  EXPECT_EQ(sink.line_matches.size(), 2u);
  hold.clear();
  ::close(fd);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace corvane::grep
