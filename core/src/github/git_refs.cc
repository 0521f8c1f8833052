#include "github/git_refs.h"

#include <re2/re2.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "util/ascii.h"
#include "util/numbers.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace corvane::git_refs {
namespace {

struct Patterns {
  std::unique_ptr<RE2> link;   // LINK_RE
  std::unique_ptr<RE2> cross;  // CROSS_RE without its trailing \b
  std::unique_ptr<RE2> hash;   // #(\d+), the body of SHORT_RE
  std::unique_ptr<RE2> word;   // one Unicode word character, anchored
};

// RE2 has no Unicode \b and no look-behind, so the trailing boundary and the
// short pattern's look-behind are tested by hand around RE2 matches.
const Patterns& patterns() {
  static const Patterns P = [] {
    Patterns p;
    const std::string repo = "([a-zA-Z0-9_.\\-]+/[a-zA-Z0-9_.\\-]+)";
    p.link = *util::compile_regex("https?://" + escape_host(github_web_host()) + "/" + repo +
                                  "/(?:issues|pull)/(\\d+)");
    p.cross = *util::compile_regex(repo + "#(\\d+)");
    p.hash = *util::compile_regex("#(\\d+)");
    p.word = *util::compile_regex("^\\w");
    return p;
  }();
  return P;
}

// True when a Unicode word boundary follows `end`, given that the byte
// before it ends a word character (a digit).
bool boundary_after(std::string_view text, std::size_t end) {
  if (end >= text.size()) return true;
  const re2::StringPiece rest(text.data() + end, text.size() - end);
  return !RE2::PartialMatch(rest, *patterns().word);
}

// The number of a reference's digits; nothing for digits that are not ASCII
// (the pattern's \d is Unicode) or a number past 64 bits.
std::optional<std::uint64_t> to_number(std::string_view digits) {
  return util::parse_unsigned(digits);
}

}  // namespace

std::strong_ordering IssueRef::operator<=>(const IssueRef& o) const {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values.
  if (const int c = repo.compare(o.repo); c != 0)
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return number <=> o.number;
}

std::optional<std::string> validate_repo(std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == repo.size() ||
      repo.find('/', slash + 1) != std::string_view::npos)
    return std::string(INVALID_REPO_MESSAGE);
  return std::nullopt;
}

const std::string& github_web_host() {
  static const std::string HOST = [] {
    // A value that is not UTF-8 could never match a text, nor compile into
    // a UTF-8 pattern; it is ignored like an empty one.
    const char* v = std::getenv("CORVANE_GITHUB_HOST");
    return std::string(v && *v && util::is_valid_utf8(v) ? v : "github.com");
  }();
  return HOST;
}

std::string escape_host(std::string_view host) { return RE2::QuoteMeta(host); }

std::vector<IssueRef> extract_github_refs(std::string_view text, std::string_view default_repo) {
  if (text.empty()) return {};
  const Patterns& p = patterns();
  std::set<IssueRef> found;
  const auto view = [](const re2::StringPiece& s) { return std::string_view(s.data(), s.size()); };
  const re2::StringPiece input(text.data(), text.size());

  // Pass 1: links.
  re2::StringPiece rest = input, repo, digits;
  while (RE2::FindAndConsume(&rest, *p.link, &repo, &digits)) {
    if (auto n = to_number(view(digits))) found.insert({std::string(view(repo)), *n});
  }

  // Pass 2: owner/name#N followed by a word boundary. From one start the
  // '#' and the digit run are fixed, so when the boundary fails, no start
  // before that '#' can succeed: resume after it.
  for (std::size_t pos = 0; pos < text.size();) {
    re2::StringPiece groups[3];
    if (!p.cross->Match(input, pos, input.size(), RE2::UNANCHORED, groups, 3)) break;
    const re2::StringPiece whole = groups[0];
    const std::size_t end = static_cast<std::size_t>(whole.data() + whole.size() - text.data());
    if (boundary_after(text, end)) {
      if (auto n = to_number(view(groups[2]))) found.insert({std::string(view(groups[1])), *n});
      pos = end;
    } else {
      pos = static_cast<std::size_t>(groups[2].data() - text.data());
    }
  }

  // Pass 3: #N not preceded by a letter, digit or slash, followed by a word
  // boundary; the scan resumes at the end of each accepted match.
  for (std::size_t pos = 0; pos < text.size();) {
    re2::StringPiece groups[2];
    if (!p.hash->Match(input, pos, input.size(), RE2::UNANCHORED, groups, 2)) break;
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    bool ok = boundary_after(text, end);
    if (ok && start > 0) {
      const auto prev = static_cast<unsigned char>(text[start - 1]);
      ok = !util::is_ascii_alnum(prev) && prev != '/';
    }
    if (!ok) {
      pos = start + 1;
      continue;
    }
    if (auto n = to_number(view(groups[1]))) found.insert({std::string(default_repo), *n});
    pos = end;
  }

  return {std::make_move_iterator(found.begin()), std::make_move_iterator(found.end())};
}

}  // namespace corvane::git_refs
