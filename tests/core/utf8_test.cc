// The one UTF-8 decoder and the helpers built on it.
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/unicode_space.h"

namespace corvane::util {
namespace {

struct DecodeCase {
  std::string_view bytes;
  char32_t cp;
  std::size_t len;
  bool valid;
};

TEST(DecodeUtf8, CodePointsAndMaximalInvalidPrefixes) {
  using namespace std::string_view_literals;
  const DecodeCase cases[] = {
      {"A"sv, U'A', 1, true},
      {"\0"sv, 0, 1, true},
      {"\xC2\x80"sv, 0x80, 2, true},
      {"\xDF\xBF"sv, 0x7FF, 2, true},
      {"\xE0\xA0\x80"sv, 0x800, 3, true},
      {"\xED\x9F\xBF"sv, 0xD7FF, 3, true},
      {"\xEF\xBF\xBD"sv, 0xFFFD, 3, true},
      {"\xF0\x90\x80\x80"sv, 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4, true},
      // Not UTF-8: the length is what one U+FFFD replaces.
      {"\x80"sv, 0xFFFD, 1, false},              // stray continuation byte
      {"\xC0\x80"sv, 0xFFFD, 1, false},          // overlong lead
      {"\xC1\xBF"sv, 0xFFFD, 1, false},          // overlong lead
      {"\xE0\x80\x80"sv, 0xFFFD, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80"sv, 0xFFFD, 1, false},      // surrogate
      {"\xF0\x80\x80\x80"sv, 0xFFFD, 1, false},  // overlong four-byte form
      {"\xF4\x90\x80\x80"sv, 0xFFFD, 1, false},  // past U+10FFFF
      {"\xF5\x80\x80\x80"sv, 0xFFFD, 1, false},
      {"\xFF"sv, 0xFFFD, 1, false},
      {"\xC2"sv, 0xFFFD, 1, false},      // cut short
      {"\xE2\x82"sv, 0xFFFD, 2, false},  // cut short after a good byte
      {"\xF0\x9F\x98"sv, 0xFFFD, 3, false},
      {"\xF0\x9F\x98"
       "A"sv,
       0xFFFD, 3, false},  // a bad third continuation
      {"\xE2"
       "A"sv,
       0xFFFD, 1, false},
  };
  for (const DecodeCase& c : cases) {
    const DecodedChar d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.cp, c.cp) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(d.len, c.len) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
  // Decoding starts at the given byte.
  EXPECT_EQ(decode_utf8("a\xC3\xA9", 1).cp, 0xE9u);
}

// The validator (which checks sequences in place, with a vector path over
// ASCII) agrees with decoding character by character: every string of up to
// three bytes, and four-byte strings over the boundary values, each alone,
// after a long ASCII run and before one.
TEST(DecodeUtf8, ValidatorAgreesWithDecoding) {
  auto by_decoding = [](std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      const DecodedChar d = decode_utf8(s, i);
      if (!d.valid) return false;
      i += d.len;
    }
    return true;
  };
  const std::string run(70, 'a');
  auto check = [&](const std::string& s) {
    for (const std::string& t : {s, run + s, s + run}) {
      ASSERT_EQ(is_valid_utf8(t), by_decoding(t)) << testing::PrintToString(t);
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      check(std::string{static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xE0 || a > 0xF4) continue;
      for (int c = 0; c < 256; ++c) {
        const std::string three{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        if (a <= 0xEF) check(three);
        for (int d : {0x00, 0x7F, 0x80, 0xBF, 0xC0}) check(three + static_cast<char>(d));
      }
    }
  }
}

TEST(DecodeUtf8, LossyDecodingReplacesEachMaximalPrefixOnce) {
  EXPECT_EQ(lossy_utf8("a\xE2\x82"
                       "b\xF0\x9F\x98\xC3\xA9\x80"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TrimWhiteSpace, UnicodeSpacesAndBytesThatAreNotUtf8) {
  EXPECT_EQ(trim_white_space("\u3000\u00A0 x y\t\u2029\u0085"), "x y");
  EXPECT_EQ(trim_white_space(" \u200B "), "\u200B");  // zero width space is no white space
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \u2003 "), "");
  // Bytes that are not UTF-8 are no white space, whatever they would decode to
  // if read loosely ("\x82\x05" would give U+0085).
  EXPECT_EQ(trim_white_space(" \x82\x05 "), "\x82\x05");
  EXPECT_EQ(trim_white_space("\xC2 "), "\xC2");
  EXPECT_EQ(trim_white_space(" \x85"), "\x85");
}

}  // namespace
}  // namespace corvane::util
