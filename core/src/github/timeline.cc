/*
 * Turns GitHub's JSON lists into entries of the discussion document, reading members through small
 * helpers that put a default in place of a missing or wrongly typed value. The timeline builder
 * handles events one by one and appends to the caller's vector. The review builder needs the whole
 * comment list first: it indexes replies and groups, hands groups to the listed reviews, then
 * wraps what is left. Its maps hold raw pointers into the caller's comment list, which must stay
 * unchanged until the call returns; the results hold copies.
 */
#include "github/timeline.h"

#include <re2/re2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "github/document_keys.h"
#include "github/git_refs.h"
#include "util/regex.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace corvane::github {
namespace {

// The `org/repo` of a link to the GitHub web host: group 1.
const RE2& url_re() {
  // The slash after the second segment is required: a link ending in "/o/r/issues/5" gives "o/r",
  // while one ending in "/o/r" does not match and leaves the caller on its fallback.
  static const std::unique_ptr<RE2> URL_RE = *util::compile_regex(
      "^https://" + git_refs::escape_host(git_refs::github_web_host()) + "/([^/]+/[^/]+)/");
  return *URL_RE;
}

// Gives nothing rather than 0 for an unusable value, so that each caller can choose between
// skipping the item and falling back to 0.
std::optional<std::uint64_t> identifier(const Json& obj, std::string_view key) {
  return util::unsigned_member(obj, key);
}

// The source repository of a cross-reference: the `org/repo` of the source
// issue's link to the web host, else the fetched repository.
std::string source_repo_of(const Json& source_issue, std::string_view repo) {
  if (const std::string* url = util::string_member(source_issue, "html_url")) {
    // `found` points into `*url`, hence the copy into a string on return.
    re2::StringPiece found;
    if (RE2::PartialMatch(*url, url_re(), &found)) return std::string(found.data(), found.size());
  }
  return std::string(repo);
}

}  // namespace

bool has_member(const Json& obj, std::string_view key) { return util::member(obj, key) != nullptr; }

Json text_of(const Json& obj, std::string_view key) {
  const std::string* s = util::string_member(obj, key);
  return s ? Json(*s) : Json("");
}

Json body_of(const Json& obj, std::string_view key) {
  const std::string* s = util::string_member(obj, key);
  // Absent, non-string and whitespace-only bodies all become null, so build_reviews can detect an
  // empty review with is_null() alone.
  if (!s) return nullptr;
  const std::string_view trimmed = util::trim_white_space(*s);
  if (trimmed.empty()) return nullptr;
  return Json(std::string(trimmed));
}

Json login_of(const Json& obj, std::string_view key) {
  // GitHub sends a null account for a deleted user; that is no object, so it ends in the
  // placeholder, as does an object without a string login.
  const Json* m = util::object_member(obj, key);
  const std::string* login = m ? util::string_member(*m, "login") : nullptr;
  return login ? Json(*login) : Json("(deleted)");
}

Json count_of(const Json& obj, std::string_view key) {
  return Json(util::unsigned_member(obj, key).value_or(0));
}

Json names_of(const Json& obj, std::string_view key) {
  Json out = Json::array();
  if (const Json* a = util::array_member(obj, key))
    for (const Json& e : *a)
      if (const std::string* name = util::string_member(e, "name")) out.push_back(*name);
  return out;
}

Json copy_of(const Json& obj, std::string_view key) {
  const Json* m = util::member(obj, key);
  return m ? *m : Json(nullptr);
}

void parse_timeline(std::span<const Json> events, std::string_view repo, std::vector<Json>& out) {
  for (const Json& event : events) {
    const std::string* kind = util::string_member(event, "event");
    if (!kind) continue;
    if (*kind == "cross-referenced") {
      const Json* source = util::member(event, "source");
      const Json* source_issue = source ? util::member(*source, "issue") : nullptr;
      if (!source_issue) continue;
      const auto number = identifier(*source_issue, "number");
      if (!number) continue;
      Json ref = Json::object();
      ref[keys::EVENT] = keys::ref_event::CROSS_REFERENCE;
      // Presence of the member decides, not its content: GitHub lists pull requests as issues that
      // carry an extra `pull_request` object.
      ref[keys::SOURCE_TYPE] = has_member(*source_issue, "pull_request")
                                   ? keys::item_type::PULL_REQUEST
                                   : keys::item_type::ISSUE;
      ref[keys::SOURCE_NUMBER] = *number;
      ref[keys::SOURCE_REPO] = source_repo_of(*source_issue, repo);
      ref[keys::SOURCE_TITLE] = text_of(*source_issue, "title");
      ref[keys::AUTHOR] = login_of(event, "actor");
      ref[keys::CREATED_AT] = text_of(event, "created_at");
      out.push_back(std::move(ref));
    } else if (*kind == "referenced") {
      const std::string* sha = util::string_member(event, "commit_id");
      std::string_view commit = sha ? std::string_view(*sha) : std::string_view();
      // Keeps at most 10 bytes, so a 40-digit id is cut to its first 10 digits. An event without a
      // commit id is still recorded, with an empty one.
      commit = commit.substr(0, util::floor_char_boundary(commit, 10));
      Json ref = Json::object();
      ref[keys::EVENT] = keys::ref_event::COMMIT_REFERENCE;
      ref[keys::COMMIT_SHA] = std::string(commit);
      ref[keys::AUTHOR] = login_of(event, "actor");
      ref[keys::CREATED_AT] = text_of(event, "created_at");
      out.push_back(std::move(ref));
    }
  }
}

Json build_inline_comment(const Json& comment, const ReplyMap& replies) {
  Json out = Json::object();
  out[keys::AUTHOR] = login_of(comment, "user");
  out[keys::PATH] = text_of(comment, "path");
  if (has_member(comment, "line"))
    out[keys::LINE] = copy_of(comment, "line");
  else
    out[keys::LINE] = copy_of(comment, "original_line");
  out[keys::DIFF_HUNK] = text_of(comment, "diff_hunk");
  out[keys::BODY] = body_of(comment, "body");
  out[keys::CREATED_AT] = text_of(comment, "created_at");
  Json list = Json::array();
  const auto found = replies.find(identifier(comment, "id").value_or(0));
  if (found != replies.end()) {
    for (const Json* reply : found->second) {
      Json r = Json::object();
      r[keys::AUTHOR] = login_of(*reply, "user");
      r[keys::CREATED_AT] = text_of(*reply, "created_at");
      r[keys::BODY] = body_of(*reply, "body");
      list.push_back(std::move(r));
    }
  }
  out[keys::REPLIES] = std::move(list);
  return out;
}

std::vector<Json> build_reviews(const std::vector<Json>& reviews,
                                const std::vector<Json>& review_comments) {
  // Pass 1: thread the comments. A group's key is its review id, or none.
  // The replies to an id go to the first top-level comment of that id only:
  // GitHub never repeats an id, and copies of one must not each take every
  // reply (which would make the document grow with their product).
  ReplyMap replies;
  std::unordered_map<std::uint64_t, const Json*> reply_owner;
  std::unordered_map<std::optional<std::uint64_t>, std::vector<const Json*>> groups;
  std::vector<std::optional<std::uint64_t>> group_order;  // first appearance
  for (const Json& c : review_comments) {
    // A reply never enters a group, so it can appear only under the comment it answers.
    if (const auto target = identifier(c, "in_reply_to_id")) {
      replies[*target].push_back(&c);
      continue;
    }
    // try_emplace leaves an existing entry alone, which makes the first comment with an id the
    // owner of its replies.
    reply_owner.try_emplace(identifier(c, "id").value_or(0), &c);
    const auto review_id = identifier(c, "pull_request_review_id");
    auto [it, fresh] = groups.try_emplace(review_id);
    if (fresh) group_order.push_back(review_id);
    it->second.push_back(&c);
  }
  static const ReplyMap NO_REPLIES;
  const auto inline_comment = [&](const Json* c) {
    const auto owner = reply_owner.find(identifier(*c, "id").value_or(0));
    // The owner lookup needs no end check, since every grouped comment was registered in pass 1.
    // Comparing addresses tells the owner from a later copy with the same id.
    return build_inline_comment(*c, owner->second == c ? replies : NO_REPLIES);
  };

  // Pass 2: the listed reviews. A review whose id came before is a copy:
  // the first one stands. The comments of a review id go to the first review
  // that takes them (reviews without an id share the id 0), so no copy
  // multiplies them either.
  std::vector<Json> out;
  std::unordered_set<std::uint64_t> listed, seen;
  for (const Json& review : reviews) {
    const auto given = identifier(review, "id");
    if (given && !seen.insert(*given).second) continue;
    const std::uint64_t id = given.value_or(0);
    listed.insert(id);
    Json body = body_of(review, "body");
    Json state = text_of(review, "state");
    // A review without an id looks under 0, which is a different key from none: comments that name
    // no review are left for pass 3.
    const auto group = groups.find(std::optional<std::uint64_t>(id));
    // Must run before `state` and `body` are moved from below. No comment is lost here, as the
    // review is dropped only when it has no group.
    if (state == "COMMENTED" && body.is_null() && group == groups.end()) continue;
    Json r = Json::object();
    r[keys::AUTHOR] = login_of(review, "user");
    r[keys::AUTHOR_ASSOCIATION] = text_of(review, "author_association");
    r[keys::STATE] = std::move(state);
    r[keys::SUBMITTED_AT] = text_of(review, "submitted_at");
    r[keys::BODY] = std::move(body);
    Json inline_comments = Json::array();
    if (group != groups.end()) {
      for (const Json* c : group->second) inline_comments.push_back(inline_comment(c));
      // Erased only after its comments are built. A second review without an id then finds no
      // group under 0.
      groups.erase(group);
    }
    r[keys::INLINE_COMMENTS] = std::move(inline_comments);
    out.push_back(std::move(r));
  }

  // Pass 3: comments whose review is not listed, one review each.
  for (const auto& key : group_order) {
    // Listed ids had their groups taken in pass 2. With comments naming reviews 7, none and 9, and
    // only 9 listed, the output is review 9, then those for 7, then those for none.
    if (key && listed.contains(*key)) continue;
    // The group still exists, because pass 2 erases only the groups of listed ids.
    for (const Json* c : groups[key]) {
      Json r = Json::object();
      r[keys::AUTHOR] = login_of(*c, "user");
      r[keys::AUTHOR_ASSOCIATION] = text_of(*c, "author_association");
      r[keys::STATE] = "COMMENTED";
      r[keys::SUBMITTED_AT] = text_of(*c, "created_at");
      // The comment's own text goes into the inline comment, so the review made to hold it has no
      // body.
      r[keys::BODY] = nullptr;
      Json inline_comments = Json::array();
      inline_comments.push_back(inline_comment(c));
      r[keys::INLINE_COMMENTS] = std::move(inline_comments);
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace corvane::github
