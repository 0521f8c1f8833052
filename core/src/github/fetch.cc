#include "github/fetch.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "github/compact.h"
#include "github/document_keys.h"
#include "github/fetch_json.h"
#include "github/git_refs.h"
#include "github/timeline.h"
#include "github/transport.h"
#include "util/json_depth.h"

namespace corvane::github {

namespace {

using Items = std::vector<Json>;

// The answer is read back by these exact field names in discussion_document and
// discussion_comment, so both sides change together. There is no cursor: at most 20 labels, 100
// comments and 100 replies per comment arrive, while totalCount still gives the full number of
// comments.
constexpr std::string_view DISCUSSION_QUERY =
    "query($owner: String!, $repo: String!, $number: Int!) {\n"
    "  repository(owner: $owner, name: $repo) {\n"
    "    discussion(number: $number) {\n"
    "      number\n"
    "      title\n"
    "      body\n"
    "      author { login }\n"
    "      authorAssociation\n"
    "      createdAt\n"
    "      updatedAt\n"
    "      url\n"
    "      closed\n"
    "      locked\n"
    "      answer { id }\n"
    "      labels(first: 20) { nodes { name } }\n"
    "      category { name }\n"
    "      comments(first: 100) {\n"
    "        totalCount\n"
    "        nodes {\n"
    "          author { login }\n"
    "          authorAssociation\n"
    "          createdAt\n"
    "          body\n"
    "          isAnswer\n"
    "          replies(first: 100) {\n"
    "            nodes {\n"
    "              author { login }\n"
    "              authorAssociation\n"
    "              createdAt\n"
    "              body\n"
    "            }\n"
    "          }\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

// The member `key` of `obj` when `obj` is an object holding it, else null,
// so that the value rules read a nested member like an absent one.
const Json& sub(const Json& obj, std::string_view key) {
  // A static null value lets the function return a reference in both cases. The other case refers
  // into `obj`, which must therefore outlive the use of the result.
  static const Json NONE;
  const Json* m = util::member(obj, key);
  return m ? *m : NONE;
}

// `repo_path` is the repository's request path (repo_api_path).
std::string item_path(std::string_view repo_path, std::uint64_t number, std::string_view kind,
                      std::string_view rest = {}) {
  std::string path(repo_path);
  path += '/';
  path += kind;
  path += '/';
  path += std::to_string(number);
  path += rest;
  return path;
}

// One sub-request on a thread of its own. Its result is read only after the
// join, so the worker and the calling thread never touch it at once. A
// request that fails, throws or whose thread cannot be started leaves no
// result. Not movable: the thread points at the object.
template <class T>
class Worker {
 public:
  template <class F>
  explicit Worker(F request) {
    try {
      // The worker works for the call of the thread that starts it: one
      // deadline and one answer budget for all of them.
      thread_ = std::jthread(
          [this, call = CallScope::current(), request = std::move(request)]() noexcept {
            try {
              CallScope scope(call);
              result_ = request();
            } catch (...) {
              result_.reset();
            }
          });
    } catch (...) {
      // No thread: the part stays empty, as for a failed request.
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Waits for the request; its value, or absent when it did not deliver one.
  std::optional<T> take() {
    // A thread that never started is not joinable, and joining it would throw. The join also makes
    // the worker's write to `result_` visible here.
    if (thread_.joinable()) thread_.join();
    // Two levels are tested: the outer optional is empty when the request threw or never ran, the
    // inner expected holds no value when it failed. The error text is dropped in both cases.
    if (!result_ || !*result_) return std::nullopt;
    // The value is moved out, so call this once per worker; a second call would hand back a
    // moved-from value.
    return std::move(**result_);
  }

 private:
  std::optional<std::expected<T, Failure>> result_;
  std::jthread thread_;  // last, so that destruction joins before the result goes
};

// The names GitHub gives the members of a comment that the document's
// comments are read from: REST's comments and GraphQL's Discussion comments
// and replies.
struct CommentFields {
  std::string_view author;  // an object whose `login` is the author
  std::string_view association;
  std::string_view created_at;
  std::string_view body;
};
constexpr CommentFields REST_COMMENT{"user", "author_association", "created_at", "body"};
constexpr CommentFields GRAPHQL_COMMENT{"author", "authorAssociation", "createdAt", "body"};

// One comment of the document from a comment that GitHub sent.
Json comment_of(const Json& c, const CommentFields& fields) {
  Json out = Json::object();
  out[keys::AUTHOR] = login_of(c, fields.author);
  out[keys::AUTHOR_ASSOCIATION] = text_of(c, fields.association);
  out[keys::CREATED_AT] = text_of(c, fields.created_at);
  out[keys::BODY] = body_of(c, fields.body);
  return out;
}

// The comment that stands where pages of comments were skipped.
Json skipped_pages_notice() {
  return Json{{keys::AUTHOR, "[system]"},
              {keys::BODY, "--- older comments omitted (middle pages skipped) ---"}};
}

Json file_entry(const Json& f) {
  Json out = Json::object();
  out[keys::FILENAME] = text_of(f, "filename");
  out[keys::STATUS] = text_of(f, "status");
  out[keys::ADDITIONS] = count_of(f, "additions");
  out[keys::DELETIONS] = count_of(f, "deletions");
  out[keys::PATCH] = copy_of(f, "patch");
  return out;
}

// The 0 stands in only for a member that is not found. What is found is copied without a type
// check, so it need not be a number.
Json copy_or_0(const Json& obj, std::string_view key) {
  const Json* m = util::member(obj, key);
  return m ? *m : Json(0);
}

void merge_details(Json& doc, const Json& details) {
  const bool merged = util::bool_member(details, "merged").value_or(false);
  doc[keys::MERGED] = merged;
  if (merged) {
    doc[keys::MERGED_BY] = copy_of(sub(details, "merged_by"), "login");
    doc[keys::MERGED_AT] = copy_of(details, "merged_at");
  }
  doc[keys::BASE] = text_of(sub(details, "base"), "ref");
  doc[keys::HEAD] = text_of(sub(details, "head"), "label");
  doc[keys::ADDITIONS] = copy_or_0(details, "additions");
  doc[keys::DELETIONS] = copy_or_0(details, "deletions");
  doc[keys::CHANGED_FILES] = copy_or_0(details, "changed_files");
}

// The pull request's details, or none, with whether the call's deadline
// ended their request.
struct Details {
  std::optional<Json> json;
  bool cut = false;
};

// The issue or pull request: the issue request, then its workers, all
// joined before their answers are handed on.
std::expected<ItemAnswers, Failure> fetch_single_discussion(std::string_view repo_path,
                                                            std::uint64_t number) {
  auto issue = gh_get(item_path(repo_path, number, "issues"));
  if (!issue) return std::unexpected(std::move(issue.error()));
  const bool is_pr = has_member(*issue, "pull_request");

  auto paged = [repo_path, number](std::string_view kind, std::string_view rest, std::uint64_t head,
                                   std::uint64_t tail) {
    return [=] { return gh_get_pages(item_path(repo_path, number, kind, rest), head, tail); };
  };
  Worker<PagedList> comments(paged("issues", "/comments", 5, 5));
  Worker<PagedList> timeline(paged("issues", "/timeline", 3, 2));
  std::optional<Worker<Details>> details;
  std::optional<Worker<PagedList>> reviews, review_comments, files;
  if (is_pr) {
    details.emplace([repo_path, number]() -> std::expected<Details, Failure> {
      auto r = gh_get(item_path(repo_path, number, "pulls"));
      if (r) return Details{std::move(*r), false};
      // Whether the deadline ended it is seen when it ends: one that failed
      // otherwise (an error status, say) is no cut, however late the call's
      // other workers then finish.
      return Details{std::nullopt, call_deadline_passed()};
    });
    reviews.emplace(paged("pulls", "/reviews", 0, 0));
    review_comments.emplace(paged("pulls", "/comments", 0, 0));
    files.emplace(paged("pulls", "/files", 0, 0));
  }

  ItemAnswers answers;
  answers.issue = std::move(*issue);
  // A list that a bound of the call cut short keeps what arrived, and the
  // document says what is missing.
  const auto bookends = [&answers](Worker<PagedList>& w, std::string_view name) {
    auto r = w.take();
    if (!r) return std::optional<Bookends>();
    if (r->cut != Cut::none) {
      std::string note(name);
      note += r->pages == 0 ? " not fetched ("
                            : " cut after " + std::to_string(r->pages) +
                                  (r->pages == 1 ? " page (" : " pages (");
      note += cut_reason(r->cut) + ")";
      answers.cuts.push_back(std::move(note));
    }
    return std::optional<Bookends>(std::move(r->items));
  };
  // A list fetched whole has no tail; its items are the head's.
  const auto whole = [&bookends](Worker<PagedList>& w, std::string_view name) {
    auto r = bookends(w, name);
    if (!r) return std::optional<Items>();
    for (Json& item : r->tail) r->head.push_back(std::move(item));
    return std::optional<Items>(std::move(r->head));
  };
  answers.comments = bookends(comments, "comments");
  answers.timeline = bookends(timeline, "timeline");
  if (is_pr) {
    if (auto d = details->take()) {
      answers.details = std::move(d->json);
      if (d->cut) answers.cuts.push_back("details not fetched (" + cut_reason(Cut::deadline) + ")");
    }
    answers.reviews = whole(*reviews, "reviews");
    answers.review_comments = whole(*review_comments, "review comments");
    answers.files = whole(*files, "files");
  }
  return answers;
}

// The document of an issue or pull request from its answers.
Json issue_document(std::string_view repo, std::uint64_t number, const ItemAnswers& answers) {
  const Json& issue = *answers.issue;
  const bool is_pr = has_member(issue, "pull_request");

  Json doc = Json::object();
  doc[keys::TYPE] = is_pr ? keys::item_type::PULL_REQUEST : keys::item_type::ISSUE;
  doc[keys::NUMBER] = number;
  doc[keys::REPO] = std::string(repo);
  doc[keys::TITLE] = text_of(issue, "title");
  doc[keys::STATE] = text_of(issue, "state");
  doc[keys::AUTHOR] = login_of(issue, "user");
  doc[keys::AUTHOR_ASSOCIATION] = text_of(issue, "author_association");
  doc[keys::CREATED_AT] = text_of(issue, "created_at");
  doc[keys::UPDATED_AT] = text_of(issue, "updated_at");
  doc[keys::URL] = text_of(issue, "html_url");
  doc[keys::LABELS] = names_of(issue, "labels");
  doc[keys::BODY] = body_of(issue, "body");
  doc[keys::COMMENT_COUNT] = count_of(issue, "comments");

  // The comments of both ends of the list, then the notice of the pages
  // between them that were skipped.
  Json list = Json::array();
  if (answers.comments) {
    for (const Json& c : answers.comments->head) list.push_back(comment_of(c, REST_COMMENT));
    for (const Json& c : answers.comments->tail) list.push_back(comment_of(c, REST_COMMENT));
    if (answers.comments->skipped) list.push_back(skipped_pages_notice());
  }
  doc[keys::COMMENTS] = std::move(list);

  if (answers.timeline) {
    std::vector<Json> refs;
    parse_timeline(answers.timeline->head, repo, refs);
    parse_timeline(answers.timeline->tail, repo, refs);
    if (!refs.empty()) doc[keys::REFERENCED_BY] = Json(std::move(refs));
  }

  if (!is_pr) return doc;

  if (answers.details) merge_details(doc, *answers.details);

  doc[keys::REVIEWS] = Json(
      build_reviews(answers.reviews.value_or(Items()), answers.review_comments.value_or(Items())));

  list = Json::array();
  if (answers.files)
    for (const Json& f : *answers.files) list.push_back(file_entry(f));
  doc[keys::FILES] = std::move(list);
  return doc;
}

Json discussion_comment(const Json& c) {
  Json out = comment_of(c, GRAPHQL_COMMENT);
  if (util::bool_member(c, "isAnswer").value_or(false)) out[keys::IS_ANSWER] = true;
  if (const Json* nodes = util::array_member(sub(c, "replies"), "nodes");
      nodes && !nodes->empty()) {
    Json replies = Json::array();
    for (const Json& r : *nodes) replies.push_back(comment_of(r, GRAPHQL_COMMENT));
    out[keys::REPLIES] = std::move(replies);
  }
  return out;
}

// The `data` of the Discussion query for `number`; nothing when GitHub
// says that the repository or the Discussion does not exist; the failure
// of the query when it failed otherwise (a refused token, a rate limit, an
// answer that is not JSON), since "not found" would be untrue.
std::expected<std::optional<Json>, Failure> fetch_discussion(std::string_view repo,
                                                             std::uint64_t number) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Json variables = Json::object();
  variables["owner"] = std::string(repo.substr(0, slash));
  variables["repo"] = std::string(repo.substr(slash + 1));
  variables["number"] = number;
  auto data = gh_graphql(DISCUSSION_QUERY, variables);
  if (!data) {
    if (data.error().kind == Failure::Kind::graphql && data.error().not_found) return std::nullopt;
    return std::unexpected(std::move(data.error()));
  }
  return std::move(*data);
}

// The document of the Discussion in the query's `data`, or nothing when it
// names none (a `discussion` that is missing, null or no object).
std::optional<Json> discussion_document(std::string_view repo, std::uint64_t number,
                                        const Json& data) {
  const Json* repository = util::member(data, "repository");
  if (!repository || repository->is_null()) return std::nullopt;
  const Json* d = util::member(*repository, "discussion");
  if (!d || !d->is_object()) return std::nullopt;

  Json doc = Json::object();
  doc[keys::TYPE] = keys::item_type::DISCUSSION;
  doc[keys::NUMBER] = number;
  doc[keys::REPO] = std::string(repo);
  doc[keys::TITLE] = text_of(*d, "title");
  doc[keys::STATE] = util::bool_member(*d, "closed").value_or(false) ? "closed" : "open";
  doc[keys::AUTHOR] = login_of(*d, "author");
  doc[keys::AUTHOR_ASSOCIATION] = text_of(*d, "authorAssociation");
  doc[keys::CREATED_AT] = text_of(*d, "createdAt");
  doc[keys::UPDATED_AT] = text_of(*d, "updatedAt");
  doc[keys::URL] = text_of(*d, "url");
  doc[keys::LABELS] = names_of(sub(*d, "labels"), "nodes");
  doc[keys::BODY] = body_of(*d, "body");
  doc[keys::COMMENT_COUNT] = count_of(sub(*d, "comments"), "totalCount");
  Json comments = Json::array();
  if (const Json* nodes = util::array_member(sub(*d, "comments"), "nodes"))
    for (const Json& c : *nodes) comments.push_back(discussion_comment(c));
  doc[keys::COMMENTS] = std::move(comments);
  if (const std::string* category = util::string_member(sub(*d, "category"), "name");
      category && !category->empty())
    doc[keys::CATEGORY] = *category;
  if (const Json* answer = util::member(*d, "answer"); answer && !answer->is_null())
    doc[keys::ANSWERED] = true;
  return doc;
}

using RefSet = std::set<git_refs::IssueRef>;

void add_refs(RefSet& refs, const Json& obj, std::string_view repo) {
  const std::string* text = util::string_member(obj, keys::BODY);
  if (!text || text->empty()) return;
  for (auto& ref : git_refs::extract_github_refs(*text, repo)) refs.insert(std::move(ref));
}

void add_reply_refs(RefSet& refs, const Json& obj, std::string_view repo) {
  if (const Json* replies = util::array_member(obj, keys::REPLIES))
    for (const Json& r : *replies) add_refs(refs, r, repo);
}

// Every reference in the document's texts and cross-references.
RefSet collect_refs_from_discussion(const Json& doc, std::string_view repo) {
  RefSet refs;
  add_refs(refs, doc, repo);
  for (std::string_view key : {keys::COMMENTS, keys::REVIEWS}) {
    const Json* list = util::array_member(doc, key);
    if (!list) continue;
    for (const Json& e : *list) {
      add_refs(refs, e, repo);
      add_reply_refs(refs, e, repo);
      if (const Json* inline_comments = util::array_member(e, keys::INLINE_COMMENTS)) {
        for (const Json& ic : *inline_comments) {
          add_refs(refs, ic, repo);
          add_reply_refs(refs, ic, repo);
        }
      }
    }
  }
  if (const Json* referenced = util::array_member(doc, keys::REFERENCED_BY)) {
    for (const Json& r : *referenced) {
      const std::string* event = util::string_member(r, keys::EVENT);
      const auto number = util::unsigned_member(r, keys::SOURCE_NUMBER);
      if (!event || *event != keys::ref_event::CROSS_REFERENCE || !number) continue;
      const std::string* source = util::string_member(r, keys::SOURCE_REPO);
      refs.insert({source ? *source : std::string(repo), *number});
    }
  }
  return refs;
}

}  // namespace

namespace {

// The document of the answers with its notes, before its related references.
std::expected<Json, Failure> build_document(std::string_view repo, std::uint64_t number,
                                            const ItemAnswers& answers) {
  Json doc;
  std::optional<Json> discussion;
  if (answers.issue) {
    doc = issue_document(repo, number, answers);
  } else if (answers.discussion &&
             (discussion = discussion_document(repo, number, *answers.discussion))) {
    doc = std::move(*discussion);
  } else {
    Failure f = Failure::of_fetch(Failure::Kind::no_item);
    f.target = std::string(repo);
    f.number = number;
    return std::unexpected(std::move(f));
  }
  if (!answers.cuts.empty()) {
    std::string note = "Fetch incomplete: ";
    for (std::size_t i = 0; i < answers.cuts.size(); ++i) {
      if (i) note += "; ";
      note += answers.cuts[i];
    }
    doc[keys::INCOMPLETE] = note + ".";
  }
  return doc;
}

// Whether `v` nests arrays and objects more than `limit` levels deep.
bool nests_deeper_than(const Json& v, std::size_t limit) {
  if (!v.is_structured()) return false;
  if (limit == 0) return true;
  for (const Json& child : v)
    if (nests_deeper_than(child, limit - 1)) return true;
  return false;
}

// The related references and the compaction, with a fresh compaction cache.
// A document that nests deeper than the JSON readers accept (a member copied
// from an answer as it is can add levels) fails as its text fails there.
std::expected<FetchedItem, Failure> finish_document(std::string_view repo, std::uint64_t number,
                                                    Json doc) {
  RefSet refs = collect_refs_from_discussion(doc, repo);
  refs.erase(git_refs::IssueRef{std::string(repo), number});
  if (!refs.empty()) {
    Json related = Json::array();
    for (const auto& ref : refs) {
      if (related.size() == 10) break;
      related.push_back(Json{{keys::REPO, ref.repo}, {keys::NUMBER, ref.number}});
    }
    doc[keys::RELATED_REFS] = std::move(related);
  }

  if (nests_deeper_than(doc, util::JSON_MAX_DEPTH)) {
    // Compaction's own reader says why, and where, it refuses the text.
    auto read = compact::read_discussion(util::dump_compact(doc));
    if (!read) {
      Failure f = Failure::of_fetch(Failure::Kind::compaction);
      f.detail = std::move(read.error());
      return std::unexpected(std::move(f));
    }
  }
  FetchedItem item{std::move(doc), Json{{keys::COUNTER, std::uint64_t{0}}}};
  compact::compact_document(item.document, &item.cache);
  return item;
}

}  // namespace

std::expected<FetchedItem, Failure> fetch_item(std::string_view repo, std::uint64_t number) {
  const auto repo_path = repo_api_path(repo);
  if (!repo_path) return std::unexpected(repo_path.error());
  if (!auth_token()) return std::unexpected(Failure::of_fetch(Failure::Kind::no_token));
  CallScope scope;
  auto fetched = fetch_single_discussion(*repo_path, number);
  ItemAnswers answers;
  if (fetched) {
    answers = std::move(*fetched);
  } else if (const Failure& f = fetched.error();
             f.kind == Failure::Kind::status && f.status == 404) {
    // A number the issue endpoint does not know may be a Discussion's.
    auto discussion = fetch_discussion(repo, number);
    if (!discussion) return std::unexpected(std::move(discussion.error()));
    answers.discussion = std::move(*discussion);
  } else {
    return std::unexpected(std::move(fetched.error()));
  }
  auto doc = build_document(repo, number, answers);
  answers = ItemAnswers();
  if (!doc) return std::unexpected(std::move(doc.error()));
  return finish_document(repo, number, std::move(*doc));
}

std::expected<FetchedItem, Failure> document_from_answers(std::string_view repo,
                                                          std::uint64_t number,
                                                          const ItemAnswers& answers) {
  auto doc = build_document(repo, number, answers);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return finish_document(repo, number, std::move(*doc));
}

std::expected<compact::CompactionResult, Failure> fetch_issue_internal(std::string_view repo,
                                                                       std::uint64_t number) {
  auto item = fetch_item(repo, number);
  if (!item) return std::unexpected(std::move(item.error()));
  compact::CompactionResult out;
  out.document = util::dump_indented(item->document);
  item->document = Json();
  out.cache = util::dump_compact(item->cache);
  return out;
}

}  // namespace corvane::github
