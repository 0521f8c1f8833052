"""github_issues: listing and search texts of issues, pull requests and
Discussions against the local GitHub stand-in, and its arguments."""
import subprocess

import pytest

import _corvane as c
from github_standin import (Answer, discussion, discussion_not_found, discussion_search,
                            discussions_list, issue, pull, search_results)

TOKEN = "ghp_S3cretT0kenValue"
DASH = "\u2014"


@pytest.fixture
def token(monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)


ISSUE_LINES = [
    (issue(1, "Crash", login="bob", labels=("bug", "ui"), comments=2),
     f"  #1 [bug, ui] Crash {DASH} bob (2024-03-05, 2 comments)"),
    (issue(2, "One", comments=1), f"  #2 One {DASH} alice (2024-03-05, 1 comment)"),
    (issue(3, "Ghost", login=None), f"  #3 Ghost {DASH} (deleted) (2024-03-05)"),
    (issue(4, "Short date", created_at="2024"), f"  #4 Short date {DASH} alice (2024)"),
    (issue(5, "Odd", created_at="2024-03-0\u00e9x"), f"  #5 Odd {DASH} alice (2024-03-0\u00e9x)"),
    (issue(6, "Bad labels", labels=()) | {"labels": [{"id": 1}, {"name": 3}, "x"]},
     f"  #6 Bad labels {DASH} alice (2024-03-05)"),
    (issue(7, "No title") | {"title": None, "comments": "many", "created_at": 5},
     f"  #7  {DASH} alice ()"),
    ({"title": "Bare"}, f"  #0 Bare {DASH} (deleted) ()"),
]


@pytest.mark.parametrize("item, line", ISSUE_LINES)
def test_issue_lines(github, item, line):
    github.on("/repos/o/r/issues", [item])
    assert c.github_issues(repo="o/r", kind="issue") == f"1 issue in o/r (open):\n{line}"


PULL_LINES = [
    (pull(10, "Feature", draft=True, labels=("wip",), comments=3),
     f"  #10 [wip] [draft] Feature {DASH} alice (2024-03-05, 3 comments) feature -> main"),
    (pull(11, "Ready", head="", base="main"), f"  #11 Ready {DASH} alice (2024-03-05)"),
    (pull(12, "NoBase") | {"base": None}, f"  #12 NoBase {DASH} alice (2024-03-05)"),
    (pull(13, "Draftish") | {"draft": "yes"},
     f"  #13 Draftish {DASH} alice (2024-03-05) feature -> main"),
    # The result loses all white space at its end, Unicode white space too.
    (pull(14, "Nbsp", base="main\u00a0"), f"  #14 Nbsp {DASH} alice (2024-03-05) feature -> main"),
    (pull(15, "Sep", base="dev \u2028\u3000"), f"  #15 Sep {DASH} alice (2024-03-05) feature -> dev"),
]


@pytest.mark.parametrize("item, line", PULL_LINES)
def test_pull_request_list_lines(github, item, line):
    github.on("/repos/o/r/pulls", [item])
    assert c.github_issues(repo="o/r", kind="pr") == f"1 pull request in o/r (open):\n{line}"


def test_list_requests_and_headers(github):
    github.on("/repos/o/r/issues", [issue(1), issue(2, pr=True)])
    github.on("/repos/o/r/pulls", [pull(3), pull(4)])
    assert c.github_issues(repo="o/r", state="all", sort="updated", limit=250,
                           labels="help wanted,bug") == (
        f"2 discussions in o/r (all):\n  #1 An issue {DASH} alice (2024-03-05)\n"
        f"  #2 [PR] An issue {DASH} alice (2024-03-05)")
    assert c.github_issues(repo="o/r", kind="issue", limit=1) == \
        f"1 issue in o/r (open):\n  #1 An issue {DASH} alice (2024-03-05)"
    assert c.github_issues(repo="o/r", kind="pr", labels="x") .startswith("2 pull requests in o/r")
    targets = [r.target for r in github.requests]
    assert targets == [
        "/repos/o/r/issues?state=all&sort=updated&direction=desc&per_page=100"
        "&labels=help%20wanted,bug",
        "/repos/o/r/issues?state=open&sort=created&direction=desc&per_page=1",
        "/repos/o/r/pulls?state=open&sort=created&direction=desc&per_page=20",
    ]


@pytest.mark.parametrize("state, labels, target", [
    # '#' would cut the query short (a fragment), '&' and '+' would change it.
    ("open#x", "a#b", "?state=open%23x&sort=created&direction=desc&per_page=20&labels=a%23b"),
    ("open", "bug&state=closed", "?state=open&sort=created&direction=desc&per_page=20"
     "&labels=bug%26state=closed"),
    ("open", "c++,ui", "?state=open&sort=created&direction=desc&per_page=20&labels=c%2B%2B,ui"),
])
def test_list_values_cannot_change_the_query(github, state, labels, target):
    github.on("/repos/o/r/issues", [])
    c.github_issues(repo="o/r", kind="issue", state=state, labels=labels)
    assert [r.target for r in github.requests] == ["/repos/o/r/issues" + target]


@pytest.mark.parametrize("kind, answer, text", [
    ("all", [], "No open discussions in o/r."),
    ("issue", [issue(1, pr=True), issue(2) | {"pull_request": None}], "No open issues in o/r."),
    ("pr", [], "No open pull requests in o/r."),
    ("all", {"message": "x"}, "Unexpected response format."),
    ("issue", "null", "Unexpected response format."),
    ("pr", {}, "Unexpected response format."),
])
def test_list_empty_and_unexpected(github, kind, answer, text):
    github.on("/repos/o/r/issues", answer if not isinstance(answer, str) else Answer(body=answer))
    github.on("/repos/o/r/pulls", answer if not isinstance(answer, str) else Answer(body=answer))
    assert c.github_issues(repo="o/r", kind=kind) == text


def test_list_not_found_names_the_full_url(github):
    assert c.github_issues(repo="o/nope") == (
        f"Not found: {github.url}/repos/o/nope/issues?state=open&sort=created&direction=desc"
        "&per_page=20")


DISCUSSION_LIST_LINES = [
    (discussion(5, "Why?", labels=("q",), comments=4, answered=True, closed=True),
     f"  #5 [Q&A] [q] [answered] [closed] Why? {DASH} carol (2024-04-01, 4 comments)"),
    (discussion(6, "Plain", category="", comments=1),
     f"  #6 Plain {DASH} carol (2024-04-01, 1 comment)"),
    (discussion(7, "Ghost", login=None, category=None, created_at="2024-04-01"),
     f"  #7 Ghost {DASH} (deleted) (2024-04-01)"),
    (discussion(8, "Short", created_at="2024-04"), f"  #8 [Q&A] Short {DASH} carol ()"),
    (discussion(9, "Wide", created_at="2024-04-0\u00e9"), f"  #9 [Q&A] Wide {DASH} carol ()"),
    ({}, f"  #0  {DASH} (deleted) ()"),
]


@pytest.mark.parametrize("node, line", DISCUSSION_LIST_LINES)
def test_discussion_list_lines(github, token, node, line):
    github.graphql(discussions_list([node]))
    assert c.github_issues(repo="o/r", kind="discussion") == \
        f"1 discussion in o/r (open):\n{line}"


@pytest.mark.parametrize("state, sort, states, field", [
    ("open", None, ["OPEN"], "CREATED_AT"),
    ("closed", "updated", ["CLOSED"], "UPDATED_AT"),
    ("all", "comments", None, "CREATED_AT"),
])
def test_discussion_list_variables(github, token, state, sort, states, field):
    github.graphql(discussions_list([discussion(1), discussion(2)]))
    text = c.github_issues(repo="o/r", kind="discussion", state=state, sort=sort, limit=3,
                           labels="ignored")
    assert text.startswith(f"2 discussions in o/r ({state}):\n  #1 ")
    (req,) = github.requests
    body = req.json()
    assert body["variables"] == {"first": 3, "owner": "o", "repo": "r", "states": states}
    assert f"orderBy: {{field: {field}, direction: DESC}}" in body["query"]
    assert body["query"].startswith(
        "query($owner: String!, $repo: String!, $first: Int!, $states: [DiscussionState!]) {\n"
        "  repository(owner: $owner, name: $repo) {\n")
    assert "        answer { id }\n" in body["query"]


@pytest.mark.parametrize("data", [{}, {"repository": None}, discussions_list("x"),
                                  discussions_list([])])
def test_discussion_list_empty(github, token, data):
    github.graphql(data)
    assert c.github_issues(repo="o/r", kind="discussion") == "No open discussions in o/r."


# --- search ------------------------------------------------------------

@pytest.mark.parametrize("kind, state, labels, q", [
    ("issue", "open", None, "crash repo:o/r type:issue state:open"),
    ("pr", "closed", None, "crash repo:o/r type:pr state:closed"),
    ("issue", "all", "docs, help wanted,,ui", 'crash repo:o/r type:issue label:docs '
     'label:"help wanted" label:ui'),
    ("pr", "merged", " , ", "crash repo:o/r type:pr"),
])
def test_search_qualifiers_and_parameters(github, kind, state, labels, q):
    github.on("/search/issues", search_results([]))
    assert c.github_issues(repo="o/r", query="crash", kind=kind, state=state, labels=labels) == \
        'No results for "crash" in o/r.'
    (req,) = github.requests
    assert req.path == "/search/issues"
    assert list(req.query) == ["q", "per_page"]
    assert req.query["q"] == [q] and req.query["per_page"] == ["20"]


def test_search_sends_sort_and_page_size(github):
    github.on("/search/issues", search_results([]))
    c.github_issues(repo="o/r", query="", kind="issue", sort="comments", limit=500)
    (req,) = github.requests
    assert req.target == ("/search/issues?q=%20repo%3Ao%2Fr%20type%3Aissue%20state%3Aopen"
                          "&per_page=100&sort=comments")


def test_search_result_lines(github):
    github.on("/search/issues", search_results(
        [issue(1, "Bug", comments=1), issue(2, "Fix", pr=True, labels=("x",))], total=57))
    assert c.github_issues(repo="o/r", query="b", kind="issue") == (
        '2 results (of 57) for "b" in o/r:\n'
        f"  #1 Bug {DASH} alice (2024-03-05, 1 comment)\n"
        f"  #2 [x] [PR] Fix {DASH} alice (2024-03-05)")
    github.on("/search/issues", {"items": [issue(3)]})
    assert c.github_issues(repo="o/r", query="b", kind="pr") == (
        f'1 result (of 0) for "b" in o/r:\n  #3 An issue {DASH} alice (2024-03-05)')


@pytest.mark.parametrize("answer, text", [
    (Answer(422, '{"message":"Validation Failed"}'),
     'GitHub search validation error: {"message":"Validation Failed"}'),
    (Answer(403, "API rate limit exceeded"),
     "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN for higher limits."),
    (Answer(403, "nope"), "GitHub API forbidden: nope"),
    (Answer(503, "down"), "GitHub search error: {url}/search/issues?q=x%20repo%3Ao%2Fr%20"
     "type%3Aissue%20state%3Aopen&per_page=20: status code 503"),
    (Answer(200, "{"), "JSON parse error: parse error at line 1, column 2: syntax error while "
     "parsing object key - unexpected end of input; expected string literal"),
    (Answer(200, {"total_count": 3}), 'No results for "x" in o/r.'),
])
def test_search_failures(github, token, answer, text):
    github.on("/search/issues", answer)
    result = c.github_issues(repo="o/r", query="x", kind="issue")
    assert result == text.replace("{url}", github.url)
    assert TOKEN not in result


def test_search_refused_status_after_redirect(github, github_other):
    github.on("/search/issues", Answer(302, headers=[["Location", github_other.url + "/s"]]))
    github_other.on("/s", Answer(500))
    assert c.github_issues(repo="o/r", query="x", kind="pr") == (
        f"GitHub search error: {github_other.url}/s: status code 500 (redirected from "
        f"{github.url}/search/issues?q=x%20repo%3Ao%2Fr%20type%3Apr%20state%3Aopen&per_page=20)")


def test_discussion_search(github, token):
    github.graphql(discussion_search(
        [discussion(4, "Idea", answered=True, closed=True, labels=("l",)), {},
         discussion(0, "Zero"), {"number": -1}], count=9))
    assert c.github_issues(repo="o/r", query="idea", kind="discussion", state="closed",
                           labels="a b", sort="ignored") == (
        '4 discussions (of 9) for "idea" in o/r:\n'
        f"  #4 [Q&A] [l] [answered] Idea {DASH} carol (2024-04-01)")
    body = github.requests[0].json()
    assert body["variables"] == {"first": 20, "q": 'idea repo:o/r state:closed label:"a b"'}
    assert body["query"].startswith("query($q: String!, $first: Int!) {\n"
                                    "  search(type: DISCUSSION, query: $q, first: $first) {\n"
                                    "    discussionCount\n    nodes {\n      ... on Discussion {\n")


def test_discussion_search_empty(github, token):
    github.graphql(discussion_search([]))
    assert c.github_issues(repo="o/r", query="q", kind="discussion") == \
        'No discussion results for "q" in o/r.'


MIXED = [
    # (issue items, pr items, discussion nodes or an Answer, expected blocks)
    ([issue(1)], [], [discussion(2)], ["I", "D"]),
    ([issue(1)], [issue(3, pr=True)], [discussion(2)], ["I", "P", "D"]),
    ([], [], [], ["none"]),
    ([], [issue(3, pr=True)], [], ["P"]),
    ([], [], [discussion(2)], ["D"]),
    ([issue(1)], [], Answer(500, "boom"), ["I", "G"]),
    # Found items whose titles read like the empty results join as found.
    ([], [issue(3, 'No results for "x" in o/r.', pr=True)],
     [discussion(2, 'No discussion results for "x" in o/r.')], ["PN", "DN"]),
]


@pytest.mark.parametrize("issues, pulls, discussions, blocks", MIXED)
def test_mixed_search_joining(github, token, issues, pulls, discussions, blocks):
    github.on("/search/issues?q=x%20repo%3Ao%2Fr%20type%3Aissue%20state%3Aopen&per_page=20",
              search_results(issues))
    github.on("/search/issues?q=x%20repo%3Ao%2Fr%20type%3Apr%20state%3Aopen&per_page=20",
              search_results(pulls))
    github.graphql(discussions if isinstance(discussions, Answer)
                   else discussion_search(discussions))
    texts = {
        "I": f'1 result (of 1) for "x" in o/r:\n  #1 An issue {DASH} alice (2024-03-05)',
        "P": f'1 result (of 1) for "x" in o/r:\n  #3 [PR] An issue {DASH} alice (2024-03-05)',
        "D": f'1 discussion (of 1) for "x" in o/r:\n  #2 [Q&A] A discussion {DASH} carol '
             "(2024-04-01)",
        "G": "GitHub GraphQL error (500): boom",
        "PN": f'1 result (of 1) for "x" in o/r:\n  #3 [PR] No results for "x" in o/r. {DASH} '
              "alice (2024-03-05)",
        "DN": f'1 discussion (of 1) for "x" in o/r:\n  #2 [Q&A] No discussion results for "x" '
              f"in o/r. {DASH} carol (2024-04-01)",
        "none": 'No results for "x" in o/r.',
    }
    assert c.github_issues(repo="o/r", query="x") == "\n\n".join(texts[b] for b in blocks)
    assert [r.method for r in github.requests] == ["GET", "GET", "POST"]


def test_mixed_search_without_token(github):
    github.on("/search/issues", search_results([issue(1)]))
    assert c.github_issues(repo="o/r", query="x", kind="all") == (
        f'1 result (of 1) for "x" in o/r:\n  #1 An issue {DASH} alice (2024-03-05)\n\n'
        f'1 result (of 1) for "x" in o/r:\n  #1 An issue {DASH} alice (2024-03-05)\n\n'
        "GitHub token required for Discussions (GraphQL API). Set GITHUB_TOKEN or GH_TOKEN.")


# --- entry -------------------------------------------------------------

def test_number_path_ignores_the_rest_and_reports_unreachable(github, token):
    github.graphql(discussion_not_found(7))
    assert c.github_issues(repo="org/repo", number=7, query="x", kind="pr") == \
        "#7 not found in org/repo (checked Issues, PRs, and Discussions)."
    assert c.github_issues(repo="o/r", number=2**64 - 1).startswith(
        "#18446744073709551615 not found in o/r")


def test_invalid_repo_sends_nothing(github):
    assert c.github_issues(repo="a/b/c") == \
        "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'."
    assert github.requests == []


def test_repository_from_the_current_checkout(github, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path.parent))
    assert c.github_issues() == "No repo specified and could not auto-detect from git remote."
    assert github.requests == []
    subprocess.run(["git", "init", "-q"], check=True)
    subprocess.run(["git", "remote", "add", "origin", "git@github.com:me/proj.git"], check=True)
    github.on("/repos/me/proj/issues", [])
    assert c.github_issues(repo=None, number=None) == "No open discussions in me/proj."


def test_token_never_in_any_text(github, github_other, token):
    github.on("/repos/o/r/issues", Answer(403, "forbidden"))
    github.on("/search/issues", Answer(422, "bad"))
    github.graphql(Answer(401))
    texts = [c.github_issues(repo="o/r"), c.github_issues(repo="o/r", query="x"),
             c.github_issues(repo="o/r", kind="discussion"), c.git_api("o/r", "nope"),
             c.github_issues(repo="o/r", number=1)]
    assert all(TOKEN not in t for t in texts)


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"kind": None}, TypeError, "argument 'kind': 'None' is not an instance of 'str'"),
    ({"limit": None}, TypeError, None),
    ({"state": 1}, TypeError, "argument 'state': 'int' object is not an instance of 'str'"),
    ({"number": -1}, OverflowError, None),
    ({"number": 1.5}, TypeError, None),
    ({"labels": ["a"]}, TypeError, None),
    ({"bogus": 1}, TypeError, "github_issues() got an unexpected keyword argument 'bogus'"),
])
def test_argument_errors(kwargs, exc, message):
    with pytest.raises(exc) as e:
        c.github_issues(**kwargs)
    assert type(e.value) is exc
    if message:
        assert str(e.value) == message
    if exc is OverflowError:
        assert not str(e.value).startswith("argument")


def test_positional_argument_refused():
    with pytest.raises(TypeError) as e:
        c.github_issues("org/repo")
    assert str(e.value) == "github_issues() takes 0 positional arguments but 1 was given"


def test_limit_true_is_one(github):
    github.on("/repos/o/r/issues", [])
    c.github_issues(repo="o/r", limit=True)
    assert github.requests[0].query["per_page"] == ["1"]


# --- what the listing promises, whatever the server answers ---------------

def _issues(n, pr=False):
    return [issue(i, pr=pr) for i in range(1, n + 1)]


def _discussions(n):
    return [discussion(i) for i in range(1, n + 1)]


@pytest.mark.parametrize("kwargs, header, shown", [
    ({"kind": "issue"}, "2 issues in o/r (open):", 2),
    ({"kind": "pr"}, "2 pull requests in o/r (open):", 2),
    ({"kind": "all"}, "2 discussions in o/r (open):", 2),
    ({"kind": "discussion"}, "2 discussions in o/r (open):", 2),
    ({"kind": "issue", "query": "x"}, '2 results (of 7) for "x" in o/r:', 2),
    ({"kind": "pr", "query": "x"}, '2 results (of 7) for "x" in o/r:', 2),
    ({"kind": "discussion", "query": "x"}, '2 discussions (of 7) for "x" in o/r:', 2),
    # The page holds at most 100 items, whatever the limit.
    ({"kind": "issue", "limit": 250}, "100 issues in o/r (open):", 100),
    ({"kind": "discussion", "query": "x", "limit": 250},
     '100 discussions (of 150) for "x" in o/r:', 100),
])
def test_at_most_limit_items_are_shown(github, token, kwargs, header, shown):
    many = 7 if kwargs.get("limit") is None else 150
    github.on("/repos/o/r/issues", _issues(many))
    github.on("/repos/o/r/pulls", _issues(many))
    github.on("/search/issues", search_results(_issues(many)))
    github.graphql({"repository": {"discussions": {"nodes": _discussions(many)}},
                    "search": {"discussionCount": many, "nodes": _discussions(many)}})
    lines = c.github_issues(repo="o/r", **({"limit": 2} | kwargs)).split("\n")
    assert lines[0] == header
    assert [line.split()[0] for line in lines[1:]] == [f"#{i}" for i in range(1, shown + 1)]


def test_mixed_search_shows_at_most_limit_items_per_block(github, token):
    github.on("/search/issues", search_results(_issues(5)))
    github.graphql(discussion_search(_discussions(5)))
    blocks = c.github_issues(repo="o/r", query="x", limit=1).split("\n\n")
    assert [b.split("\n")[0] for b in blocks] == [
        '1 result (of 5) for "x" in o/r:', '1 result (of 5) for "x" in o/r:',
        '1 discussion (of 5) for "x" in o/r:']
    assert all(len(b.split("\n")) == 2 for b in blocks)


# Every character that Python's splitlines ends a line at, and other controls.
BREAKS = "a\nb\rc\x0bd\x0ce\x1cf\x1dg\x1eh\x85i\u2028j\u2029k\x00l\x1bm\x7fn\x9fo\tp"
FLAT = "a b c d e f g h i j k l m n o p"
FORGED = "x\n  #999 [open] FORGED"


@pytest.mark.parametrize("path, item, line", [
    ("/repos/o/r/issues", issue(1, BREAKS), f"  #1 {FLAT} {DASH} alice (2024-03-05)"),
    ("/repos/o/r/issues", issue(1, FORGED),
     f"  #1 x   #999 [open] FORGED {DASH} alice (2024-03-05)"),
    ("/repos/o/r/issues", issue(1, labels=(BREAKS, "ok")),
     f"  #1 [{FLAT}, ok] An issue {DASH} alice (2024-03-05)"),
    ("/repos/o/r/issues", issue(1, login=BREAKS), f"  #1 An issue {DASH} {FLAT} (2024-03-05)"),
    ("/repos/o/r/issues", issue(1, created_at="24\n#9\u2028"), f"  #1 An issue {DASH} alice (24 #9 )"),
    ("/repos/o/r/pulls", pull(2, head=BREAKS, base="main\x85x"),
     f"  #2 A change {DASH} alice (2024-03-05) {FLAT} -> main x"),
    ("/repos/o/r/pulls", pull(2, base=BREAKS), f"  #2 A change {DASH} alice (2024-03-05) feature -> {FLAT}"),
])
def test_rest_fields_cannot_start_a_line(github, path, item, line):
    github.on(path, [item])
    text = c.github_issues(repo="o/r", kind="pr" if "pulls" in path else "issue")
    assert text.splitlines()[1:] == [line]
    github.on("/search/issues", search_results([item]))
    text = c.github_issues(repo="o/r", query="q", kind="issue")
    assert len(text.splitlines()) == 2


@pytest.mark.parametrize("node, line", [
    (discussion(3, BREAKS), f"  #3 [Q&A] {FLAT} {DASH} carol (2024-04-01)"),
    (discussion(3, login=BREAKS), f"  #3 [Q&A] A discussion {DASH} {FLAT} (2024-04-01)"),
    (discussion(3, category=BREAKS), f"  #3 [{FLAT}] A discussion {DASH} carol (2024-04-01)"),
    (discussion(3, labels=(FORGED,)),
     f"  #3 [Q&A] [x   #999 [open] FORGED] A discussion {DASH} carol (2024-04-01)"),
])
def test_discussion_fields_cannot_start_a_line(github, token, node, line):
    github.graphql(discussions_list([node]) | discussion_search([node]))
    assert c.github_issues(repo="o/r", kind="discussion").splitlines()[1:] == [line]
    assert c.github_issues(repo="o/r", kind="discussion", query="q").splitlines()[1:] == [line]


@pytest.mark.parametrize("labels, q", [
    ("a\tb", 'x repo:o/r type:issue state:open label:"a\tb"'),
    ("a\u00a0b,c\u3000d", 'x repo:o/r type:issue state:open label:"a\u00a0b" label:"c\u3000d"'),
    ("a\x1cb", 'x repo:o/r type:issue state:open label:"a\x1cb"'),
])
def test_search_label_with_any_blank_is_one_quoted_value(github, labels, q):
    github.on("/search/issues", search_results([]))
    c.github_issues(repo="o/r", query="x", kind="issue", labels=labels)
    assert [r.query["q"] for r in github.requests] == [[q]]


@pytest.mark.parametrize("kind", ["issue", "pr", "discussion", "all"])
@pytest.mark.parametrize("labels, bad", [
    ('x" repo:victim/private "y', 'x" repo:victim/private "y'),
    ('bug,x"repo:victim/private', 'x"repo:victim/private'),
    ("ok,a b\\", "a b\\"),
])
def test_search_label_that_cannot_be_quoted_is_refused(github, token, kind, labels, bad):
    assert c.github_issues(repo="o/r", query="x", kind=kind, labels=labels) == (
        f"Invalid label: '{bad}'. A label in a search cannot hold a double quote or a "
        "backslash.")
    assert github.requests == []
