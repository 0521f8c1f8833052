// The JSON readers of util/: parsing with the reader's message, and the
// typed member readers that answer "absent" instead of throwing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "util/json.h"
#include "util/json_depth.h"

namespace corvane::util {
namespace {

TEST(JsonErrorText, StripsOnlyTheLibraryTag) {
  EXPECT_EQ(json_error_text("[json.exception.parse_error.101] parse error at line 1"),
            "parse error at line 1");
  EXPECT_EQ(json_error_text("[other] text"), "[other] text");
  EXPECT_EQ(json_error_text("[json.exception.x.1]no space"), "[json.exception.x.1]no space");
  EXPECT_EQ(json_error_text(""), "");
}

TEST(ParseJson, MessagesCarryNoTag) {
  const auto bad = parse_json("{\"a\": }");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("parse error at line 1, column 7")) << bad.error();
  // A NUL byte after the value is refused, not taken for the end of the text.
  const auto nul = parse_json(std::string_view("{}\n \0 []", 7));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(),
            "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL "
            "byte; expected end of input");
  // An out-of-range number has its own kind of message; the tag goes too.
  const auto big = parse_json("1e999");
  ASSERT_FALSE(big.has_value());
  EXPECT_FALSE(big.error().starts_with("[")) << big.error();
}

TEST(JsonPositionText, CountsLinesAndBytesReadOnTheLine) {
  EXPECT_EQ(json_position_text("ab\ncd", 0), "parse error at line 1, column 0");
  EXPECT_EQ(json_position_text("ab\ncd", 3), "parse error at line 2, column 0");
  EXPECT_EQ(json_position_text("ab\ncd", 5), "parse error at line 2, column 2");
  EXPECT_EQ(json_position_text("ab\ncd", 99), "parse error at line 2, column 2");
}

TEST(ParseJson, DepthIsRefusedBeforeParsing) {
  const std::string ok = std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  const auto deep = parse_json("[" + ok + "]");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "nesting deeper than 128 levels at byte 128");
}

TEST(Dump, SortedKeysAndReplacedBadUtf8) {
  const Json v = {{"b", 1}, {"a", std::string("\xFF")}};
  EXPECT_EQ(dump_compact(v), "{\"a\":\"\xEF\xBF\xBD\",\"b\":1}");
  EXPECT_EQ(dump_indented(Json{{"a", 1}}), "{\n  \"a\": 1\n}");
}

TEST(AsUnsigned, NonNegativeIntegersThatFit) {
  EXPECT_EQ(as_unsigned(Json(0)), 0u);
  EXPECT_EQ(as_unsigned(Json(std::int64_t{5})), 5u);
  EXPECT_EQ(as_unsigned(Json(UINT64_MAX)), UINT64_MAX);
  EXPECT_EQ(as_unsigned(Json(std::int64_t{-1})), std::nullopt);
  EXPECT_EQ(as_unsigned(Json(1.0)), std::nullopt);
  EXPECT_EQ(as_unsigned(Json("1")), std::nullopt);
  EXPECT_EQ(as_unsigned(Json(true)), std::nullopt);
  EXPECT_EQ(as_unsigned(Json()), std::nullopt);
  // Parsed texts: a negative number is signed, a large one unsigned.
  EXPECT_EQ(as_unsigned(*parse_json("-0")), 0u);
  EXPECT_EQ(as_unsigned(*parse_json("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(as_unsigned(*parse_json("18446744073709551616")), std::nullopt);  // a float
}

TEST(Members, TypedReadersAnswerAbsentForOtherKinds) {
  Json doc = *parse_json(R"({"s": "x", "n": 3, "neg": -3, "b": false, "a": [1], "o": {"k": 1},
                              "z": null})");
  ASSERT_NE(string_member(doc, "s"), nullptr);
  EXPECT_EQ(*string_member(doc, "s"), "x");
  EXPECT_EQ(unsigned_member(doc, "n"), 3u);
  EXPECT_EQ(bool_member(doc, "b"), false);
  ASSERT_NE(array_member(doc, "a"), nullptr);
  EXPECT_EQ(array_member(doc, "a")->size(), 1u);
  ASSERT_NE(object_member(doc, "o"), nullptr);
  EXPECT_NE(member(doc, "z"), nullptr);  // present, whatever its kind

  for (const char* key : {"s", "n", "neg", "b", "a", "o", "z", "missing"}) {
    const std::string k = key;
    if (k != "s") {
      EXPECT_EQ(string_member(doc, k), nullptr) << k;
    }
    if (k != "n") {
      EXPECT_EQ(unsigned_member(doc, k), std::nullopt) << k;
    }
    if (k != "b") {
      EXPECT_EQ(bool_member(doc, k), std::nullopt) << k;
    }
    if (k != "a") {
      EXPECT_EQ(array_member(doc, k), nullptr) << k;
    }
    if (k != "o") {
      EXPECT_EQ(object_member(doc, k), nullptr) << k;
    }
  }
  EXPECT_EQ(member(doc, "missing"), nullptr);

  // A value that is no object has no members.
  for (const Json& v : {Json(), Json(1), Json("s"), Json::array({1})}) {
    EXPECT_EQ(member(v, "s"), nullptr);
    EXPECT_EQ(string_member(v, "s"), nullptr);
  }

  // The mutable readers point into the tree.
  Json* a = array_member(doc, "a");
  ASSERT_NE(a, nullptr);
  a->push_back(2);
  EXPECT_EQ(doc["a"].size(), 2u);
  Json* o = object_member(doc, "o");
  ASSERT_NE(o, nullptr);
  (*o)["k"] = 9;
  EXPECT_EQ(unsigned_member(doc["o"], "k"), 9u);
}

}  // namespace
}  // namespace corvane::util
