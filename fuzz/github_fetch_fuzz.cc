// The readers of the single-item fetch: the timeline references, the
// reviews with their threaded inline comments, and the whole discussion
// document (issue, pull request or Discussion) built from answers and
// compacted, all fed JSON made from the fuzzer's bytes two ways: raw texts
// parsed as the transport parses a body, and trees built from the keys and
// values GitHub sends, with one list repeated many times. Each reader's
// time must grow with its input as a linear one does when every list of
// the answers is repeated. No crash, and a document that comes back parses
// as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "fuzzer/FuzzedDataProvider.h"
#include "github/fetch_json.h"
#include "github/timeline.h"
#include "util/json.h"

namespace {

namespace github = corvane::github;
namespace util = corvane::util;
using Json = util::Json;
using Items = std::vector<Json>;

// Both spellings GitHub uses are here, created_at from REST answers and createdAt from GraphQL
// ones. A key is drawn without regard to the value put under it, so readers meet wrong types in
// members they know.
constexpr const char* KEYS[] = {"event",
                                "source",
                                "issue",
                                "number",
                                "pull_request",
                                "html_url",
                                "title",
                                "actor",
                                "login",
                                "created_at",
                                "commit_id",
                                "id",
                                "in_reply_to_id",
                                "pull_request_review_id",
                                "user",
                                "body",
                                "state",
                                "submitted_at",
                                "author_association",
                                "path",
                                "line",
                                "original_line",
                                "diff_hunk",
                                "labels",
                                "name",
                                "comments",
                                "merged",
                                "merged_by",
                                "merged_at",
                                "base",
                                "ref",
                                "head",
                                "label",
                                "additions",
                                "deletions",
                                "changed_files",
                                "filename",
                                "status",
                                "patch",
                                "_skipped_middle",
                                "repository",
                                "discussion",
                                "closed",
                                "author",
                                "authorAssociation",
                                "createdAt",
                                "updatedAt",
                                "url",
                                "nodes",
                                "totalCount",
                                "category",
                                "answer",
                                "isAnswer",
                                "replies"};

constexpr const char* STRINGS[] = {"cross-referenced",
                                   "referenced",
                                   "COMMENTED",
                                   "APPROVED",
                                   "CHANGES_REQUESTED",
                                   "https://github.com/other/repo/issues/5",
                                   "https://github.com/a/b/pull/7",
                                   "https://github.com//x/",
                                   "0123456789abcdef0123",
                                   "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                                   "see #12 and other/repo#5 and https://github.com/o/r/issues/9",
                                   "```\ncode\n```\n",
                                   "<details>\n<summary>s</summary>\nx\n</details>\n",
                                   "  \t\n",
                                   "\xe3\x80\x80",
                                   "\xff\xfe",
                                   "github-actions[bot]",
                                   "octo",
                                   "@@ -1,3 +1,4 @@\n+a\n-b\n c\n",
                                   ""};

Json value(FuzzedDataProvider& in, int depth);

Json object(FuzzedDataProvider& in, int depth) {
  Json o = Json::object();
  const int n = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < n && in.remaining_bytes(); ++i)
    o[in.PickValueInArray(KEYS)] = value(in, depth + 1);
  return o;
}

Json value(FuzzedDataProvider& in, int depth) {
  // Past depth 4 the range shrinks to the scalar cases 0 to 6, which bounds the recursion. An
  // object's values and a list's items sit one level deeper than their container, so below
  // object(in, 0) further lists and objects can open at depths 1 to 4. Draws 8 and 9 both give
  // objects.
  switch (in.ConsumeIntegralInRange(0, depth > 4 ? 6 : 9)) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      // Five possible values let an id and a reference to it coincide, so replies can find their
      // comment; the full-range integers of the next case would hardly ever match.
      return in.ConsumeIntegralInRange<std::uint64_t>(0, 4);
    case 3:
      return in.ConsumeIntegral<std::int64_t>();
    case 4:
      return in.ConsumeFloatingPoint<double>();
    case 5:
      return in.PickValueInArray(STRINGS);
    case 6:
      return in.ConsumeRandomLengthString(40);
    case 7: {
      Json a = Json::array();
      const int n = in.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < n && in.remaining_bytes(); ++i) a.push_back(value(in, depth + 1));
      return a;
    }
    default:
      return object(in, depth);
  }
}

// A list: absent, or objects (and now and then another value) with the
// whole list repeated up to `copies` times.
std::optional<Items> list(FuzzedDataProvider& in, std::size_t copies) {
  if (!in.ConsumeBool()) return std::nullopt;
  Items one;
  const int n = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < n && in.remaining_bytes(); ++i)
    one.push_back(in.ConsumeIntegralInRange(0, 7) ? object(in, 1) : value(in, 1));
  Items out;
  // At most six items times 400 copies gives up to 2400 for a few input bytes. The copies repeat
  // their ids too, so duplicate ids are part of what the readers must handle.
  for (std::size_t k = 0; k < copies; ++k) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// A raw text parsed as an answer body; a list when it is an array.
std::optional<Json> parsed(FuzzedDataProvider& in) {
  // A text that does not parse becomes an absent answer, while the text "null" gives a present
  // answer that holds null.
  auto r = util::parse_json(in.ConsumeRandomLengthString(4096));
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<Items> parsed_list(FuzzedDataProvider& in) {
  auto v = parsed(in);
  if (!v || !v->is_array()) return std::nullopt;
  return v->get<Items>();
}

// Counts the compact JSON of the items without the list's brackets and commas: an empty object and
// the number 12 make 2 + 2 = 4 bytes. An absent list counts 0.
std::size_t size_of(const std::optional<Items>& items) {
  std::size_t n = 0;
  if (items)
    for (const Json& v : *items) n += util::dump_compact(v).size();
  return n;
}

std::size_t size_of(const std::optional<Json>& v) { return v ? util::dump_compact(*v).size() : 0; }

std::size_t size_of(const std::optional<github::Bookends>& b) {
  if (!b) return 0;
  // The wrapping names the overload: a bare Items could convert to optional<Items> or to
  // optional<Json>.
  return size_of(std::optional<Items>(b->head)) + size_of(std::optional<Items>(b->tail));
}

// `items` `copies` times over.
Items scaled(const Items& items, std::size_t copies) {
  Items out;
  out.reserve(items.size() * copies);
  for (std::size_t k = 0; k < copies; ++k) out.insert(out.end(), items.begin(), items.end());
  return out;
}

std::optional<Items> scaled(const std::optional<Items>& items, std::size_t copies) {
  if (!items) return std::nullopt;
  return scaled(*items, copies);
}

std::optional<github::Bookends> scaled(const std::optional<github::Bookends>& b,
                                       std::size_t copies) {
  if (!b) return std::nullopt;
  // Each end is repeated by itself, so a head [a] and a tail [b] become [a, a] and [b, b], not [a,
  // b, a, b], and the gap between them stays in one place.
  return github::Bookends{scaled(b->head, copies), scaled(b->tail, copies), b->skipped};
}

// A list read from both ends: its items split at a point the fuzzer picks,
// and whether pages between the ends were skipped.
std::optional<github::Bookends> bookends(FuzzedDataProvider& in, std::optional<Items> items) {
  if (!items) return std::nullopt;
  github::Bookends out;
  // The upper bound is included, so either end can be empty; five items split at 2 give a head of
  // two and a tail of three.
  const std::size_t split = in.ConsumeIntegralInRange<std::size_t>(0, items->size());
  out.head.assign(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(split));
  out.tail.assign(items->begin() + static_cast<std::ptrdiff_t>(split), items->end());
  out.skipped = in.ConsumeBool();
  return out;
}

// The answers with every list in them `copies` times over: the item's
// lists, and the comments of a Discussion.
github::ItemAnswers scaled(const github::ItemAnswers& a, std::size_t copies) {
  github::ItemAnswers out = a;
  out.comments = scaled(a.comments, copies);
  out.timeline = scaled(a.timeline, copies);
  out.reviews = scaled(a.reviews, copies);
  out.review_comments = scaled(a.review_comments, copies);
  out.files = scaled(a.files, copies);
  if (out.discussion) {
    Json* nodes = out.discussion->is_object() ? &*out.discussion : nullptr;
    for (const char* key : {"repository", "discussion", "comments", "nodes"}) {
      // Guards the step below it: operator[] on a non-const object would add a missing key, and on
      // a string or a number it throws. If one step of the path is missing, the discussion stays
      // as it was.
      if (!nodes || !nodes->is_object() || !nodes->contains(key)) {
        nodes = nullptr;
        break;
      }
      nodes = &(*nodes)[key];
    }
    // get returns a copy, so the list is not read while it is being replaced. Comments repeat
    // together with their replies, but no reply list grows by itself.
    if (nodes && nodes->is_array()) *nodes = Json(scaled(nodes->get<Items>(), copies));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Bit 1 chooses raw texts over built trees, bit 2 an arbitrary repo, and bit 4 repeated lists,
  // which matters for built trees alone: mode 6 means any repo text and lists repeated up to 400
  // times.
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  const std::uint64_t number = in.ConsumeIntegralInRange<std::uint64_t>(0, 8);
  const std::string repo = (mode & 2) ? in.ConsumeRandomLengthString(20) : "octo/repo";

  github::ItemAnswers a;
  if (mode & 1) {
    // These calls draw from one provider, so their order decides which bytes become which answer;
    // reordering them changes what a saved input exercises.
    a.issue = parsed(in);
    a.comments = bookends(in, parsed_list(in));
    a.timeline = bookends(in, parsed_list(in));
    a.details = parsed(in);
    a.reviews = parsed_list(in);
    a.review_comments = parsed_list(in);
    a.files = parsed_list(in);
    a.discussion = parsed(in);
  } else {
    const std::size_t copies = (mode & 4) ? in.ConsumeIntegralInRange<std::size_t>(1, 400) : 1;
    if (in.ConsumeBool()) {
      Json issue = object(in, 0);
      // GitHub marks an issue that is a pull request with this member, so setting it here reaches
      // that path without waiting for the key to be drawn.
      if (in.ConsumeBool()) issue["pull_request"] = Json::object();
      a.issue = std::move(issue);
    }
    a.comments = bookends(in, list(in, copies));
    a.timeline = bookends(in, list(in, copies));
    if (in.ConsumeBool()) a.details = object(in, 0);
    a.reviews = list(in, copies);
    a.review_comments = list(in, copies);
    a.files = list(in, copies);
    if (in.ConsumeBool()) {
      Json d = object(in, 1);
      if (in.ConsumeBool()) {
        auto comments = list(in, copies);
        // An absent list becomes null nodes, which scaled leaves alone. Repository, discussion,
        // comments and nodes form the path that scaled walks, so the two must keep the same
        // nesting.
        d["comments"] = Json{{"nodes", comments ? Json(*comments) : Json(nullptr)}};
      }
      a.discussion = Json{{"repository", Json{{"discussion", std::move(d)}}}};
    }
  }
  // This total decides whether build_reviews and document_from_answers are timed: below
  // JUDGED_FROM_BYTES, linear returns without running them. The repo counts although it is not
  // repeated.
  const std::size_t bytes = size_of(a.issue) + size_of(a.comments) + size_of(a.timeline) +
                            size_of(a.details) + size_of(a.reviews) + size_of(a.review_comments) +
                            size_of(a.files) + size_of(a.discussion) + repo.size();
  const Items none;
  // parse_timeline takes a single list, so head and tail are joined in order; the skipped flag
  // plays no part here.
  Items timeline;
  if (a.timeline) {
    timeline = a.timeline->head;
    timeline.insert(timeline.end(), a.timeline->tail.begin(), a.timeline->tail.end());
  }
  corvane::fuzz::linear(
      "parse_timeline", size_of(std::optional<Items>(timeline)) + repo.size(),
      [&](std::size_t k) { return scaled(timeline, k); },
      [&](const Items& t) {
        // A new vector for each run, so that references from one timed run do not pile up in the
        // next.
        std::vector<Json> refs;
        github::parse_timeline(t, repo, refs);
      });
  corvane::fuzz::linear(
      "build_reviews", bytes, [&](std::size_t k) { return scaled(a, k); },
      [&](const github::ItemAnswers& s) {
        (void)github::build_reviews(s.reviews.value_or(none), s.review_comments.value_or(none));
      });
  if (a.review_comments && !a.review_comments->empty()) {
    github::ReplyMap replies;
    // replies holds pointers into a.review_comments, so that list must not change until
    // build_inline_comment has returned. Two comments with in_reply_to_id 3 give replies[3] two
    // entries; one without an unsigned in_reply_to_id is entered nowhere.
    for (const Json& c : *a.review_comments)
      if (auto target = util::unsigned_member(c, "in_reply_to_id")) replies[*target].push_back(&c);
    const Json ic = github::build_inline_comment(a.review_comments->front(), replies);
    // The member must be there even when nothing replies to the comment.
    if (!ic.is_object() || !ic.contains("replies")) std::abort();
  }
  corvane::fuzz::linear(
      "document_from_answers", bytes, [&](std::size_t k) { return scaled(a, k); },
      [&](const github::ItemAnswers& s) { (void)github::document_from_answers(repo, number, s); });
  // Built again from the unrepeated answers because linear discards results, and because inputs
  // too small for timing reach document_from_answers through this call alone. Coming back without
  // a document is accepted.
  const auto r = github::document_from_answers(repo, number, a);
  if (r) {
    if (!Json::accept(util::dump_indented(r->document))) std::abort();
    if (!r->cache.is_object() || !Json::accept(util::dump_compact(r->cache))) std::abort();
  }
  return 0;
}
