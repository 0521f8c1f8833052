// The YAML reading layer of the manifest and skill readers: node offsets in
// the text with and without a leading byte-order mark, the texts with no
// document or several, and the refusal messages with their places.
#include "server/yaml_read.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

namespace corvane::server::yaml_read {
namespace {

// The offset of `key`'s value, as the text gives it back.
std::string value_from_offset(const std::string& text, const std::string& key) {
  auto doc = load(text);
  EXPECT_TRUE(doc.has_value());
  if (!doc || !doc->root()) return "<no document>";
  const YAML::Node value = (*doc->root())[key];
  const auto at = doc->offset(value);
  if (!at) return "<not placed>";
  return std::string(doc->text().substr(*at, 4));
}

TEST(YamlRead, OffsetsPointIntoTheTextWithOrWithoutAByteOrderMark) {
  EXPECT_EQ(value_from_offset("a: 1\nb: !t 'x'\n", "b"), "!t '");
  EXPECT_EQ(value_from_offset("\xEF\xBB\xBF"
                              "a: 1\nb: !t 'x'\n",
                              "b"),
            "!t '");
  EXPECT_EQ(value_from_offset("\xEF\xBB\xBF"
                              "b: ~\n",
                              "b"),
            "~\n");
}

TEST(YamlRead, NoDocumentAndOneDocument) {
  for (const std::string text : {"", "\n", "# only a comment\n", "\xEF\xBB\xBF"}) {
    auto doc = load(text);
    ASSERT_TRUE(doc.has_value()) << text;
    EXPECT_EQ(doc->root(), nullptr) << text;
  }
  auto doc = load("~\n");
  ASSERT_TRUE(doc.has_value());
  ASSERT_NE(doc->root(), nullptr);
  EXPECT_TRUE(doc->root()->IsNull());
}

TEST(YamlRead, Refusals) {
  struct Case {
    std::string text;
    LoadError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n", LoadError::Kind::many_documents, ""},
      {"a: 1\nb: \x01\n", LoadError::Kind::malformed,
       "control characters are not allowed at line 2 column 4"},
      {"a: [1\n", LoadError::Kind::malformed, "end of sequence flow not found at line 2 column 1"},
      {",\n", LoadError::Kind::malformed, "unexpected \",\" at line 1 column 1"},
      {"x: " + std::string(3000, '[') + std::string(3000, ']'), LoadError::Kind::malformed,
       "nesting too deep at line 1 column 6004"},
  };
  for (const Case& c : cases) {
    auto doc = load(c.text);
    ASSERT_FALSE(doc.has_value()) << c.message;
    EXPECT_EQ(doc.error().kind, c.kind) << c.message;
    EXPECT_EQ(doc.error().message, c.message);
  }
}

TEST(YamlRead, PlaceOfANode) {
  auto doc = load(
      "\xEF\xBB\xBF"
      "a:\n  b: 1\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(at((*doc->root())["a"]["b"]), " at line 2 column 6");
  EXPECT_EQ(at(YAML::Node()), "");
}

}  // namespace
}  // namespace corvane::server::yaml_read
