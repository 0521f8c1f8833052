// The head that the fetch-and-store step returns of an oversized result:
// cut to a character boundary, then to the last line break.
#include "github/fetch_and_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using corvane::cache::overflow_head;

TEST(OverflowHead, EndsBeforeTheLastLineBreak) {
  std::string text(39990, 'a');
  text += '\n';
  text += std::string(70000, 'b');
  EXPECT_EQ(overflow_head(text), std::string(39990, 'a'));
}

TEST(OverflowHead, NeverSplitsACharacter) {
  // "é" spans bytes 39,999 and 40,000: the head ends before it.
  std::string text(39999, 'a');
  text += "\xc3\xa9";
  text += std::string(70000, 'b');
  EXPECT_EQ(overflow_head(text), std::string(39999, 'a'));
  // A four-byte character across the cut, with no line break at all.
  text = std::string(39998, 'a') + "\xf0\x9f\x98\x80" + std::string(70000, 'b');
  EXPECT_EQ(overflow_head(text), std::string(39998, 'a'));
}

TEST(OverflowHead, LineBreakOnlyAtTheStartKeepsTheWholeHead) {
  std::string text = "\n" + std::string(120000, 'x');
  EXPECT_EQ(overflow_head(text), text.substr(0, 40000));
}

TEST(OverflowHead, ShortTextIsItsOwnHead) {
  EXPECT_EQ(overflow_head("ab\ncd"), "ab");
  EXPECT_EQ(overflow_head(""), "");
}

}  // namespace
