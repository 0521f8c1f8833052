// The per-thread pattern cache of the JSON-field search.
#include "grep/json_grep.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::json_grep {
namespace {

TEST(JsonGrepCache, SamePatternCompilesOnceAndBadPatternKeepsEntry) {
  ASSERT_TRUE(ripgrep_json_fields(R"(["ab"])", "a", 0).has_value());
  const auto* first = cached_regex();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(ripgrep_json_fields(R"(["ab"])", "a", 0).has_value());
  EXPECT_EQ(cached_regex(), first);
  // A pattern that fails leaves the entry; so does invalid JSON.
  EXPECT_FALSE(ripgrep_json_fields(R"(["ab"])", "(", 0).has_value());
  EXPECT_EQ(cached_regex(), first);
  EXPECT_FALSE(ripgrep_json_fields("[", "a", 0).has_value());
  EXPECT_EQ(cached_regex(), first);
  // A different pattern replaces it.
  ASSERT_TRUE(ripgrep_json_fields(R"(["ab"])", "b", 0).has_value());
  EXPECT_NE(cached_regex(), first);
}

TEST(JsonGrepCache, EachThreadHasItsOwn) {
  ASSERT_TRUE(ripgrep_json_fields("[]", "x", 0).has_value());
  const void* other = nullptr;
  std::thread t([&] { other = cached_regex(); });
  t.join();
  EXPECT_EQ(other, nullptr);
  EXPECT_NE(cached_regex(), nullptr);
}

}  // namespace
}  // namespace corvane::json_grep
