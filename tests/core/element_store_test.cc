// The element store's contract (values taken over, shared past their
// replacement), what the fetch-and-store step keeps, and the one
// last-pattern cache that the drill-down shares with the JSON-field search.
#include "github/element_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "github/drill_down.h"
#include "github/fetch_and_store.h"
#include "grep/json_grep.h"

namespace corvane::cache {
namespace {

using util::Json;

TEST(ElementStore, ReplaceKeepsElementKeysAndSharesValues) {
  ElementStore store;
  // Of these three keys, ids() must leave out "_n" yet keep the empty key, which is a valid
  // element name.
  store.replace("o/r", 1, Json::parse(R"({"_n": 2, "": 1, "patch_1": {"content": "a"}})"));
  EXPECT_EQ(store.ids("o/r", 1), (std::vector<std::string>{"", "patch_1"}));
  const Element held = store.find("o/r", 1, "patch_1");
  ASSERT_NE(held, nullptr);
  // A replacement swaps the whole set and doesn't merge, so patch_1 is gone from the store while
  // the handle taken above still owns its value.
  store.replace("o/r", 1, Json::parse(R"({"cb_2": 3})"));
  EXPECT_EQ(store.find("o/r", 1, "patch_1"), nullptr);
  EXPECT_EQ((*held)["content"], "a");  // still valid after its replacement
  // An array holds no named elements; the call must leave the earlier set alone.
  store.replace("o/r", 1, Json::array());
  EXPECT_EQ(store.ids("o/r", 1), std::vector<std::string>{"cb_2"});
  // Both parts of the key count, and the repo's case matters.
  EXPECT_TRUE(store.ids("o/r", 2).empty() && store.ids("O/r", 1).empty());
}

TEST(StoreFetched, NoElementsKeepsTheSetAndLongTextsSpill) {
  ElementStore store;
  store.replace("o/r", 1, Json::parse(R"({"patch_1": 1})"));
  // A null Json means there are no elements to store, so patch_1 stays and the short text comes
  // back unchanged.
  EXPECT_EQ(store_fetched(store, "o/r", 1, Json(), "short"), "short");
  EXPECT_EQ(store.ids("o/r", 1), std::vector<std::string>{"patch_1"});
  // 50000 + 1 + 60000 gives the 110001 characters expected in the notice, and the one line feed
  // makes two lines.
  std::string text = std::string(50000, 'a') + "\n" + std::string(60000, 'b');
  const std::string head = store_fetched(store, "o/r", 1, Json::object(), std::string(text));
  EXPECT_TRUE(
      head.starts_with(std::string(overflow_head(text)) + "\n\n... [110001 chars, 2 lines"));
  const Element overflow = store.find("o/r", 1, "overflow");
  ASSERT_NE(overflow, nullptr);
  EXPECT_EQ((*overflow)["content"], text);
  // This time the set is replaced: the spilled text is the only element and patch_1 is gone.
  EXPECT_EQ(store.ids("o/r", 1), std::vector<std::string>{"overflow"});
}

TEST(DrillDown, SharesTheLastPatternWithTheJsonFieldSearch) {
  const Json element = Json::parse(R"({"content": {"k": "needle"}})");
  EXPECT_NE(drill_down("e", element, std::nullopt, "needle", 0).find("\"field\": \"k\""),
            std::string::npos);
  // Comparing this address later shows whether the compiled pattern was reused.
  const auto* compiled = json_grep::cached_regex();
  ASSERT_NE(compiled, nullptr);
  ASSERT_TRUE(json_grep::ripgrep_json_fields(R"({"k": "needle"})", "needle", 0).has_value());
  EXPECT_EQ(json_grep::cached_regex(), compiled);
  // A pattern that fails to compile must not push the last good one out of the cache.
  EXPECT_EQ(drill_down("e", element, std::nullopt, "(", 0), "Invalid grep pattern: missing ): (");
  EXPECT_EQ(json_grep::cached_regex(), compiled);
}

}  // namespace
}  // namespace corvane::cache
