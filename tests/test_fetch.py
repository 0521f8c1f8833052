"""The single-item fetch against the local GitHub stand-in: an issue, a pull
request and a Discussion fetched end to end through github_issues(number=...)
and ElementCache.fetch_issue, with the requests the stand-in saw and the
elements the cache kept."""
import json

import pytest

import _corvane as c
from github_standin import (Answer, Pages, changed_file, comment, cross_referenced, issue, pull,
                            review, review_comment, timeline_event)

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
    Answer(200, {"errors": [{"message": "Could not resolve"}]}),
    Answer(401, {"message": "Bad credentials"}),
])
def test_number_that_is_neither(github, token, answer):
    github.graphql(answer)
    assert c.github_issues(repo="o/r", number=7) == NEITHER
    assert [r.method for r in github.requests] == ["GET", "POST"]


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
