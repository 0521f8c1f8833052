// compact_discussion over the fuzzer's bytes taken two ways: as raw texts
// (document and cache), and as the seed of a structured document built from
// the keys and shapes of discussions (bodies with code fences and details
// sections, comments, reviews, files with patches), so the compaction
// passes run on documents that parse. No crash, and a result that comes
// back parses as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzzer/FuzzedDataProvider.h"
#include "github/compact.h"

namespace {

using Json = nlohmann::json;

// object() draws its member names from here. Two draws of the same key leave one member, as the
// later value replaces the earlier.
constexpr const char* KEYS[] = {"body",
                                "content",
                                "type",
                                "patch",
                                "author",
                                "total_lines",
                                "patch_id",
                                "comments",
                                "preview",
                                "path",
                                "line",
                                "files",
                                "_element_id",
                                "replies",
                                "patch_preview",
                                "filename",
                                "deletions",
                                "comment_count",
                                "comment",
                                "additions",
                                "_truncated",
                                "_n",
                                "_compaction",
                                "summary",
                                "reviews",
                                "label",
                                "inline_comments",
                                "language",
                                "created_at",
                                "comments_middle",
                                "author_association",
                                "_index",
                                "_bot_comments_hidden",
                                "_body_truncated",
                                "state",
                                "title",
                                "number",
                                "user",
                                "login",
                                "middle"};

// The multibyte UTF-8 pieces put characters where a cut by bytes could split them. The lone 0xff
// byte is never valid UTF-8, so a text holding it needs the replacing dump in
// LLVMFuzzerTestOneInput.
constexpr const char* PIECES[] = {"```\n",
                                  "```python\n",
                                  "~~~\n",
                                  "<details>\n",
                                  "</details>\n",
                                  "<summary>s</summary>\n",
                                  "line\n",
                                  "\n",
                                  "\r\n",
                                  "> quote\n",
                                  "@@ -1,3 +1,4 @@\n",
                                  "+added\n",
                                  "-removed\n",
                                  " context\n",
                                  "\xc3\xa9",
                                  "\xe2\x80\xa6",
                                  "\xff",
                                  "[bot]",
                                  "github-actions[bot]",
                                  "cb_1",
                                  "comment_0",
                                  "details_2",
                                  "patch_3",
                                  "review_4"};

// A text of pieces and runs of one line repeated, so code blocks and
// details sections of every length come up.
std::string text(FuzzedDataProvider& in) {
  std::string out;
  // At most 12 parts of up to 3000 bytes, so a text stays within 36000 bytes. An exhausted
  // provider returns the low end of each range, and the loop ends early then.
  const int parts = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < parts && in.remaining_bytes(); ++i) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        out += in.PickValueInArray(PIECES);
        break;
      case 1: {
        // Picked once, outside the loop, so a few input bytes yield up to 60 equal lines; a count
        // of 0 adds nothing.
        const std::string line = in.PickValueInArray(PIECES);
        const int n = in.ConsumeIntegralInRange(0, 60);
        for (int k = 0; k < n; ++k) out += line;
        break;
      }
      case 2:
        out.append(static_cast<std::size_t>(in.ConsumeIntegralInRange(0, 3000)), 'x');
        break;
      default:
        // Arbitrary bytes, which may include NUL and invalid UTF-8.
        out += in.ConsumeRandomLengthString(40);
    }
  }
  return out;
}

// Declared ahead because object() and value() call each other.
Json value(FuzzedDataProvider& in, int depth);

Json object(FuzzedDataProvider& in, int depth) {
  Json o = Json::object();
  const int n = in.ConsumeIntegralInRange(0, 8);
  // In the assignment below, the right side is evaluated first, so a member's value takes its
  // input before its key does. If the value uses up the input, the key falls back to the first of
  // KEYS, "body".
  for (int i = 0; i < n && in.remaining_bytes(); ++i)
    o[in.PickValueInArray(KEYS)] = value(in, depth + 1);
  return o;
}

Json value(FuzzedDataProvider& in, int depth) {
  // Past depth 5 only the scalar kinds 0 to 5 remain, which ends the recursion. A value at depth 5
  // may still open an array; its objects are then at depth 6 and their members at depth 7, all
  // scalars.
  const int kind = in.ConsumeIntegralInRange(0, depth > 5 ? 5 : 8);
  switch (kind) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      // Covers the full unsigned range, including numbers too large for a signed 64-bit integer.
      return in.ConsumeIntegral<std::uint64_t>();
    case 3:
      return in.ConsumeIntegralInRange<std::int64_t>(-5, 5);
    case 4:
    case 5:
      return text(in);
    case 6:
    case 7: {
      Json a = Json::array();
      const int n = in.ConsumeIntegralInRange(0, 10);
      for (int i = 0; i < n && in.remaining_bytes(); ++i) a.push_back(object(in, depth + 1));
      // The extra last element may be of any kind, so some arrays mix objects with scalars or
      // nested arrays.
      if (in.ConsumeBool()) a.push_back(value(in, depth + 1));
      return a;
    }
    default:
      // Passes `depth` unchanged because object() itself adds one for its members.
      return object(in, depth);
  }
}

// An error result passes here, since raw input need not parse. The abort is what the fuzzer
// records as a crash.
void check(const std::expected<corvane::compact::CompactionResult, std::string>& r) {
  if (!r) return;
  if (!Json::accept(r->document)) std::abort();
  if (r->cache && !Json::accept(*r->cache)) std::abort();
}

}  // namespace

// The bits of `mode` choose the case: 1 and 2 set the budgets, 4 selects raw texts, 8 supplies a
// cache, 16 sets its "_n", and 32 passes the structured cache on. Mode 43 (32+8+2+1) is thus a
// structured run with both budgets and a generated cache.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  std::optional<std::uint64_t> budget, item_budget;
  // A budget of 0 is a case of its own, distinct from no budget.
  if (mode & 1) budget = in.ConsumeIntegralInRange<std::uint64_t>(0, 100000);
  if (mode & 2) item_budget = in.ConsumeIntegralInRange<std::uint64_t>(0, 20000);
  if (mode & 4) {
    // Raw texts: a cache text first, then the document.
    const std::string cache = in.ConsumeRandomLengthString(512);
    // Takes everything left, so it must come after every other draw.
    const std::string doc = in.ConsumeRemainingBytesAsString();
    check(corvane::compact::compact_discussion(
        doc, (mode & 8) ? std::optional<std::string_view>(cache) : std::nullopt, budget,
        item_budget));
    return 0;
  }
  // Starting at depth 4 keeps the cache shallow and leaves more input for the document. Without
  // bit 8 it is null, which bit 32 can still pass as the text "null".
  Json cache = (mode & 8) ? object(in, 4) : Json(nullptr);
  // Indexing a null value turns it into an object, so this works without bit 8 too; a generated
  // "_n" is overwritten.
  if (mode & 16) cache["_n"] = in.ConsumeIntegral<std::uint64_t>();
  const Json doc = object(in, 0);
  // The default error handler throws on invalid UTF-8, which text() can produce; replacing it
  // keeps the run going.
  const std::string doc_text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string cache_text = cache.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto r = corvane::compact::compact_discussion(
      doc_text, (mode & 32) ? std::optional<std::string_view>(cache_text) : std::nullopt, budget,
      item_budget);
  // Stricter than check(): no budget or cache text may turn a well-formed document into an error.
  if (!r) std::abort();  // an object always parses
  check(r);
  return 0;
}
