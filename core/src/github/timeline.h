// Builders of the discussion document's parts from GitHub's REST lists: the
// cross-references and commit references of a timeline, and the reviews of a
// pull request with their inline comments threaded into replies. Pure: they
// make no requests, keep no state and cannot fail (odd input is skipped or
// takes the document's defaults). `URL_RE` is built once per process under a
// one-time guard and shared read-only, so every function is thread-safe.
//
// An internal header of core/src/github (it names the JSON type).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json.h"

namespace corvane::github {

using Json = util::Json;

// Review comments that answer one review comment, by the answered id, each
// list in review-comment order. The pointers are into the caller's list.
using ReplyMap = std::unordered_map<std::uint64_t, std::vector<const Json*>>;

// Appends to `out` the timeline references of `events`, in event order: one
// cross-reference per "cross-referenced" event with a numeric source issue
// (its repository read from the source's `html_url`, else `repo`), one
// commit reference per "referenced" event; every other event yields nothing.
void parse_timeline(std::span<const Json> events, std::string_view repo, std::vector<Json>& out);

// The review objects of a pull request: the listed reviews in review order
// (a COMMENTED review with no body and no inline comment is dropped), each
// with its top-level review comments, then one review per comment whose
// review is not listed (or that names none), in the order of first
// appearance of its review id. Every review comment appears at most once:
// a review whose id came before is left out, the comments of a review id go
// to the first review of that id, and the replies to a comment id to the
// first top-level comment of that id.
std::vector<Json> build_reviews(const std::vector<Json>& reviews,
                                const std::vector<Json>& review_comments);

// One inline comment made from the review comment `comment`, with the
// replies that `replies` lists under its id (an empty array when none).
Json build_inline_comment(const Json& comment, const ReplyMap& replies);

// The document's value rules over the member `key` of `obj` (an object or
// anything else, which has no members):
Json text_of(const Json& obj, std::string_view key);   // the string, else ""
Json body_of(const Json& obj, std::string_view key);   // trimmed non-empty string, else null
Json login_of(const Json& obj, std::string_view key);  // `login` of the member, else "(deleted)"
Json count_of(const Json& obj, std::string_view key);  // non-negative 64-bit integer, else 0
Json names_of(const Json& obj, std::string_view key);  // the string `name`s of an array
Json copy_of(const Json& obj, std::string_view key);   // the member as it is, null when absent
bool has_member(const Json& obj, std::string_view key);

}  // namespace corvane::github
