// The names of the discussion document: the members of the document that
// the single-item fetch builds for an issue, a pull request or a
// Discussion, of its comments, reviews, inline comments, changed files and
// references, the notes that the fetch and the compaction add to it, and the
// members, types and ids of the drill-down elements that compaction stores
// in its cache. The fetch, its timeline and review builders, the compaction
// and the element cache all spell them through these constants, so that a
// member reads the same wherever it is written or read. GitHub's own field
// names are not here: each reader of GitHub's answers names those it reads.
//
// Constants only; nothing to construct, safe everywhere.
#pragma once

#include <string_view>

namespace corvane::keys {

// Members of the document (every kind).
inline constexpr std::string_view TYPE = "type";  // one of item_type
inline constexpr std::string_view NUMBER = "number";
inline constexpr std::string_view REPO = "repo";
inline constexpr std::string_view TITLE = "title";
inline constexpr std::string_view STATE = "state";
inline constexpr std::string_view AUTHOR = "author";
inline constexpr std::string_view AUTHOR_ASSOCIATION = "author_association";
inline constexpr std::string_view CREATED_AT = "created_at";
inline constexpr std::string_view UPDATED_AT = "updated_at";
inline constexpr std::string_view URL = "url";
inline constexpr std::string_view LABELS = "labels";
inline constexpr std::string_view BODY = "body";
inline constexpr std::string_view COMMENT_COUNT = "comment_count";
inline constexpr std::string_view COMMENTS = "comments";
inline constexpr std::string_view REFERENCED_BY = "referenced_by";
inline constexpr std::string_view RELATED_REFS = "related_refs";
inline constexpr std::string_view INCOMPLETE = "_incomplete";
// ...of a pull request...
inline constexpr std::string_view MERGED = "merged";
inline constexpr std::string_view MERGED_BY = "merged_by";
inline constexpr std::string_view MERGED_AT = "merged_at";
inline constexpr std::string_view BASE = "base";
inline constexpr std::string_view HEAD = "head";
inline constexpr std::string_view ADDITIONS = "additions";
inline constexpr std::string_view DELETIONS = "deletions";
inline constexpr std::string_view CHANGED_FILES = "changed_files";
inline constexpr std::string_view REVIEWS = "reviews";
inline constexpr std::string_view FILES = "files";
// ...and of a Discussion.
inline constexpr std::string_view CATEGORY = "category";
inline constexpr std::string_view ANSWERED = "answered";

// Notes of the compaction on the document.
inline constexpr std::string_view COMPACTION = "_compaction";
inline constexpr std::string_view BOT_COMMENTS_HIDDEN = "_bot_comments_hidden";
inline constexpr std::string_view BODY_TRUNCATED = "_body_truncated";

// A comment (besides AUTHOR, AUTHOR_ASSOCIATION, CREATED_AT, BODY): the
// answer mark and replies of a Discussion comment, and what compaction adds
// (its position in a digested thread, the element holding it, the cut mark).
inline constexpr std::string_view IS_ANSWER = "is_answer";
inline constexpr std::string_view REPLIES = "replies";
inline constexpr std::string_view INDEX = "_index";
inline constexpr std::string_view ELEMENT_ID = "_element_id";
inline constexpr std::string_view TRUNCATED = "_truncated";

// A review (besides AUTHOR, AUTHOR_ASSOCIATION, STATE, BODY), and its inline
// comments (besides AUTHOR, BODY, CREATED_AT, REPLIES), or their previews
// (PATH, LINE, PREVIEW, REPLIES, ELEMENT_ID).
inline constexpr std::string_view SUBMITTED_AT = "submitted_at";
inline constexpr std::string_view INLINE_COMMENTS = "inline_comments";
inline constexpr std::string_view PATH = "path";
inline constexpr std::string_view LINE = "line";
inline constexpr std::string_view DIFF_HUNK = "diff_hunk";
inline constexpr std::string_view PREVIEW = "preview";

// A changed file (besides ADDITIONS, DELETIONS).
inline constexpr std::string_view FILENAME = "filename";
inline constexpr std::string_view STATUS = "status";
inline constexpr std::string_view PATCH = "patch";
inline constexpr std::string_view PATCH_PREVIEW = "patch_preview";
inline constexpr std::string_view PATCH_ID = "patch_id";

// A timeline reference (besides AUTHOR, CREATED_AT); a related reference is
// {REPO, NUMBER}.
inline constexpr std::string_view EVENT = "event";  // one of ref_event
inline constexpr std::string_view SOURCE_TYPE = "source_type";
inline constexpr std::string_view SOURCE_NUMBER = "source_number";
inline constexpr std::string_view SOURCE_REPO = "source_repo";
inline constexpr std::string_view SOURCE_TITLE = "source_title";
inline constexpr std::string_view COMMIT_SHA = "commit_sha";

// The compaction cache: the counter of element numbers, and the members of
// its elements (besides TYPE, which is one of element_type, and AUTHOR,
// PATH, LINE, REPLIES, FILENAME, ADDITIONS, DELETIONS, COMMENT_COUNT).
inline constexpr std::string_view COUNTER = "_n";
inline constexpr std::string_view CONTENT = "content";
inline constexpr std::string_view TOTAL_LINES = "total_lines";
inline constexpr std::string_view TOTAL_CHARS = "total_chars";
inline constexpr std::string_view SUMMARY = "summary";
inline constexpr std::string_view LANGUAGE = "language";
inline constexpr std::string_view LABEL = "label";

namespace item_type {
inline constexpr std::string_view ISSUE = "issue";
inline constexpr std::string_view PULL_REQUEST = "pull_request";
inline constexpr std::string_view DISCUSSION = "discussion";
}  // namespace item_type

namespace ref_event {
inline constexpr std::string_view CROSS_REFERENCE = "cross-reference";
inline constexpr std::string_view COMMIT_REFERENCE = "commit-reference";
}  // namespace ref_event

namespace element_type {
inline constexpr std::string_view CODE_BLOCK = "code_block";
inline constexpr std::string_view DETAILS = "details";
inline constexpr std::string_view PATCH = "patch";
inline constexpr std::string_view REVIEW_COMMENT = "review_comment";
inline constexpr std::string_view COMMENT = "comment";
inline constexpr std::string_view COMMENT_SEGMENT = "comment_segment";
inline constexpr std::string_view OVERFLOW = "overflow";
}  // namespace element_type

// Element ids: the prefixes that take the next number of COUNTER, and the
// fixed ids.
namespace element_id {
inline constexpr std::string_view PATCH_PREFIX = "patch_";
inline constexpr std::string_view CODE_BLOCK_PREFIX = "cb_";
inline constexpr std::string_view DETAILS_PREFIX = "details_";
inline constexpr std::string_view REVIEW_PREFIX = "review_";
inline constexpr std::string_view COMMENT_PREFIX =
    "comment_";  // also a digest's comment_<position>
inline constexpr std::string_view COMMENTS_MIDDLE = "comments_middle";
inline constexpr std::string_view OVERFLOW = "overflow";
}  // namespace element_id

}  // namespace corvane::keys
