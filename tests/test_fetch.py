"""The single-item fetch against the local GitHub stand-in: an issue, a pull
request and a Discussion fetched end to end through github_issues(number=...)
and ElementCache.fetch_issue, with the requests the stand-in saw and the
elements the cache kept."""
import json
import re

import pytest

import _corvane as c
from github_standin import (Answer, Pages, changed_file, comment, cross_referenced,
                            discussion_not_found, issue, pull, review, review_comment,
                            timeline_event)

TOKEN = "ghp_S3cretT0kenValue"
MARKER = {"author": "[system]", "body": "--- older comments omitted (middle pages skipped) ---"}
NO_TOKEN = (
    "No GitHub token found. A token is required for fetching issues/PRs (cross-references, "
    "higher rate limits).\n\nSet the GITHUB_TOKEN or GH_TOKEN environment variable, or use "
    "load_env() to load it from a .env file.\n\nThe token needs no special scopes \u2014 a "
    "classic PAT with default (no) permissions works for public repos.")
NEITHER = "#7 not found in o/r (checked Issues, PRs, and Discussions)."


@pytest.fixture
def token(monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)


def one_page(items):
    return Pages(items=items, per_page=100)


def the_issue(number, **kw):
    kw.setdefault("html_url", f"https://github.com/o/r/issues/{number}")
    kw.setdefault("author_association", "OWNER")
    return issue(number, **kw)


def serve_issue(github, number=5):
    github.on(f"/repos/o/r/issues/{number}",
              the_issue(number, title="Crash", labels=("bug",), comments=3,
                        body="  see #7, o/other#3 and #5 itself\n"))
    github.on(f"/repos/o/r/issues/{number}/comments",
              one_page([comment(0), comment(1, "   "), comment(2, login=None)]))
    github.on(f"/repos/o/r/issues/{number}/timeline", one_page([
        timeline_event("labeled"),
        cross_referenced(9, repo="x/y", pr=True),
        cross_referenced(4),
        timeline_event("referenced", commit_id="abcdef0123456789abcdef0123456789abcdef01"),
        timeline_event("referenced"),
        {"event": "cross-referenced", "source": {"issue": {"number": "12"}}},
        {"event": "cross-referenced"},
    ]))


ISSUE_DOC = {
    "type": "issue", "number": 5, "repo": "o/r", "title": "Crash", "state": "open",
    "author": "alice", "author_association": "OWNER", "created_at": "2024-03-05T10:20:30Z",
    "updated_at": "2024-03-05T10:20:30Z", "url": "https://github.com/o/r/issues/5",
    "labels": ["bug"], "body": "see #7, o/other#3 and #5 itself", "comment_count": 3,
    "comments": [
        {"author": "dave", "author_association": "CONTRIBUTOR",
         "created_at": "2024-03-06T09:00:00Z", "body": "comment 0"},
        {"author": "dave", "author_association": "CONTRIBUTOR",
         "created_at": "2024-03-06T09:00:00Z", "body": None},
        {"author": "(deleted)", "author_association": "CONTRIBUTOR",
         "created_at": "2024-03-06T09:00:00Z", "body": "comment 2"},
    ],
    "referenced_by": [
        {"event": "cross-reference", "source_type": "pull_request", "source_number": 9,
         "source_repo": "x/y", "source_title": "Mentions it", "author": "erin",
         "created_at": "2024-03-07T00:00:00Z"},
        {"event": "cross-reference", "source_type": "issue", "source_number": 4,
         "source_repo": "o/r", "source_title": "Mentions it", "author": "erin",
         "created_at": "2024-03-07T00:00:00Z"},
        {"event": "commit-reference", "commit_sha": "abcdef0123", "author": "frank",
         "created_at": "2024-03-08T00:00:00Z"},
        {"event": "commit-reference", "commit_sha": "", "author": "frank",
         "created_at": "2024-03-08T00:00:00Z"},
    ],
    "related_refs": [{"repo": "o/other", "number": 3}, {"repo": "o/r", "number": 4},
                     {"repo": "o/r", "number": 7}, {"repo": "x/y", "number": 9}],
}


def test_issue_runs_two_workers(github, token):
    serve_issue(github)
    text = c.github_issues(repo="o/r", number=5)
    assert json.loads(text) == ISSUE_DOC
    assert text == json.dumps(ISSUE_DOC, indent=2, sort_keys=True, ensure_ascii=False)
    requests = github.requests
    assert sorted(r.target for r in requests) == \
        ["/repos/o/r/issues/5", "/repos/o/r/issues/5/comments", "/repos/o/r/issues/5/timeline"]
    assert requests[0].target == "/repos/o/r/issues/5"  # the workers start after it
    assert all(r.method == "GET" and r.header("Authorization") == f"Bearer {TOKEN}"
               for r in requests)


# --- a pull request ------------------------------------------------------

PATCH_A = "\n".join(["@@ -1,3 +1,40 @@"] + [f"+line {i}" for i in range(40)])


def serve_pull(github, number=8, *, fail=()):
    github.on(f"/repos/o/r/issues/{number}",
              the_issue(number, title="Change", comments=99, pr=True, body=None))
    # 24 comments over 12 pages: pages 1-5 and 8-12 are fetched, 6 and 7 skipped.
    github.on(f"/repos/o/r/issues/{number}/comments",
              Pages(items=[comment(i) for i in range(24)], per_page=2))
    github.on(f"/repos/o/r/issues/{number}/timeline", Pages(per_page=1, items=[
        cross_referenced(3, repo="a/b"), timeline_event("committed"),
        timeline_event("referenced", commit_id="0123456789abcdef")]))
    github.on(f"/repos/o/r/pulls/{number}",
              pull(number) | {"merged": True, "merged_by": {"login": "mona"},
                              "merged_at": "2024-03-10T00:00:00Z", "additions": None,
                              "deletions": 4, "head": {"label": "me:feature", "ref": "feature"}})
    github.on(f"/repos/o/r/pulls/{number}/reviews", Pages(per_page=2, items=[
        review(1, "APPROVED", ""),
        review(2, "COMMENTED", "  "),           # nothing to show: dropped
        review(3, "COMMENTED", "", login="ivan"),  # kept for its inline comment
        review(4, "CHANGES_REQUESTED", "Please fix #21"),
    ]))
    github.on(f"/repos/o/r/pulls/{number}/comments", Pages(per_page=3, items=[
        review_comment(11, "Why?", review_id=3),
        review_comment(12, "Because.", reply_to=11, login="judy"),
        review_comment(13, "Still?", reply_to=11, line=None),
        review_comment(14, "reply to a reply", reply_to=12),
        review_comment(15, "orphan", review_id=99, path="b.c") | {"line": None},
        review_comment(16, "no review", path="c.c"),
    ]))
    github.on(f"/repos/o/r/pulls/{number}/files", Pages(per_page=2, items=[
        changed_file("a.c", PATCH_A, additions=40, deletions=3),
        changed_file("logo.png", None, status="added", additions=None),
        changed_file("b.c", "@@ -1 +1 @@\n-x\n+y"),
    ]))
    for path in fail:
        github.on(path, Answer(500, {"message": "Server Error"}))


def inline(author, body, path="src/a.c", line=10, replies=()):
    return {"author": author, "path": path, "line": line, "diff_hunk": "@@ -1,3 +1,4 @@\n a\n+b",
            "body": body, "created_at": "2024-03-09T01:00:00Z", "replies": list(replies)}


REVIEWS = [
    {"author": "grace", "author_association": "MEMBER", "state": "APPROVED",
     "submitted_at": "2024-03-09T00:00:00Z", "body": None, "inline_comments": []},
    {"author": "ivan", "author_association": "MEMBER", "state": "COMMENTED",
     "submitted_at": "2024-03-09T00:00:00Z", "body": None, "inline_comments": [
         inline("heidi", "Why?", replies=[
             {"author": "judy", "created_at": "2024-03-09T01:00:00Z", "body": "Because."},
             {"author": "heidi", "created_at": "2024-03-09T01:00:00Z", "body": "Still?"}])]},
    {"author": "grace", "author_association": "MEMBER", "state": "CHANGES_REQUESTED",
     "submitted_at": "2024-03-09T00:00:00Z", "body": "Please fix #21", "inline_comments": []},
    {"author": "heidi", "author_association": "MEMBER", "state": "COMMENTED",
     "submitted_at": "2024-03-09T01:00:00Z", "body": None,
     "inline_comments": [inline("heidi", "orphan", path="b.c", line=None)]},
    {"author": "heidi", "author_association": "MEMBER", "state": "COMMENTED",
     "submitted_at": "2024-03-09T01:00:00Z", "body": None,
     "inline_comments": [inline("heidi", "no review", path="c.c")]},
]


def test_pull_request_runs_six_workers(github, token):
    serve_pull(github)
    cache = c.ElementCache()
    doc = json.loads(cache.fetch_issue("o/r", 8))

    assert doc["type"] == "pull_request" and doc["comment_count"] == 99 and doc["body"] is None
    kept = [i for i in range(24) if not 10 <= i < 14]
    assert doc["comments"][:-1] == [
        {"author": "dave", "author_association": "CONTRIBUTOR",
         "created_at": "2024-03-06T09:00:00Z", "body": f"comment {i}"} for i in kept]
    assert doc["comments"][-1] == MARKER
    assert [r["event"] for r in doc["referenced_by"]] == ["cross-reference", "commit-reference"]
    assert doc["referenced_by"][1]["commit_sha"] == "0123456789"
    assert (doc["merged"], doc["merged_by"], doc["merged_at"]) == \
        (True, "mona", "2024-03-10T00:00:00Z")
    assert (doc["base"], doc["head"], doc["additions"], doc["deletions"]) == \
        ("main", "me:feature", None, 4)
    assert "changed_files" in doc
    assert doc["reviews"] == REVIEWS
    assert doc["related_refs"] == [{"repo": "a/b", "number": 3}, {"repo": "o/r", "number": 21}]

    # Every patch went to the cache and is named in its file entry.
    files = doc["files"]
    assert [(f["filename"], f["status"], f["additions"], f["deletions"]) for f in files] == \
        [("a.c", "modified", 40, 3), ("logo.png", "added", 0, 0), ("b.c", "modified", 1, 0)]
    stored = {f["filename"]: json.loads(cache.get("o/r", 8, f["patch_id"]))
              for f in files if "patch_id" in f}
    assert stored["a.c"] == {"type": "patch", "filename": "a.c", "content": PATCH_A,
                             "additions": 40, "deletions": 3, "total_lines": 41}
    assert stored["b.c"]["content"] == "@@ -1 +1 @@\n-x\n+y"
    assert cache.available("o/r", 8) == sorted(f["patch_id"] for f in files if "patch_id" in f)

    targets = [r.target for r in github.requests]
    comment_pages = [t for t in targets if t.startswith("/repos/o/r/issues/8/comments")]
    assert sorted(comment_pages) == sorted(
        ["/repos/o/r/issues/8/comments"] +
        [f"/repos/o/r/issues/8/comments?page={p}" for p in (2, 3, 4, 5, 8, 9, 10, 11, 12)])
    others = sorted(t for t in targets if t not in comment_pages)
    assert others == sorted([
        "/repos/o/r/issues/8",
        "/repos/o/r/issues/8/timeline", "/repos/o/r/issues/8/timeline?page=2",
        "/repos/o/r/issues/8/timeline?page=3",
        "/repos/o/r/pulls/8",
        "/repos/o/r/pulls/8/reviews", "/repos/o/r/pulls/8/reviews?page=2",
        "/repos/o/r/pulls/8/comments", "/repos/o/r/pulls/8/comments?page=2",
        "/repos/o/r/pulls/8/files", "/repos/o/r/pulls/8/files?page=2",
    ])


def test_failing_details_request_keeps_reviews_and_files(github, token):
    serve_pull(github, fail=["/repos/o/r/pulls/8"])
    doc = json.loads(c.github_issues(repo="o/r", number=8))
    for key in ("merged", "merged_by", "merged_at", "base", "head", "additions", "deletions",
                "changed_files"):
        assert key not in doc
    assert doc["reviews"] == REVIEWS and len(doc["files"]) == 3


def test_failing_workers_leave_their_parts_empty(github, token):
    serve_pull(github, fail=["/repos/o/r/issues/8/comments", "/repos/o/r/pulls/8/comments",
                             "/repos/o/r/pulls/8/files", "/repos/o/r/issues/8/timeline"])
    doc = json.loads(c.github_issues(repo="o/r", number=8))
    assert doc["comments"] == [] and doc["comment_count"] == 99
    assert "referenced_by" not in doc
    assert doc["files"] == []
    # Without review comments only the reviews with something to show remain.
    assert [r["state"] for r in doc["reviews"]] == ["APPROVED", "CHANGES_REQUESTED"]
    assert doc["merged"] is True


def test_repeated_ids_are_listed_and_attached_once(github, token):
    # GitHub never repeats an id; copies of one must not multiply the document.
    github.on("/repos/o/r/issues/4", the_issue(4, pr=True))
    github.on("/repos/o/r/pulls/4/reviews", one_page(
        [review(5, "APPROVED", "first")] + [review(5, "CHANGES_REQUESTED", "copy")] * 3))
    github.on("/repos/o/r/pulls/4/comments", one_page(
        [review_comment(11, "a", review_id=5), review_comment(11, "b", review_id=5)] +
        [review_comment(12, "reply", reply_to=11, login="judy")] * 2))
    doc = json.loads(c.github_issues(repo="o/r", number=4))
    reply = {"author": "judy", "created_at": "2024-03-09T01:00:00Z", "body": "reply"}
    assert doc["reviews"] == [
        {"author": "grace", "author_association": "MEMBER", "state": "APPROVED",
         "submitted_at": "2024-03-09T00:00:00Z", "body": "first",
         "inline_comments": [inline("heidi", "a", replies=[reply, reply]), inline("heidi", "b")]}]


def test_unmerged_pull_request_and_odd_details(github, token):
    github.on("/repos/o/r/issues/2", the_issue(2, pr=True) | {"pull_request": None})
    github.on("/repos/o/r/pulls/2", {"merged": "yes", "merged_by": {"login": "x"},
                                     "base": "main", "changed_files": 3})
    doc = json.loads(c.github_issues(repo="o/r", number=2))
    assert doc["type"] == "pull_request"
    assert (doc["merged"], doc["base"], doc["head"], doc["additions"], doc["changed_files"]) == \
        (False, "", "", 0, 3)
    assert "merged_by" not in doc and "merged_at" not in doc
    assert doc["reviews"] == [] and doc["files"] == [] and doc["comments"] == []


# --- Discussions and failures of the issue request -----------------------

DISCUSSION = {
    "number": 7, "title": "How?", "body": "Question about #2", "author": {"login": "carol"},
    "authorAssociation": "NONE", "createdAt": "2024-04-01T08:00:00Z",
    "updatedAt": "2024-04-02T08:00:00Z", "url": "https://github.com/o/r/discussions/7",
    "closed": True, "locked": False, "answer": {"id": "DC_2"},
    "labels": {"nodes": [{"name": "q"}, {"id": 1}]}, "category": {"name": "Q&A"},
    "comments": {"totalCount": 2, "nodes": [
        {"author": None, "authorAssociation": "MEMBER", "createdAt": "c1", "body": " Try x ",
         "isAnswer": False, "replies": {"nodes": []}},
        {"author": {"login": "dan"}, "authorAssociation": "OWNER", "createdAt": "c2",
         "body": "Use y, see o/r#3", "isAnswer": True, "replies": {"nodes": [
             {"author": {"login": "carol"}, "authorAssociation": "NONE", "createdAt": "r1",
              "body": "Thanks, and #7"}]}},
    ]},
}

DISCUSSION_QUERY = """query($owner: String!, $repo: String!, $number: Int!) {
  repository(owner: $owner, name: $repo) {
    discussion(number: $number) {
      number
      title
      body
      author { login }
      authorAssociation
      createdAt
      updatedAt
      url
      closed
      locked
      answer { id }
      labels(first: 20) { nodes { name } }
      category { name }
      comments(first: 100) {
        totalCount
        nodes {
          author { login }
          authorAssociation
          createdAt
          body
          isAnswer
          replies(first: 100) {
            nodes {
              author { login }
              authorAssociation
              createdAt
              body
            }
          }
        }
      }
    }
  }
}"""


def test_discussion_with_replies_and_an_answer(github, token):
    github.graphql({"repository": {"discussion": DISCUSSION}})
    doc = json.loads(c.github_issues(repo="o/r", number=7))
    assert doc == {
        "type": "discussion", "number": 7, "repo": "o/r", "title": "How?", "state": "closed",
        "author": "carol", "author_association": "NONE", "created_at": "2024-04-01T08:00:00Z",
        "updated_at": "2024-04-02T08:00:00Z", "url": "https://github.com/o/r/discussions/7",
        "labels": ["q"], "body": "Question about #2", "comment_count": 2, "category": "Q&A",
        "answered": True,
        "comments": [
            {"author": "(deleted)", "author_association": "MEMBER", "created_at": "c1",
             "body": "Try x"},
            {"author": "dan", "author_association": "OWNER", "created_at": "c2",
             "body": "Use y, see o/r#3", "is_answer": True, "replies": [
                 {"author": "carol", "author_association": "NONE", "created_at": "r1",
                  "body": "Thanks, and #7"}]},
        ],
        "related_refs": [{"repo": "o/r", "number": 2}, {"repo": "o/r", "number": 3}],
    }
    get, post = github.requests
    assert (get.method, get.target) == ("GET", "/repos/o/r/issues/7")
    assert (post.method, post.target) == ("POST", "/graphql")
    assert post.json() == {"query": DISCUSSION_QUERY,
                           "variables": {"owner": "o", "repo": "r", "number": 7}}


@pytest.mark.parametrize("answer", [
    {"repository": {"discussion": None}},
    {"repository": None},
    {},
    # What GitHub answers for a Discussion, or a repository, that does not exist.
    discussion_not_found(7),
    Answer(200, {"data": {"repository": None}, "errors": [
        {"type": "NOT_FOUND", "path": ["repository"],
         "message": "Could not resolve to a Repository with the name 'o/r'."}]}),
    # A Discussion that is no object is no Discussion.
    {"repository": {"discussion": []}},
    {"repository": {"discussion": [{"title": "x"}]}},
    {"repository": {"discussion": "x"}},
])
def test_number_that_is_neither(github, token, answer):
    github.graphql(answer)
    assert c.github_issues(repo="o/r", number=7) == NEITHER
    assert [r.method for r in github.requests] == ["GET", "POST"]


@pytest.mark.parametrize("answer, text", [
    (Answer(200, {"errors": [{"message": "Could not resolve"}]}),
     "GitHub GraphQL error: Could not resolve"),
    (Answer(200, {"data": {"repository": None}, "errors": [
        {"type": "RATE_LIMITED", "message": "API rate limit exceeded for user ID 1."}]}),
     "GitHub GraphQL error: API rate limit exceeded for user ID 1."),
    (Answer(200, {"errors": [{"type": "NOT_FOUND", "message": "gone"},
                             {"type": "FORBIDDEN", "message": "no"}]}),
     "GitHub GraphQL error: gone"),
    (Answer(401, {"message": "Bad credentials"}),
     "GitHub token is invalid or expired. Check GITHUB_TOKEN / GH_TOKEN."),
    (Answer(403, {"message": "API rate limit exceeded"}),
     'GitHub GraphQL error (403): {"message": "API rate limit exceeded"}'),
    (Answer(502, "bad gateway"), "GitHub GraphQL error (502): bad gateway"),
    (Answer(200, "<html>"), "GraphQL JSON parse error: parse error at line 1, column 1: syntax "
     "error while parsing value - invalid literal; last read: '<'"),
])
def test_failing_discussion_query_is_returned(github, token, answer, text):
    github.graphql(answer)
    cache = c.ElementCache()
    assert c.github_issues(repo="o/r", number=7) == text
    assert cache.fetch_issue("o/r", 7) == text
    assert cache.available("o/r", 7) == []


@pytest.mark.parametrize("answer, text", [
    (Answer(403, {"message": "API rate limit exceeded for 1.2.3.4"}),
     "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN env var for higher limits."),
    (Answer(403, "no"), "GitHub API forbidden: no"),
    (Answer(500, "boom"), "GitHub API error (500): boom"),
])
def test_failing_issue_request_is_returned_without_discussion_query(github, token, answer, text):
    github.on("/repos/o/r/issues/5", answer)
    cache = c.ElementCache()
    assert c.github_issues(repo="o/r", number=5) == text
    assert cache.fetch_issue("o/r", 5) == text
    assert [r.target for r in github.requests] == ["/repos/o/r/issues/5"] * 2
    assert cache.available("o/r", 5) == []


def test_no_token_sends_nothing(github):
    assert len(NO_TOKEN.encode()) == 316
    cache = c.ElementCache()
    assert c.github_issues(repo="o/r", number=5) == NO_TOKEN
    assert cache.fetch_issue("o/r", 5) == NO_TOKEN
    assert github.requests == []
    assert cache.available("o/r", 5) == []


def test_related_refs_keep_the_first_ten(github, token):
    body = " ".join(f"#{n}" for n in range(1, 14)) + " o/r#5"
    github.on("/repos/o/r/issues/5", the_issue(5, body=body))
    doc = json.loads(c.github_issues(repo="o/r", number=5))
    assert doc["related_refs"] == [{"repo": "o/r", "number": n}
                                   for n in (1, 2, 3, 4, 6, 7, 8, 9, 10, 11)]


def test_comment_with_a_skipped_member_is_a_comment(github, token):
    # Skipped pages are said beside the list, so no member of a comment can
    # stand for them.
    github.on("/repos/o/r/issues/5", the_issue(5))
    github.on("/repos/o/r/issues/5/comments",
              one_page([comment(0) | {"_skipped_middle": True}]))
    doc = json.loads(c.github_issues(repo="o/r", number=5))
    assert doc["comments"] == [{"author": "dave", "author_association": "CONTRIBUTOR",
                                "created_at": "2024-03-06T09:00:00Z", "body": "comment 0"}]


def not_utf8(value):
    """An answer of the JSON text of `value` with each "XX" in it a raw 0xFF byte."""
    return Answer(200, json.dumps(value).encode().replace(b"XX", b"\xff"))


@pytest.mark.parametrize("where", ["issue", "comments"])
def test_answer_with_a_string_that_is_not_utf8_is_no_json(github, token, where):
    # The cache keeps the values the fetch built, so no answer may bring in
    # a string that its text could not hold.
    the_item, comments = the_issue(5, body="aXXb"), [comment(0), comment(1, "cXXd")]
    github.on("/repos/o/r/issues/5", not_utf8(the_item) if where == "issue" else the_item)
    github.on("/repos/o/r/issues/5/comments",
              not_utf8(comments) if where == "comments" else one_page(comments))
    cache = c.ElementCache()
    text = cache.fetch_issue("o/r", 5)
    if where == "issue":
        assert text.startswith("JSON parse error: parse error at line 1, column ")
        assert "invalid string: ill-formed UTF-8 byte" in text
    else:
        assert json.loads(text)["comments"] == []
    assert cache.available("o/r", 5) == []


@pytest.mark.parametrize("depth, fits", [(124, True), (125, False)])
def test_document_nested_too_deeply_fails_compaction(github, token, depth, fits):
    # A patch is copied as it is; three levels of the document hold it.
    patch = {}
    for _ in range(depth):
        patch = [patch]
    github.on("/repos/o/r/issues/5", the_issue(5, pr=True))
    github.on("/repos/o/r/pulls/5/files", one_page([{"filename": "a", "patch": patch}]))
    text = c.github_issues(repo="o/r", number=5)
    if fits:
        assert json.loads(text)["files"][0]["patch"] == patch
    else:
        assert re.fullmatch(r"Compaction error: Invalid JSON: nesting deeper than 128 levels at "
                            r"byte \d+", text), text


# --- ElementCache.fetch_issue --------------------------------------------

def test_cached_notice_and_refresh(github, token):
    serve_pull(github)
    cache = c.ElementCache()
    first = cache.fetch_issue("o/r", 8)
    ids = cache.available("o/r", 8)
    assert len(ids) == 2
    github.reset()
    assert cache.fetch_issue("o/r", 8) == (
        f"Cached o/r#8 \u2014 2 elements available: {ids[0]}, {ids[1]}\n"
        "Use element_id='...' to drill down, or refresh=True to re-fetch.")
    assert github.requests == []
    # A drill-down needs no valid repository and sends nothing.
    assert cache.fetch_issue("o/r", 8, element_id=ids[0], lines="1-1") == \
        cache.retrieve("o/r", 8, ids[0], "1-1")
    assert github.requests == []
    # refresh fetches again and replaces the set.
    cache.store_elements("o/r", 8, json.dumps({"cb_1": {"type": "code_block", "content": "x"}}))
    assert cache.fetch_issue("o/r", 8, refresh=True) == first
    assert cache.available("o/r", 8) == ids
    assert github.requests


def test_fetch_issue_checks_the_repository_first(github, token):
    cache = c.ElementCache()
    assert cache.fetch_issue("nope", 1) == \
        "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'."
    assert github.requests == []


def test_empty_element_set_is_not_cached(github, token):
    github.on("/repos/o/r/issues/5", the_issue(5))
    cache = c.ElementCache()
    cache.update_elements("o/r", 5, "{}")
    text = cache.fetch_issue("o/r", 5)
    assert json.loads(text)["number"] == 5
    assert cache.available("o/r", 5) == []
    assert json.loads(cache.fetch_issue("o/r", 5))["number"] == 5  # fetched again
    assert len(github.requests) == 2 * 3


def big_issue(github, labels):
    github.on("/repos/o/r/issues/5", the_issue(5, labels=labels))


def test_overflow_element_and_head(github, token):
    # Labels are never condensed, so 3,000 of them make a text over 100,000 bytes.
    big_issue(github, [f"label-{i:04d}-\u00e9" + "x" * 20 for i in range(3000)])
    cache = c.ElementCache()
    text = cache.fetch_issue("o/r", 5)
    overflow = json.loads(cache.get("o/r", 5, "overflow"))
    full = overflow["content"]
    raw = full.encode()
    assert len(raw) > 100000
    assert overflow == {"type": "overflow", "content": full, "total_chars": len(raw),
                        "total_lines": full.count("\n") + 1}
    head_raw = raw[:40000]
    head = head_raw[:head_raw.rindex(b"\n")].decode()
    note = (f"\n\n... [{len(raw)} chars, {full.count(chr(10)) + 1} lines \u2014 truncated]\n"
            "Use element_id='overflow' with lines='N-M' or grep='pattern' to explore the full "
            "result.")
    assert text == head + note
    assert json.loads(full)["labels"][2999].startswith("label-2999")
    # The whole text is there to drill into.
    found = json.loads(cache.retrieve("o/r", 5, "overflow", grep="label-2999", context=0))
    assert [m["content"] for m in found["matches"]] == [f'    "label-2999-\u00e9{"x" * 20}"']
    assert "content" not in found and found["total_chars"] == len(raw)
    last = json.loads(cache.retrieve("o/r", 5, "overflow", lines=f"{overflow['total_lines']}-"
                                     f"{overflow['total_lines'] + 5}"))
    assert last["content"] == "}"


def test_text_of_exactly_the_limit_is_whole(github, token):
    labels = ["z" * 30000] + ["y" * 30] * 2000
    big_issue(github, labels)
    cache = c.ElementCache()
    cache.fetch_issue("o/r", 5)
    size = json.loads(cache.get("o/r", 5, "overflow"))["total_chars"]
    # The first label's length brings the text to exactly 100,000 bytes.
    labels[0] = "z" * (30000 + 100000 - size)
    big_issue(github, labels)
    text = cache.fetch_issue("o/r", 5, refresh=True)
    assert len(text.encode()) == 100000
    assert "overflow" not in cache.available("o/r", 5)
    labels[0] += "z"
    big_issue(github, labels)
    text = cache.fetch_issue("o/r", 5, refresh=True)
    assert "overflow" in cache.available("o/r", 5)
    assert text.endswith("\n\n... [100001 chars, 2019 lines \u2014 truncated]\nUse element_id="
                         "'overflow' with lines='N-M' or grep='pattern' to explore the full result.")


# --- generated items compared with a model of the rules ------------------

import random  # noqa: E402

import fetch_model as model  # noqa: E402

ODD = [None, 3, -1, 3.5, "", "x", [], {}, True]


def gen_text(rng):
    pool = ["word", "\u00e9t\u00e9", "\U0001F600", "see #3", "o/r#4", "x/y#12", "#0",
            "https://github.com/a/b/issues/9", "line\nbreak", "\u3000", "\t"]
    parts = [rng.choice(pool) for _ in range(rng.randint(0, 5))]
    return (rng.choice(["", " ", "\u00a0", "\n", "\x1f", "\u200b"]) + " ".join(parts) +
            rng.choice(["", " \u2028", "\n", "\x1c", "\u3000"]))


def gen_value(rng, good, p=0.8):
    return good if rng.random() < p else rng.choice(ODD)


def gen_user(rng):
    return rng.choice([{"login": rng.choice(["ann", "bob", ""])}, None, {}, {"login": 5}, "ann"]) \
        if rng.random() < 0.3 else {"login": rng.choice(["ann", "bob", "cy"]), "id": 1}


def gen_body(rng):
    return gen_value(rng, gen_text(rng), 0.85)


def gen_comment(rng, i):
    if rng.random() < 0.03:
        return rng.choice([3, "x", None, []])
    cm = {"id": i, "user": gen_user(rng), "author_association": gen_value(rng, "MEMBER"),
          "created_at": gen_value(rng, f"2024-01-{i % 28 + 1:02d}"), "body": gen_body(rng)}
    for k in list(cm):
        if rng.random() < 0.05:
            del cm[k]
    return cm


def gen_event(rng):
    kind = rng.random()
    if kind < 0.35:
        src = {"number": gen_value(rng, rng.randint(0, 30), 0.85), "title": gen_value(rng, "T"),
               "html_url": rng.choice([
                   "https://github.com/a/b/issues/1", "https://github.com/o/r/pull/2",
                   "http://github.com/a/b/issues/1", "https://github.com/a/b",
                   "https://github.com/a/", "https://github.com//b/c", "https://githubxcom/a/b/c",
                   "https://GitHub.com/a/b/c", "https://github.com/a/b/", None, 4])}
        if rng.random() < 0.4:
            src["pull_request"] = rng.choice([None, {"url": "u"}])
        e = {"event": "cross-referenced", "actor": gen_user(rng),
             "created_at": gen_value(rng, "2024-02-01"), "source": {"type": "issue", "issue": src}}
        if rng.random() < 0.1:
            e["source"] = rng.choice([None, {}, {"issue": None}, {"issue": 3}])
        return e
    if kind < 0.6:
        e = {"event": "referenced", "actor": gen_user(rng), "created_at": "2024-02-02",
             "commit_id": rng.choice(["0123456789abcdef0123456789abcdef01234567", "abc",
                                      "012345678\u00e9x", None, 7])}
        if rng.random() < 0.1:
            del e["commit_id"]
        return e
    return rng.choice([{"event": "labeled"}, {"event": "Cross-Referenced"},
                       {"event": "referenced-x"}, {"event": 3}, {}, 5, None,
                       {"event": "commented", "body": "#8"}])


def gen_review(rng, ids):
    return {"id": gen_value(rng, rng.choice(ids), 0.9), "user": gen_user(rng),
            "state": rng.choice(["APPROVED", "COMMENTED", "COMMENTED", "CHANGES_REQUESTED", "",
                                 "commented", None]),
            "body": rng.choice([None, "", "  ", "\u3000\n", gen_text(rng)]),
            "author_association": gen_value(rng, "MEMBER"), "submitted_at": gen_value(rng, "S")}


def gen_review_comment(rng, i, ids, comment_ids):
    cm = {"id": gen_value(rng, rng.choice(comment_ids), 0.9), "user": gen_user(rng),
          "body": gen_body(rng), "path": gen_value(rng, f"src/f{i % 3}.c"),
          "diff_hunk": gen_value(rng, "@@ -1 +1 @@\n-a\n+b"), "created_at": f"C{i}",
          "author_association": gen_value(rng, "MEMBER"),
          "pull_request_review_id": gen_value(rng, rng.choice(ids + [999]), 0.85),
          "line": gen_value(rng, i, 0.7), "original_line": gen_value(rng, i + 100, 0.7)}
    if rng.random() < 0.4:
        cm["in_reply_to_id"] = gen_value(rng, rng.choice(comment_ids + [777]), 0.85)
    for k in ("line", "original_line", "pull_request_review_id"):
        if rng.random() < 0.2:
            del cm[k]
    return cm


def gen_file(rng, i):
    f = {"filename": gen_value(rng, f"f{i}.c"), "status": gen_value(rng, "modified"),
         "additions": gen_value(rng, rng.randint(0, 9)),
         "deletions": gen_value(rng, rng.randint(0, 9)),
         "patch": rng.choice(["@@ -1 +1 @@\n-a\n+b", "\n".join(f"+{j}" for j in range(60)), None,
                              ""])}
    if rng.random() < 0.2:
        del f["patch"]
    return f


def gen_list(rng, make, n, per_page, head, tail):
    """Items, their Pages (or a failing Answer) and what the worker gets."""
    items = [make(i) for i in range(n)]
    pages = max(1, -(-n // per_page))
    roll = rng.random()
    if roll < 0.08:
        return Answer(500, {"message": "Server Error"}), None
    fail = (rng.randint(1, pages),) if roll < 0.2 else ()
    return (Pages(items=items, per_page=per_page, fail=fail),
            model.paged_result(items, per_page, head, tail, fail))


def serve_generated(github, rng, number):
    repo = "o/r"
    is_pr = rng.random() < 0.6
    issue_obj = {"number": number, "title": gen_value(rng, "Title"), "state": gen_value(rng, "open"),
                 "user": gen_user(rng), "author_association": gen_value(rng, "OWNER"),
                 "created_at": gen_value(rng, "2024-01-01"), "updated_at": gen_value(rng, "U"),
                 "html_url": gen_value(rng, f"https://github.com/o/r/issues/{number}"),
                 "labels": rng.choice([[{"name": "bug"}, {"name": 3}, "x", {"name": ""}], None,
                                       [], {"name": "a"}]),
                 "body": gen_body(rng),
                 "comments": rng.choice([7, 0, -1, 3.0, "5", None, 2**64 - 1, 2**64])}
    for k in list(issue_obj):
        if k != "number" and rng.random() < 0.05:
            del issue_obj[k]
    if is_pr:
        issue_obj["pull_request"] = rng.choice([None, {"url": "u"}])
    base = f"/repos/{repo}/issues/{number}"
    github.on(base, issue_obj)
    parts = {}
    route, parts["comments"] = gen_list(
        rng, lambda i: gen_comment(rng, i), rng.choice([0, 3, rng.randint(0, 40)]),
        rng.choice([1, 2, 3]), 5, 5)
    github.on(base + "/comments", route)
    route, parts["timeline"] = gen_list(rng, lambda i: gen_event(rng), rng.randint(0, 14),
                                        rng.choice([1, 2]), 3, 2)
    github.on(base + "/timeline", route)
    if is_pr:
        pulls = f"/repos/{repo}/pulls/{number}"
        if rng.random() < 0.1:
            github.on(pulls, Answer(500, {"message": "Server Error"}))
            parts["details"] = None
        else:
            details = {"merged": rng.choice([True, False, "yes", 1, None]),
                       "merged_by": rng.choice([{"login": "mona"}, None, {}, "mona"]),
                       "merged_at": rng.choice(["2024-03-01", None, 5]),
                       "base": rng.choice([{"ref": "main"}, "main", None]),
                       "head": rng.choice([{"label": "me:f"}, {"ref": "f"}]),
                       "additions": gen_value(rng, 4), "deletions": gen_value(rng, 2),
                       "changed_files": gen_value(rng, 1)}
            for k in list(details):
                if rng.random() < 0.1:
                    del details[k]
            if rng.random() < 0.03:
                details = []
            github.on(pulls, details)
            parts["details"] = details
        ids = [rng.randint(1, 50) for _ in range(4)]
        comment_ids = [rng.randint(100, 130) for _ in range(8)]
        route, parts["reviews"] = gen_list(rng, lambda i: gen_review(rng, ids), rng.randint(0, 6),
                                           2, 0, 0)
        github.on(pulls + "/reviews", route)
        route, parts["review_comments"] = gen_list(
            rng, lambda i: gen_review_comment(rng, i, ids, comment_ids), rng.randint(0, 12), 3,
            0, 0)
        github.on(pulls + "/comments", route)
        route, parts["files"] = gen_list(rng, lambda i: gen_file(rng, i), rng.randint(0, 5), 2, 0, 0)
        github.on(pulls + "/files", route)
    doc = model.issue_document(repo, number, issue_obj, **parts)
    return model.add_related_refs(doc, repo, number)


def gen_discussion(rng, number):
    def node(reply):
        n = {"author": gen_user(rng), "authorAssociation": gen_value(rng, "NONE"),
             "createdAt": gen_value(rng, "D"), "body": gen_body(rng)}
        if not reply:
            n["isAnswer"] = rng.choice([True, False, None, "true"])
            n["replies"] = rng.choice([{"nodes": [node(True) for _ in range(rng.randint(0, 3))]},
                                       None, {"nodes": None}])
        return n

    return {"number": number, "title": gen_value(rng, "How?"), "body": gen_body(rng),
            "author": gen_user(rng), "authorAssociation": gen_value(rng, "NONE"),
            "createdAt": "A", "updatedAt": gen_value(rng, "B"), "url": gen_value(rng, "https://u"),
            "closed": rng.choice([True, False, "true", None]), "locked": False,
            "answer": rng.choice([{"id": "x"}, None, {}, 0]),
            "labels": rng.choice([{"nodes": [{"name": "q"}, {"id": 1}]}, None, {"nodes": "q"}]),
            "category": rng.choice([{"name": "Q&A"}, {"name": ""}, None, {"name": 3}]),
            "comments": rng.choice([{"totalCount": rng.randint(0, 9),
                                     "nodes": [node(False) for _ in range(rng.randint(0, 4))]},
                                    {"totalCount": -2, "nodes": None}, None])}


@pytest.mark.parametrize("seed", range(4))
def test_generated_issues_and_pulls_match_the_model(github, token, seed):
    rng = random.Random(seed)
    cache = c.ElementCache()
    for number in range(1, 51):
        doc = serve_generated(github, rng, number)
        text, elements = c.compact_discussion(json.dumps(doc), '{"_n":0}')
        assert cache.fetch_issue("o/r", number) == text, (seed, number)
        stored = {k: v for k, v in json.loads(elements).items() if not k.startswith("_")}
        assert cache.available("o/r", number) == sorted(stored)
        assert all(json.loads(cache.get("o/r", number, k)) == v for k, v in stored.items())


@pytest.mark.parametrize("seed", range(2))
def test_generated_discussions_match_the_model(github, token, seed):
    rng = random.Random(seed)
    for number in range(1, 41):
        d = gen_discussion(rng, number)
        github.graphql({"repository": {"discussion": d}})
        doc = model.add_related_refs(model.discussion_document("o/r", number, d), "o/r", number)
        text, _ = c.compact_discussion(json.dumps(doc), '{"_n":0}')
        assert c.github_issues(repo="o/r", number=number) == text, (seed, number)


# --- the bounds of one call ----------------------------------------------

DEADLINE = "the time limit of 0.5 s for this call (CORVANE_GITHUB_DEADLINE) was reached"


def serve_files(github, files, number=6):
    github.on(f"/repos/o/r/issues/{number}", the_issue(number, pr=True))
    github.on(f"/repos/o/r/pulls/{number}/files", files)


@pytest.mark.parametrize("files, kept, sent, note", [
    # An endless chain of `next` links.
    (Pages(pages=10**6, per_page=1), 300, 300,
     "files cut after 300 pages (page limit of 300 pages reached)"),
    # Pages of 3 MiB: the eleventh passes 32 MiB and is not taken.
    (Pages(pages=20, per_page=1, pad=3 << 20), 10, 11,
     "files cut after 10 pages (answer budget of 32 MiB reached)"),
])
def test_lists_end_at_the_bounds_of_the_call(github, token, files, kept, sent, note):
    serve_files(github, files)
    doc = json.loads(c.github_issues(repo="o/r", number=6))
    assert doc["_incomplete"] == f"Fetch incomplete: {note}."
    assert len(doc["files"]) == kept
    assert len([r for r in github.requests if r.path == "/repos/o/r/pulls/6/files"]) == sent


def test_a_page_that_never_answers_ends_at_the_deadline(github, token, monkeypatch):
    # Long enough that the issue and the first page arrive before it even on a
    # machine busy with other work (a sanitizer build beside a parallel suite).
    monkeypatch.setenv("CORVANE_GITHUB_DEADLINE", "6")
    serve_files(github, Pages(pages=3, per_page=1, stall=(2,)))
    doc = json.loads(c.ElementCache().fetch_issue("o/r", 6))
    # Other lists may be cut too on a very busy machine; the files always are.
    assert "files cut after 1 page (time limit of 6 s reached)" in doc["_incomplete"]
    assert len(doc["files"]) == 1


@pytest.mark.parametrize("details, named", [
    # Fails at once; the call's deadline passes later, while the comments wait.
    (Answer(500, {"message": "Server Error"}), False),
    (Answer(stall=True), True),
])
def test_details_are_named_only_when_the_deadline_ended_them(github, token, monkeypatch,
                                                            details, named):
    # The failing details answer arrives well before the deadline, however busy.
    monkeypatch.setenv("CORVANE_GITHUB_DEADLINE", "6")
    github.on("/repos/o/r/issues/6", the_issue(6, pr=True))
    github.on("/repos/o/r/issues/6/comments", Answer(stall=True))
    github.on("/repos/o/r/pulls/6", details)
    doc = json.loads(c.github_issues(repo="o/r", number=6))
    assert "comments not fetched (time limit of 6 s reached)" in doc["_incomplete"]
    assert ("details not fetched (time limit of 6 s reached)" in doc["_incomplete"]) == named
    assert "merged" not in doc


@pytest.mark.parametrize("call, text", [
    (lambda: c.git_api("o/r", "issues/1"), f"GitHub API error: {DEADLINE}"),
    (lambda: c.github_issues(repo="o/r"), f"GitHub API error: {DEADLINE}"),
    (lambda: c.github_issues(repo="o/r", number=1), f"GitHub API error: {DEADLINE}"),
    (lambda: c.ElementCache().fetch_issue("o/r", 1), f"GitHub API error: {DEADLINE}"),
    # Three requests, one deadline: the second and third are not even sent.
    (lambda: c.github_issues(repo="o/r", query="x"),
     f"GitHub search error: {DEADLINE}\n\nGitHub search error: {DEADLINE}\n\n"
     f"GitHub GraphQL error: {DEADLINE}"),
])
def test_every_call_has_one_deadline(github, token, monkeypatch, call, text):
    monkeypatch.setenv("CORVANE_GITHUB_DEADLINE", "0.5")
    for route in ("/repos/o/r/issues/1", "/repos/o/r/issues", "/search/issues", "POST /graphql"):
        github.on(route, Answer(stall=True))
    assert call() == text
