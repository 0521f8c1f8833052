#include "github/issues.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>

#include "github/fetch_json.h"
#include "github/git_refs.h"
#include "github/repo.h"
#include "github/transport.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace corvane::github {
namespace {

constexpr std::string_view DASH = " \u2014 ";

// Shared by the list and search queries, so discussion_line can read nodes of either. Each line
// has to end in a newline, which indented_fields relies on.
constexpr std::string_view DISCUSSION_FIELDS =
    "number\n"
    "title\n"
    "author { login }\n"
    "createdAt\n"
    "closed\n"
    "comments { totalCount }\n"
    "category { name }\n"
    "labels(first: 5) { nodes { name } }\n"
    "answer { id }\n";

// The node fields, each on its own line indented by `indent` spaces.
std::string indented_fields(std::size_t indent) {
  std::string out;
  std::string_view rest = DISCUSSION_FIELDS;
  while (!rest.empty()) {
    // If a last line had no newline, `nl` would be npos, `nl + 1` would wrap to 0 and the loop
    // would never advance.
    const auto nl = rest.find('\n');
    out.append(indent, ' ');
    out.append(rest.substr(0, nl + 1));
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// The order field is an enum name and is spliced into the query text, so callers must pass a fixed
// name and not user input. Everything else travels as variables.
std::string discussions_list_query(std::string_view order_field) {
  return "query($owner: String!, $repo: String!, $first: Int!, $states: [DiscussionState!]) {\n"
         "  repository(owner: $owner, name: $repo) {\n"
         "    discussions(first: $first, states: $states, orderBy: {field: " +
         std::string(order_field) +
         ", direction: DESC}) {\n"
         "      nodes {\n" +
         indented_fields(8) +
         "      }\n"
         "    }\n"
         "  }\n"
         "}";
}

// Built on first use and then shared; initialization of a local static is thread-safe. The fields
// sit in an inline fragment because a search returns a union type, so a node of another type would
// arrive without them.
const std::string& discussion_search_query() {
  static const std::string QUERY =
      "query($q: String!, $first: Int!) {\n"
      "  search(type: DISCUSSION, query: $q, first: $first) {\n"
      "    discussionCount\n"
      "    nodes {\n"
      "      ... on Discussion {\n" +
      indented_fields(8) +
      "      }\n"
      "    }\n"
      "  }\n"
      "}";
  return QUERY;
}

// --- JSON member readers -------------------------------------------------

const Json* path(const Json& j, std::initializer_list<const char*> keys) {
  // Stops with null at the first key that is missing, so a chain such as user, login needs no test
  // at each step. The result points into `j` and lives no longer than it.
  const Json* cur = &j;
  for (const char* k : keys) {
    cur = util::member(*cur, k);
    if (!cur) return nullptr;
  }
  return cur;
}

// Takes a pointer so that what util::member or path returns can be passed on without a null test.
std::optional<std::uint64_t> as_u64(const Json* j) {
  if (!j) return std::nullopt;
  return util::as_unsigned(*j);
}

// A missing member and one that is not a string both read as empty text. The view borrows from the
// JSON tree, so it must not outlive it.
std::string_view as_text(const Json* j) {
  if (!j || !j->is_string()) return {};
  return j->get_ref<const std::string&>();
}

// Only a JSON boolean counts; the number 1 or the string "true" does not.
bool is_true(const Json* j) { return j && j->is_boolean() && j->get<bool>(); }

// Gives "1 comment" but "0 comments" and "2 comments".
std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// Characters that end a line for a reader of the text (Python's splitlines
// honours U+001C to U+001E, NEL and the two separators besides CR and LF) and
// the other C0 and C1 controls.
bool is_control_or_break(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// `text` with every control or line break replaced by a space, so a field
// from the server stays within its line of the listing and cannot begin an
// item of its own.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const util::DecodedChar ch = util::decode_utf8(text, i);
    if (ch.valid && is_control_or_break(ch.cp))
      out += ' ';
    else
      out.append(text.substr(i, ch.len));
    i += ch.len;
  }
  return out;
}

// Removes every white space character (Unicode's, not only ASCII's) at the
// end of `text`: a branch name can end in a no-break space.
std::string finish(std::string text) {
  // The size is taken from the trimmed view before the string is cut in place. This also removes
  // the newline that the builders leave after the last item.
  text.resize(util::trim_white_space_end(text).size());
  return text;
}

// --- line pieces ---------------------------------------------------------

std::string label_tags(const Json* labels) {
  if (!labels || !labels->is_array()) return {};
  std::string joined;
  bool any = false;
  for (const Json& l : *labels) {
    const Json* name = util::member(l, "name");
    if (!name || !name->is_string()) continue;
    if (any) joined += ", ";
    joined += one_line(name->get_ref<const std::string&>());
    any = true;
  }
  if (joined.empty()) return {};
  return " [" + joined + "]";
}

// REST items hold the label array directly, while in GraphQL nodes it sits one level down under
// `nodes`.
std::string format_label_tags(const Json& item) { return label_tags(util::member(item, "labels")); }

std::string author_of(const Json* login) {
  if (!login || !login->is_string()) return "(deleted)";
  return one_line(login->get_ref<const std::string&>());
}

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx. So 0xE2 starts a
// character and 0x80 does not.
bool starts_char(unsigned char c) { return (c & 0xC0) != 0x80; }

std::string rest_date(const Json& item) {
  const std::string_view d = as_text(util::member(item, "created_at"));
  if (d.size() < 10 || (d.size() > 10 && !starts_char(static_cast<unsigned char>(d[10]))))
    return one_line(d);
  return one_line(d.substr(0, 10));
}

std::string graphql_date(const Json& node) {
  const std::string_view d = as_text(util::member(node, "createdAt"));
  if (d.size() == 10 || (d.size() > 10 && starts_char(static_cast<unsigned char>(d[10]))))
    return one_line(d.substr(0, 10));
  return {};
}

// A count of 3 gives ", 3 comments"; a missing or zero count gives nothing. The comma is part of
// the piece because it follows the date inside the parentheses.
std::string comments_piece(const Json* count) {
  const std::uint64_t n = as_u64(count).value_or(0);
  if (n == 0) return {};
  return ", " + std::to_string(n) + " comment" + plural(n);
}

// A missing number reads as 0, which discussion_search_text also uses to drop nodes.
std::string number_of(const Json& item) {
  return std::to_string(as_u64(util::member(item, "number")).value_or(0));
}

// "  #N{labels}{marker} title — author (date, comments)"
std::string rest_line(const Json& item, std::string_view marker) {
  return "  #" + number_of(item) + format_label_tags(item) + std::string(marker) + " " +
         one_line(as_text(util::member(item, "title"))) + std::string(DASH) +
         author_of(path(item, {"user", "login"})) + " (" + rest_date(item) +
         comments_piece(util::member(item, "comments")) + ")";
}

std::string format_issue_line(const Json& item) { return rest_line(item, ""); }

std::string pull_list_line(const Json& item) {
  std::string line = rest_line(item, is_true(util::member(item, "draft")) ? " [draft]" : "");
  const std::string_view head = as_text(path(item, {"head", "ref"}));
  const std::string_view base = as_text(path(item, {"base", "ref"}));
  if (!head.empty() && !base.empty()) line += " " + one_line(head) + " -> " + one_line(base);
  return line;
}

std::string discussion_line(const Json& node, bool with_closed) {
  std::string category;
  if (const std::string_view c = as_text(path(node, {"category", "name"})); !c.empty())
    category = " [" + one_line(c) + "]";
  const Json* answer = util::member(node, "answer");
  const bool answered = answer && !answer->is_null();
  return "  #" + number_of(node) + category + label_tags(path(node, {"labels", "nodes"})) +
         (answered ? " [answered]" : "") +
         (with_closed && is_true(util::member(node, "closed")) ? " [closed]" : "") + " " +
         one_line(as_text(util::member(node, "title"))) + std::string(DASH) +
         author_of(path(node, {"author", "login"})) + " (" + graphql_date(node) +
         comments_piece(path(node, {"comments", "totalCount"})) + ")\n";
}

// GitHub gives at most 100 items per page and only one page is requested, so a limit of 250 yields
// at most 100 items.
std::uint64_t page_size(std::uint64_t limit) { return std::min<std::uint64_t>(limit, 100); }

// Tests for presence and not for content; the callers use it to tell pull requests from issues by
// `pull_request`.
bool has_member(const Json& item, const char* key) { return util::member(item, key) != nullptr; }

// --- listing -------------------------------------------------------------

// A value of a list request's query as written, except the three bytes that
// would end it or change its meaning there: '#' (the rest would become a
// fragment and never reach the server), '&' (a parameter of its own) and '+'
// (a space to the server). Bytes a URL cannot carry are encoded later, with
// the whole URL.
std::string query_value(std::string_view text) {
  // "c++ & c#" becomes "c%2B%2B %26 c%23". A percent sign is kept, so a value that is already
  // encoded passes through unchanged.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '#') {
      out += "%23";
    } else if (c == '&') {
      out += "%26";
    } else if (c == '+') {
      out += "%2B";
    } else {
      out += c;
    }
  }
  return out;
}

// --- rendering of answers ---------------------------------------------
//
// Each reader shows at most `limit` items of an answer, the first ones, and
// counts only those in its header: the page size caps what GitHub sends, but
// a server can answer with any number.

// The first `limit` elements of the array `items`.
std::span<const Json> first_items(const Json& items, std::uint64_t limit) {
  const auto& all = items.get_ref<const Json::array_t&>();
  return std::span<const Json>(all).first(std::min<std::uint64_t>(all.size(), limit));
}

// The text of a Discussions list answer (GraphQL `data`).
std::string discussion_list_text(const Json& data, std::string_view repo, std::string_view state,
                                 std::uint64_t limit) {
  const Json* nodes = path(data, {"repository", "discussions", "nodes"});
  if (!nodes || !nodes->is_array() || nodes->empty())
    return "No " + std::string(state) + " discussions in " + std::string(repo) + ".";
  const std::span<const Json> shown = first_items(*nodes, limit);
  std::string out = std::to_string(shown.size()) + " discussion" + plural(shown.size()) + " in " +
                    std::string(repo) + " (" + std::string(state) + "):\n";
  for (const Json& node : shown) out += discussion_line(node, true);
  return finish(std::move(out));
}

// One block of a search: its text, and whether the search found anything
// (or failed: a failure stands in the mixed search as a block of its own).
struct Block {
  std::string text;
  bool found = true;
};

// The text of an issue or pull-request search answer (REST).
Block search_block(const Json& answer, std::string_view repo, std::string_view query,
                   std::uint64_t limit) {
  const std::uint64_t total = as_u64(util::member(answer, "total_count")).value_or(0);
  const Json* items = util::member(answer, "items");
  if (!items || !items->is_array() || items->empty())
    return {"No results for \"" + std::string(query) + "\" in " + std::string(repo) + ".", false};
  const std::span<const Json> shown = first_items(*items, limit);
  std::string out = std::to_string(shown.size()) + " result" + plural(shown.size()) + " (of " +
                    std::to_string(total) + ") for \"" + std::string(query) + "\" in " +
                    std::string(repo) + ":\n";
  for (const Json& item : shown) {
    out += has_member(item, "pull_request") ? rest_line(item, " [PR]") : format_issue_line(item);
    out += '\n';
  }
  return {finish(std::move(out))};
}

// The text of a Discussions search answer (GraphQL `data`).
Block discussion_search_block(const Json& data, std::string_view repo, std::string_view query,
                              std::uint64_t limit) {
  const std::uint64_t count = as_u64(path(data, {"search", "discussionCount"})).value_or(0);
  const Json* nodes = path(data, {"search", "nodes"});
  if (!nodes || !nodes->is_array() || nodes->empty())
    return {
        "No discussion results for \"" + std::string(query) + "\" in " + std::string(repo) + ".",
        false};
  const std::span<const Json> shown = first_items(*nodes, limit);
  std::string out = std::to_string(shown.size()) + " discussion" + plural(shown.size()) + " (of " +
                    std::to_string(count) + ") for \"" + std::string(query) + "\" in " +
                    std::string(repo) + ":\n";
  for (const Json& node : shown) {
    if (as_u64(util::member(node, "number")).value_or(0) > 0) out += discussion_line(node, false);
  }
  return {finish(std::move(out))};
}

// The text of an issues or pulls list answer (REST) for `kind`.
std::string list_text(const Json& answer, std::string_view repo, std::string_view kind,
                      std::string_view state, std::uint64_t limit) {
  if (!answer.is_array()) return "Unexpected response format.";
  const std::string in = std::string(repo);
  const std::string st = std::string(state);

  if (kind == "pr") {
    if (answer.empty()) return "No " + st + " pull requests in " + in + ".";
    const std::span<const Json> shown = first_items(answer, limit);
    std::string out = std::to_string(shown.size()) + " pull request" + plural(shown.size()) +
                      " in " + in + " (" + st + "):\n";
    for (const Json& item : shown) out += pull_list_line(item) + "\n";
    return finish(std::move(out));
  }
  if (kind == "issue") {
    std::vector<const Json*> issues;
    bool any = false;
    for (const Json& item : answer) {
      if (has_member(item, "pull_request")) continue;
      any = true;
      if (issues.size() < limit) issues.push_back(&item);
    }
    if (!any) return "No " + st + " issues in " + in + ".";
    std::string out = std::to_string(issues.size()) + " issue" + plural(issues.size()) + " in " +
                      in + " (" + st + "):\n";
    for (const Json* item : issues) out += format_issue_line(*item) + "\n";
    return finish(std::move(out));
  }
  if (answer.empty()) return "No " + st + " discussions in " + in + ".";
  const std::span<const Json> shown = first_items(answer, limit);
  std::string out = std::to_string(shown.size()) + " discussion" + plural(shown.size()) + " in " +
                    in + " (" + st + "):\n";
  for (const Json& item : shown) {
    out += has_member(item, "pull_request") ? rest_line(item, " [PR]") : format_issue_line(item);
    out += '\n';
  }
  return finish(std::move(out));
}

std::expected<std::string, Failure> list_discussions(std::string_view repo, std::string_view state,
                                                     std::string_view sort, std::uint64_t limit) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos)
    return std::unexpected(Failure::refusal(Failure::Kind::bad_repo_format, repo));
  Json states = nullptr;
  if (state == "open") states = Json::array({"OPEN"});
  if (state == "closed") states = Json::array({"CLOSED"});
  Json variables = Json::object();
  variables["first"] = page_size(limit);
  variables["owner"] = std::string(repo.substr(0, slash));
  variables["repo"] = std::string(repo.substr(slash + 1));
  variables["states"] = std::move(states);
  auto data = gh_graphql(discussions_list_query(sort == "updated" ? "UPDATED_AT" : "CREATED_AT"),
                         variables);
  if (!data) return std::unexpected(std::move(data.error()));
  return discussion_list_text(*data, repo, state, page_size(limit));
}

// --- search --------------------------------------------------------------

std::expected<Block, Failure> search_issues_internal(std::string_view repo, std::string_view query,
                                                     std::string_view kind, std::string_view state,
                                                     std::optional<std::string_view> sort,
                                                     std::uint64_t limit,
                                                     std::optional<std::string_view> labels) {
  auto qualifiers = build_search_qualifiers(repo, kind, state, labels);
  if (!qualifiers) return std::unexpected(std::move(qualifiers.error()));
  const std::string q = std::string(query) + *qualifiers;
  std::string url = api_base_url() + "/search/issues?q=" + encode_query_value(q) +
                    "&per_page=" + std::to_string(page_size(limit));
  if (sort) url += "&sort=" + encode_query_value(*sort);
  auto answer = gh_get(url, Request::search);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return search_block(*answer, repo, query, page_size(limit));
}

std::expected<Block, Failure> search_discussions_graphql(std::string_view repo,
                                                         std::string_view query,
                                                         std::string_view state,
                                                         std::uint64_t limit,
                                                         std::optional<std::string_view> labels) {
  auto qualifiers = build_search_qualifiers(repo, "discussion", state, labels);
  if (!qualifiers) return std::unexpected(std::move(qualifiers.error()));
  Json variables = Json::object();
  variables["first"] = page_size(limit);
  variables["q"] = std::string(query) + *qualifiers;
  auto data = gh_graphql(discussion_search_query(), variables);
  if (!data) return std::unexpected(std::move(data.error()));
  return discussion_search_block(*data, repo, query, page_size(limit));
}

// True when `label` holds a character that would end an unquoted search
// term: any white space (not only the ASCII space) or a control.
bool needs_quotes(std::string_view label) {
  for (std::size_t i = 0; i < label.size();) {
    const util::DecodedChar ch = util::decode_utf8(label, i);
    if (ch.valid && (util::is_white_space(ch.cp) || is_control_or_break(ch.cp))) return true;
    i += ch.len;
  }
  return false;
}

// Blocks of the mixed search: `a`, a blank line, `b`, leaving out one that
// found nothing (`a` when neither found anything).
Block join_blocks(Block a, Block b) {
  if (a.found && b.found) return {std::move(a.text) + "\n\n" + b.text};
  if (b.found) return b;
  return a;
}

// A block of the mixed search: a failed request stands as its failure's text.
Block block_or_failure(std::expected<Block, Failure> r) {
  if (r) return std::move(*r);
  return {describe(r.error())};
}

// The item of `number`, fetched in full and compacted; the compaction
// cache that comes with it is not kept.
std::expected<std::string, Failure> fetch_item_text(std::string_view repo, std::uint64_t number) {
  auto fetched = fetch_item(repo, number);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return util::dump_indented(fetched->document);
}

}  // namespace

std::string render_answer(AnswerKind what, std::string_view body, std::string_view repo,
                          std::string_view kind, std::string_view state, std::string_view query,
                          std::uint64_t limit) {
  auto answer = util::parse_json(body);
  if (!answer) {
    Failure f;
    f.kind = Failure::Kind::parse;
    f.detail = std::move(answer.error());
    return describe(f);
  }
  const std::uint64_t shown = page_size(limit);
  switch (what) {
    case AnswerKind::list:
      return list_text(*answer, repo, kind, state, shown);
    case AnswerKind::search:
      return search_block(*answer, repo, query, shown).text;
    case AnswerKind::discussion_list:
      return discussion_list_text(*answer, repo, state, shown);
    case AnswerKind::discussion_search:
      return discussion_search_block(*answer, repo, query, shown).text;
  }
  return {};
}

std::expected<std::string, Failure> build_search_qualifiers(
    std::string_view repo, std::string_view kind, std::string_view state,
    std::optional<std::string_view> labels) {
  std::string out = " repo:" + std::string(repo);
  if (kind == "pr") out += " type:pr";
  if (kind == "issue") out += " type:issue";
  if (state == "open") out += " state:open";
  if (state == "closed") out += " state:closed";
  if (labels) {
    std::string_view rest = *labels;
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view piece = util::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) {
        // A quoted value ends at the next double quote, and a backslash may
        // escape the quote meant to close it: either would let the rest of
        // the label stand as qualifiers of its own.
        if (piece.find_first_of("\"\\") != std::string_view::npos)
          return std::unexpected(Failure::refusal(Failure::Kind::bad_label, piece));
        if (needs_quotes(piece))
          out += " label:\"" + std::string(piece) + "\"";
        else
          out += " label:" + std::string(piece);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

std::expected<std::string, Failure> list_issues_internal(std::string_view repo,
                                                         std::string_view kind,
                                                         std::string_view state,
                                                         std::string_view sort, std::uint64_t limit,
                                                         std::optional<std::string_view> labels) {
  if (kind == "discussion") return list_discussions(repo, state, sort, limit);
  const bool pulls = kind == "pr";
  const auto repo_path = repo_api_path(repo);
  if (!repo_path) return std::unexpected(repo_path.error());
  std::string rel = *repo_path + (pulls ? "/pulls" : "/issues") + "?state=" + query_value(state) +
                    "&sort=" + query_value(sort) +
                    "&direction=desc&per_page=" + std::to_string(page_size(limit));
  if (!pulls && labels && !labels->empty()) rel += "&labels=" + query_value(*labels);
  auto answer = gh_get(api_base_url() + "/" + rel);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return list_text(*answer, repo, kind, state, page_size(limit));
}

std::expected<std::string, Failure> search_issues_dispatch(
    std::string_view repo, std::string_view query, std::string_view kind, std::string_view state,
    std::optional<std::string_view> sort, std::uint64_t limit,
    std::optional<std::string_view> labels) {
  // A label that cannot be put into a search fails the whole search once,
  // before any request, rather than once per block of the mixed search.
  if (auto qualifiers = build_search_qualifiers(repo, kind, state, labels); !qualifiers)
    return std::unexpected(std::move(qualifiers.error()));
  const auto single = [](std::expected<Block, Failure> r) -> std::expected<std::string, Failure> {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(r->text);
  };
  if (kind == "issue" || kind == "pr")
    return single(search_issues_internal(repo, query, kind, state, sort, limit, labels));
  if (kind == "discussion")
    return single(search_discussions_graphql(repo, query, state, limit, labels));
  Block issues =
      block_or_failure(search_issues_internal(repo, query, "issue", state, sort, limit, labels));
  Block pulls =
      block_or_failure(search_issues_internal(repo, query, "pr", state, sort, limit, labels));
  Block both = join_blocks(std::move(issues), std::move(pulls));
  Block discussions =
      block_or_failure(search_discussions_graphql(repo, query, state, limit, labels));
  if (!discussions.found) return std::move(both.text);
  return join_blocks(std::move(both), std::move(discussions)).text;
}

std::string github_issues_impl(const IssuesArgs& args) {
  std::string name;
  if (args.repo) {
    name = *args.repo;
  } else if (auto found = detect_git_repo(".")) {
    name = std::move(*found);
  } else {
    return "No repo specified and could not auto-detect from git remote.";
  }
  if (auto message = git_refs::validate_repo(name)) return *message;
  // Refused for every kind alike, though only some requests carry it in their path.
  if (auto repo_path = repo_api_path(name); !repo_path) return describe(repo_path.error());
  CallScope call;  // one deadline for every request of the call
  std::expected<std::string, Failure> text;
  if (args.number)
    text = fetch_item_text(name, *args.number);
  else if (args.query)
    text = search_issues_dispatch(name, *args.query, args.kind, args.state, args.sort, args.limit,
                                  args.labels);
  else
    text = list_issues_internal(name, args.kind, args.state, args.sort.value_or("created"),
                                args.limit, args.labels);
  if (!text) return describe(text.error());
  return std::move(*text);
}

}  // namespace corvane::github
