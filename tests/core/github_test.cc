// The GitHub transport's Link reading, and bookend paging against the local
// stand-in: tests/test_github_paging.py starts the stand-in with the lists
// these tests expect and runs them; under plain ctest they are skipped. The
// rendering of listing answers and the fetch's own failures, which need no
// server; the base URL setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "github/fetch_json.h"
#include "github/issues.h"
#include "github/transport.h"

namespace corvane::github {
namespace {

// The header is split into comma-separated parts; the part whose rel equals the wanted name yields
// the text between its angle brackets. Position plays no role: "last" is found in the second part.
TEST(GithubLink, ParseLinkRel) {
  const std::string h = "<https://x/r?page=2>; rel=\"next\", <https://x/r?page=9>; rel=\"last\"";
  EXPECT_EQ(parse_link_rel(h, "next"), "https://x/r?page=2");
  EXPECT_EQ(parse_link_rel(h, "last"), "https://x/r?page=9");
  // A relation that is absent gives nullopt, which callers can tell apart from an empty URL.
  EXPECT_EQ(parse_link_rel(h, "prev"), std::nullopt);
  // The first part naming the relation decides, even when it has no URL.
  EXPECT_EQ(parse_link_rel("<https://x/a; rel=\"next\", <https://x/b>; rel=\"next\"", "next"),
            std::nullopt);
  EXPECT_EQ(parse_link_rel("https://x/a>; rel=\"next\"", "next"), std::nullopt);
  // Empty brackets still count as a URL, so the result is an engaged optional holding "". The
  // space before the bracket does no harm.
  EXPECT_EQ(parse_link_rel(" <>; rel=\"next\"", "next"), "");
  EXPECT_EQ(parse_link_rel("", "next"), std::nullopt);
  // A URL with a comma is cut at it: parts are split at every comma.
  EXPECT_EQ(parse_link_rel("<https://x/a?b=1,2>; rel=\"next\"", "next"), std::nullopt);
}

TEST(GithubAnswers, RenderedWithoutRequest) {
  // Item 8 has a pull_request key, so an issue listing drops it and the heading counts 1. The
  // count picks the singular "issue" and "comment", and the timestamp is cut to its date.
  EXPECT_EQ(render_answer(AnswerKind::list,
                          R"([{"number": 7, "title": "T", "user": {"login": "u"},
                              "created_at": "2024-05-06T07:08:09Z", "comments": 1},
                             {"number": 8, "pull_request": {}}])",
                          "o/r", "issue", "open", ""),
            "1 issue in o/r (open):\n  #7 T \u2014 u (2024-05-06, 1 comment)");
  // A listing must be a JSON array; a valid object gives this fixed text instead of a parse error.
  EXPECT_EQ(render_answer(AnswerKind::list, "{}", "o/r", "pr", "open", ""),
            "Unexpected response format.");
  EXPECT_EQ(render_answer(AnswerKind::discussion_search, R"({"search": {"nodes": []}})", "o/r",
                          "discussion", "all", "q"),
            "No discussion results for \"q\" in o/r.");
  // Only the fixed prefix is compared, so the test does not depend on the wording that follows it.
  EXPECT_TRUE(render_answer(AnswerKind::search, "[", "o/r", "all", "open", "q")
                  .starts_with("JSON parse error: "));
}

// The fetch's own failures are kinds with their facts, worded by describe.
TEST(GithubFetch, FailuresAreValues) {
  auto none = document_from_answers("o/r", 7, ItemAnswers{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, Failure::Kind::no_item);
  EXPECT_EQ(none.error().target, "o/r");
  EXPECT_EQ(none.error().number, 7u);
  EXPECT_EQ(describe(none.error()), "#7 not found in o/r (checked Issues, PRs, and Discussions).");

  // A patch is copied as it is, so it can nest the document too deeply.
  Json patch = Json::object();
  for (int i = 0; i < 200; ++i) patch = Json::array({std::move(patch)});
  ItemAnswers pr;
  pr.issue = Json{{"pull_request", Json::object()}};
  pr.files = std::vector<Json>{Json{{"filename", "a"}, {"patch", std::move(patch)}}};
  auto deep = document_from_answers("o/r", 7, pr);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, Failure::Kind::compaction);
  EXPECT_TRUE(describe(deep.error())
                  .starts_with("Compaction error: Invalid JSON: nesting deeper than 128 levels "
                               "at byte "))
      << describe(deep.error());

  Failure no_token = Failure::of_fetch(Failure::Kind::no_token);
  EXPECT_EQ(describe(no_token).size(), 316u);
  EXPECT_TRUE(describe(no_token).starts_with("No GitHub token found. "));
  no_token.request = Request::graphql;
  EXPECT_EQ(describe(no_token),
            "GitHub token required for Discussions (GraphQL API). Set GITHUB_TOKEN or GH_TOKEN.");
}

// Whether libcurl is mapped into this process.
bool libcurl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libcurl") != std::string::npos) return true;
  return false;
}

// Reading the setting loads nothing: libcurl comes with the first request
// (ctest runs each test in a process of its own).
TEST(GithubSettings, BaseUrlIsReadWithoutLibcurl) {
  ASSERT_FALSE(libcurl_mapped());
  ::setenv("CORVANE_GITHUB_API_URL", "ftp://refused.example//", 1);
  EXPECT_EQ(api_base_url(), "ftp://refused.example");
  ::unsetenv("CORVANE_GITHUB_API_URL");
  EXPECT_EQ(api_base_url(), "https://api.github.com");
  EXPECT_FALSE(libcurl_mapped());
  // A refused setting fails the request before anything is sent.
  ::setenv("CORVANE_GITHUB_API_URL", "ftp://refused.example", 1);
  auto r = gh_get("rate_limit");
  ::unsetenv("CORVANE_GITHUB_API_URL");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Failure::Kind::transport);
  EXPECT_EQ(describe(r.error()),
            "GitHub API error: CORVANE_GITHUB_API_URL must be an https:// URL, or http:// on a "
            "loopback host (127.0.0.0/8, [::1], localhost)");
  EXPECT_TRUE(libcurl_mapped());
}

class GithubStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("CORVANE_TEST_GITHUB_STANDIN"))
      GTEST_SKIP() << "needs the GitHub stand-in: run through tests/test_github_paging.py";
  }
};

// The pages of the head items and of the tail items, in order (each
// stand-in page holds two items {"page": p, "i": i}), and whether pages
// between them were skipped.
struct Shape {
  std::vector<int> head;
  std::vector<int> tail;
  bool skipped = false;
  // Compares the page order and the marker together, so one EXPECT_EQ checks both.
  bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
  for (int p : s.head) os << p << ' ';
  os << '|';
  for (int p : s.tail) os << ' ' << p;
  return os << (s.skipped ? " +skipped" : "");
}

std::vector<int> pages_of(const std::vector<Json>& items) {
  std::vector<int> pages;
  for (const Json& item : items)
    if (item.at("i") == 0) pages.push_back(item.at("page").get<int>());
  return pages;
}

Shape fetch(const char* path, std::uint64_t head, std::uint64_t tail) {
  auto r = gh_get_paginated_bookends(path, head, tail);
  EXPECT_TRUE(r.has_value()) << (r ? "" : describe(r.error()));
  return r ? Shape{pages_of(r->head), pages_of(r->tail), r->skipped} : Shape{};
}

// Both ends are included: range(1, 3) is 1, 2, 3. With a > b the result is empty.
std::vector<int> range(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

TEST_F(GithubStandIn, BookendPages) {
  EXPECT_EQ(fetch("pages3", 5, 5), (Shape{range(1, 3), {}, false}));
  EXPECT_EQ(fetch("pages10", 5, 5), (Shape{range(1, 5), range(6, 10), false}));
  EXPECT_EQ(fetch("pages11", 5, 5), (Shape{range(1, 5), range(7, 11), true}));
  EXPECT_EQ(fetch("pages12", 5, 5), (Shape{range(1, 5), range(8, 12), true}));
  EXPECT_EQ(fetch("pages12", 3, 2), (Shape{range(1, 3), range(11, 12), true}));
  EXPECT_EQ(fetch("pages12", 0, 0), (Shape{range(1, 12), {}, false}));
  EXPECT_EQ(fetch("pages12", 0, 2), (Shape{{1}, {11, 12}, true}));
  EXPECT_EQ(fetch("pages1", 5, 5), (Shape{{1}, {}, false}));
}

TEST_F(GithubStandIn, FailingTailPageIsSkipped) {
  EXPECT_EQ(fetch("tailfail", 5, 5), (Shape{range(1, 5), {8, 10, 11, 12}, true}));
}

TEST_F(GithubStandIn, FailingHeadPageFailsTheCall) {
  const std::string base = std::getenv("CORVANE_GITHUB_API_URL");
  auto r = gh_get_paginated_bookends("headfail", 5, 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()), "GitHub API error: " + base + "/headfail?page=2: status code 500");
  r = gh_get_paginated_bookends("missing", 0, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()), "GitHub API error: " + base + "/missing: status code 404");
  r = gh_get_paginated_bookends("ratelimited", 0, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(describe(r.error()),
            "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN env var for higher "
            "limits.");
}

TEST_F(GithubStandIn, NonArrayPageContributesNothing) {
  auto r = gh_get_paginated_bookends("object", 5, 5);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->head.empty());
  EXPECT_TRUE(r->tail.empty());
}

TEST_F(GithubStandIn, ForeignLinksAreFollowed) {
  EXPECT_EQ(fetch("foreign", 0, 0), (Shape{range(1, 3), {}, false}));
}

TEST_F(GithubStandIn, ConcurrentRequestsFromSixThreads) {
  std::vector<std::thread> threads;
  std::vector<Shape> shapes(6);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) shapes[t] = fetch("pages12", 5, 5);
    });
  for (auto& th : threads) th.join();
  for (const Shape& s : shapes) EXPECT_EQ(s, (Shape{range(1, 5), range(8, 12), true}));
}

}  // namespace
}  // namespace corvane::github
