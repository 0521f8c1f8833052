// The drill-down of the element cache: element sets stored and merged from
// raw JSON texts and from elements built from the fuzzer's bytes (texts of
// many lines, comment segments, structured content), then retrieved with
// ids, line ranges, patterns and context taken from the same bytes; and the
// head of an oversized text, as the fetch spills it, checked and drilled
// into. No crash, retrieval linear in the element, every answer of a stored
// element valid JSON or one of the failure texts, and the head a prefix
// within its bound that ends on a character and before a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "fuzzer/FuzzedDataProvider.h"
#include "github/cache.h"
#include "github/fetch_and_store.h"
#include "util/json.h"

namespace {

namespace cache = corvane::cache;
using Json = corvane::util::Json;

// The table serves both for storing and for asking, so a request can hit an element from an
// earlier operation. It holds an empty id, a two-byte character and a suffix of 2^64 - 1, the
// largest unsigned 64-bit value.
constexpr const char* IDS[] = {"cb_0",      "cb_1",    "comment_0", "comments_middle",
                               "details_2", "patch_3", "review_4",  "overflow",
                               "",          "_n",      "\xc3\xa9",  "cb_18446744073709551615"};

constexpr const char* TYPES[] = {"code_block",      "comment_segment", "comment", "patch",
                                 "details_section", "overflow",        "review",  ""};

// One pick need not be one line: "a\nb" holds two. "\xc3\xa9\xc3" ends in half a character, and
// "\xe2\x80\xa8" is U+2028, a Unicode line separator that is no line feed.
constexpr const char* LINES[] = {"line",         "",     "\r",   "x\r\n",        "match here",
                                 "\xc3\xa9\xc3", "\t\t", "a\nb", "\xe2\x80\xa8", "0-0"};

// "^", "$" and "\\b" match without consuming text, "[" is an unclosed class, "a|b|" has an empty
// alternative, "(a*)*b" nests repetition, which can cost a backtracking matcher exponential time,
// and "\xff" is not UTF-8.
constexpr const char* PATTERNS[] = {"match",  "^",      "$",   "(?i)X", "\\w+",  "[",   "a|b|",
                                    "\\p{L}", "(a*)*b", "\\b", ".*",    "(?s).", "\xff"};

// Up to eight blocks, each a line repeated 1 to 300 times, turn a few input bytes into a long
// text. Picking "a\nb" with n = 3 yields six lines. The result is empty or ends with a line feed.
std::string text(FuzzedDataProvider& in) {
  std::string out;
  const int parts = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < parts && in.remaining_bytes(); ++i) {
    const std::string line =
        in.ConsumeBool() ? in.PickValueInArray(LINES) : in.ConsumeRandomLengthString(24);
    const int n = in.ConsumeIntegralInRange(1, 300);
    for (int k = 0; k < n; ++k) (out += line) += '\n';
  }
  return out;
}

Json comment(FuzzedDataProvider& in) {
  Json c = Json::object();
  if (in.ConsumeBool()) c["author"] = in.ConsumeRandomLengthString(8);
  if (in.ConsumeBool()) c["body"] = text(in);
  if (in.ConsumeBool()) c["_index"] = in.ConsumeIntegral<std::int64_t>();
  if (in.ConsumeBool()) c["created_at"] = "2024-01-01T00:00:00Z";
  if (in.ConsumeBool()) c["author_association"] = "MEMBER";
  // nlohmann/json reads a brace list of pairs that begin with strings as an object, so this is a
  // list of one reply, which has no replies of its own.
  if (in.ConsumeBool()) c["replies"] = Json::array({Json{{"author", "r"}, {"body", text(in)}}});
  return c;
}

Json content(FuzzedDataProvider& in, int depth) {
  // Past depth 3 the narrower range leaves text, number and null, which ends the recursion: from
  // depth 0, lists and objects can open at depths 0 to 3. Draws 4 and 5 both reach the default
  // case, so objects come up twice as often as lists.
  switch (in.ConsumeIntegralInRange(0, depth > 3 ? 2 : 5)) {
    case 0:
      return text(in);
    case 1:
      return in.ConsumeIntegral<std::int64_t>();
    case 2:
      return nullptr;
    case 3: {
      Json a = Json::array();
      const int n = in.ConsumeIntegralInRange(0, 40);
      for (int i = 0; i < n && in.remaining_bytes(); ++i)
        a.push_back(in.ConsumeBool() ? comment(in) : content(in, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      const int n = in.ConsumeIntegralInRange(0, 5);
      for (int i = 0; i < n && in.remaining_bytes(); ++i)
        o[in.PickValueInArray(IDS)] = content(in, depth + 1);
      return o;
    }
  }
}

std::string elements(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 3) == 0) return in.ConsumeRandomLengthString(2048);
  Json set = Json::object();
  const int n = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < n && in.remaining_bytes(); ++i) {
    Json e = Json::object();
    if (in.ConsumeBool()) e["type"] = in.PickValueInArray(TYPES);
    if (in.ConsumeIntegralInRange(0, 5)) e["content"] = content(in, 0);
    if (in.ConsumeBool()) e["total_lines"] = in.ConsumeIntegral<std::uint64_t>();
    // The right side of an assignment is evaluated first, so the value's bytes are taken before
    // the key's. A draw of 0 stores a bare value instead of an element object, and starting at
    // depth 2 leaves it two levels of content to open.
    set[in.ConsumeBool() ? std::string(in.PickValueInArray(IDS))
                         : in.ConsumeRandomLengthString(12)] =
        in.ConsumeIntegralInRange(0, 7) ? e : content(in, 2);
  }
  return corvane::util::dump_compact(set);
}

// A range: the "start-end" form with numbers of every size, or any text.
std::string range(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 4) == 0) return in.ConsumeRandomLengthString(24);
  auto number = [&] {
    // Twenty nines already exceed 2^64 - 1, so the third form overflows an unsigned 64-bit number
    // from 20 digits on. Both ends are drawn independently, so the start can lie past the end.
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return std::to_string(in.ConsumeIntegralInRange(0, 20));
      case 1:
        return std::to_string(in.ConsumeIntegral<std::uint64_t>());
      case 2:
        return std::string(static_cast<std::size_t>(in.ConsumeIntegralInRange(1, 40)), '9');
      default:
        return "0" + std::to_string(in.ConsumeIntegralInRange(0, 2000));
    }
  };
  return number() + "-" + number();
}

// No JSON text begins with E or I, so a failure cannot pass for an answer. The prefixes have to
// follow the wording of retrieve.
bool failure_text(const std::string& r) {
  return r.starts_with("Element '") || r.starts_with("Invalid grep pattern: ") ||
         r.starts_with("Invalid lines format: ");
}

// The pointer comparison demands a view into the text itself, not a copy. The search for an
// earlier line feed starts at offset 1, so one at offset 0 does not count. If an "\xc3\xa9" is cut
// in two, the next byte 0xA9 is a continuation byte and the last byte 0xC3 is not ASCII, so the
// check aborts; a stray continuation byte after ASCII passes.
void check_head(std::string_view text) {
  const std::string_view head = cache::overflow_head(text);
  if (head.data() != text.data() || head.size() > cache::OVERFLOW_HEAD) std::abort();
  if (head.size() == text.size()) return;
  // Cut before a line feed, or else nowhere after one.
  if (text[head.size()] != '\n' && head.find('\n', 1) != std::string_view::npos) std::abort();
  // Never inside a character.
  if ((static_cast<unsigned char>(text[head.size()]) & 0xC0) == 0x80 &&
      (static_cast<unsigned char>(head.empty() ? 0 : head.back()) & 0x80))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  cache::ElementCache c;
  const std::string repo = in.ConsumeBool() ? "octo/repo" : in.ConsumeRandomLengthString(12);
  const std::uint64_t number = in.ConsumeIntegralInRange<std::uint64_t>(0, 2);
  std::vector<std::string> stored;

  const int ops = in.ConsumeIntegralInRange(1, 6);
  for (int op = 0; op < ops && in.remaining_bytes(); ++op) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        c.store_elements(repo, number, elements(in));
        break;
      case 1:
        c.update_elements(repo, number, elements(in));
        break;
      case 2: {
        // An oversized text, spilled as the fetch spills it.
        std::string big = corvane::fuzz::amplify(text(in), 1 << 17, 1 << 14);
        // The repetition aims at 131072 bytes: a text of 100 bytes is taken 1310 times, giving
        // 131000. The random tail lets the whole end without a line feed or inside a character.
        if (in.ConsumeBool()) big += in.ConsumeRandomLengthString(64);
        check_head(big);
        Json overflow = Json::object();
        overflow["type"] = "overflow";
        overflow["content"] = std::move(big);
        c.update_elements(repo, number, corvane::util::dump_compact(Json{{"overflow", overflow}}));
        break;
      }
      default: {
        const std::vector<std::string> ids = c.available(repo, number);
        std::string id;
        // The empty test has to come first: with no ids, ids.size() - 1 would wrap to the largest
        // size_t.
        if (!ids.empty() && in.ConsumeIntegralInRange(0, 4))
          id = ids[in.ConsumeIntegralInRange<std::size_t>(0, ids.size() - 1)];
        else
          id = in.ConsumeBool() ? in.PickValueInArray(IDS) : in.ConsumeRandomLengthString(12);
        std::optional<std::string> lines, grep;
        // The low three bits are independent: how = 5 gives a range, no pattern and a context of
        // any 64-bit size, while a clear third bit keeps the context within 0 to 5.
        const std::uint8_t how = in.ConsumeIntegral<std::uint8_t>();
        if (how & 1) lines = range(in);
        if (how & 2)
          grep =
              in.ConsumeBool() ? in.PickValueInArray(PATTERNS) : in.ConsumeRandomLengthString(32);
        const std::uint64_t context = (how & 4) ? in.ConsumeIntegral<std::uint64_t>()
                                                : in.ConsumeIntegralInRange<std::uint64_t>(0, 5);
        const std::optional<std::string> element = c.get(repo, number, id);
        // The element alone in a cache of its own, its content (a text or a
        // list) repeated.
        corvane::fuzz::linear(
            "retrieve", element ? element->size() : 0,
            [&](std::size_t copies) {
              cache::ElementCache one;
              if (!element) return one;
              // parse throws on malformed text and nothing here catches it, so a stored element
              // that is not JSON ends the run as a finding.
              Json e = Json::parse(*element);
              if (e.is_object() && e.contains("content")) {
                Json& body = e["content"];
                if (body.is_string()) {
                  body = corvane::fuzz::repeat(body.get<std::string>(), copies);
                } else if (body.is_array()) {
                  // Filled apart from body, since pushing into the list being walked would
                  // invalidate its iterators. Content that is neither text nor list keeps its size
                  // in both forms.
                  Json more = Json::array();
                  for (std::size_t i = 0; i < copies; ++i)
                    for (const Json& v : body) more.push_back(v);
                  body = std::move(more);
                }
              }
              one.store_elements(repo, number, corvane::util::dump_compact(Json{{id, e}}));
              return one;
            },
            [&](const cache::ElementCache& one) {
              (void)one.retrieve(repo, number, id, lines, grep, context);
            });
        const std::string r = c.retrieve(repo, number, id, lines, grep, context);
        if (element && !failure_text(r) && !Json::accept(r)) std::abort();
        // An id the cache does not hold must get the element failure, even when the range or the
        // pattern is invalid too.
        if (!element && !r.starts_with("Element '")) std::abort();
        // The fetch's road with an element id is the same retrieval.
        if (c.fetch_issue(repo, number, id, lines, grep, context, in.ConsumeBool()) != r)
          std::abort();
      }
    }
  }
  check_head(in.ConsumeRemainingBytesAsString());
  return 0;
}
