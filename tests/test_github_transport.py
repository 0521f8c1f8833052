"""The HTTP agent and the REST and GraphQL requests, seen through git_api and
github_issues against the local GitHub stand-in: headers, the token rule,
every failure text, redirects, gzip, TLS, the base-URL setting and
connection reuse."""
import json
import os

import pytest

import _corvane as c
from conftest import heap_kib_in_use
from github_standin import Answer, Echo, StandIn, discussions_list, self_signed_tls

TOKEN = "ghp_S3cretT0kenValue"
RATE_TEXT = ("GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN env var for "
             "higher limits.")


@pytest.mark.parametrize("github_token, gh_token, expected", [
    (None, None, False),
    ("a", None, True),
    (None, "b", True),
    ("", "b", False),     # an empty GITHUB_TOKEN does not fall back
    ("a", "", True),
    (None, "", False),
])
def test_token_rule(monkeypatch, github_token, gh_token, expected):
    for name, value in (("GITHUB_TOKEN", github_token), ("GH_TOKEN", gh_token)):
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    assert c.has_git_token() is expected


def test_token_is_read_on_every_call(monkeypatch):
    monkeypatch.delenv("GITHUB_TOKEN", raising=False)
    monkeypatch.delenv("GH_TOKEN", raising=False)
    assert c.has_git_token() is False
    monkeypatch.setenv("GH_TOKEN", "x")
    assert c.has_git_token() is True
    monkeypatch.delenv("GH_TOKEN")
    assert c.has_git_token() is False


def test_rest_headers_in_order_with_and_without_token(github, monkeypatch):
    github.on("/repos/o/r/x", {})
    c.git_api("o/r", "x")
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    c.git_api("o/r", "x")
    monkeypatch.delenv("GITHUB_TOKEN")
    monkeypatch.setenv("GH_TOKEN", "other")
    c.git_api("o/r", "x")
    first, second, third = github.requests
    mine = lambda r: [(k, v) for k, v in r.headers if k in ("Accept", "User-Agent", "Authorization")]
    assert mine(first) == [("Accept", "application/vnd.github+json"), ("User-Agent", "corvane")]
    assert mine(second) == mine(first) + [("Authorization", f"Bearer {TOKEN}")]
    assert mine(third) == mine(first) + [("Authorization", "Bearer other")]
    assert all(r.method == "GET" and r.body == b"" for r in github.requests)
    assert "gzip" in first.header("Accept-Encoding")


ERRORS = [
    (Answer(403, {"message": "API Rate Limit exceeded for 1.2.3.4."}), RATE_TEXT),
    (Answer(403, "You have exceeded a secondary RATE LIMIT"), RATE_TEXT),
    (Answer(403, "Resource not accessible"), "GitHub API forbidden: Resource not accessible"),
    (Answer(403), "GitHub API forbidden: "),
    (Answer(500, "oops"), "GitHub API error (500): oops"),
    (Answer(422, '{"message":"Validation Failed"}'),
     'GitHub API error (422): {"message":"Validation Failed"}'),
    (Answer(200, "<html>not json</html>"),
     "JSON parse error: parse error at line 1, column 1: syntax error while parsing value "
     "- invalid literal; last read: '<'"),
    (Answer(200, ""), "JSON parse error: parse error at line 1, column 1: syntax error while "
     "parsing value - unexpected end of input; expected '[', '{', or a literal"),
]


@pytest.mark.parametrize("answer, text", ERRORS)
def test_gh_get_failure_texts(github, monkeypatch, answer, text):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.on("/repos/o/r/x", answer)
    result = c.git_api("o/r", "x")
    assert result == text
    assert TOKEN not in result


def test_not_found_names_the_url_and_dropped_connection_is_a_transport_error(github):
    github.on("/repos/o/r/gone", Answer(drop=True))
    assert c.git_api("o/r", "nothing") == f"Not found: {github.url}/repos/o/r/nothing"
    text = c.git_api("o/r", "gone")
    assert text.startswith("GitHub API error: ") and "(" not in text[:19]
    assert c.git_api("o/r", "nothing").startswith("Not found: ")  # the agent goes on


def test_too_deep_answer_is_refused_not_crashing(github):
    github.on("/repos/o/r/deep", Answer(200, "[" * 100000 + "]" * 100000))
    assert c.git_api("o/r", "deep") == \
        "JSON parse error: nesting deeper than 128 levels at byte 128"


def test_gzip_body_is_decoded(github):
    github.on("/repos/o/r/z", Answer(body={"zipped": "yes" * 100}, gzip=True))
    assert c.git_api("o/r", "z") == '{\n  "zipped": "' + "yes" * 100 + '"\n}'


def test_redirect_to_another_origin_drops_authorization(github, github_other, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.on("/repos/o/r/moved", Answer(301, headers=[["Location", github_other.url + "/new"]]))
    github_other.on("/new", {"here": 1})
    assert c.git_api("o/r", "moved") == '{\n  "here": 1\n}'
    assert github.requests[0].header("Authorization") == f"Bearer {TOKEN}"
    (hop,) = github_other.requests
    assert hop.header("Authorization") is None
    assert hop.header("User-Agent") == "corvane"


def test_redirect_on_the_same_origin_is_followed_without_authorization(github, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.on("/repos/o/r/a", Answer(307, headers=[["Location", "/repos/o/r/b"]]))
    github.on("/repos/o/r/b", {"b": True})
    assert c.git_api("o/r", "a") == '{\n  "b": true\n}'
    a, b = github.requests
    assert (a.target, b.target) == ("/repos/o/r/a", "/repos/o/r/b")
    assert a.header("Authorization") and b.header("Authorization") is None


@pytest.mark.parametrize("hops, ok", [(5, True), (6, False)])
def test_at_most_five_redirects(github, hops, ok):
    for i in range(hops):
        github.on(f"/repos/o/r/r{i}", Answer(302, headers=[["Location", f"/repos/o/r/r{i + 1}"]]))
    github.on(f"/repos/o/r/r{hops}", {"end": hops})
    text = c.git_api("o/r", "r0")
    if ok:
        assert text == '{\n  "end": 5\n}'
    else:
        assert text.startswith("GitHub API error: too many redirects")
        assert len(github.requests) == 6


def test_unencodable_characters_are_percent_encoded(github):
    github.on("/repos/o/r/a%20b%C3%A9", {"ok": 1})
    assert c.git_api("o/r", "a bé") == '{\n  "ok": 1\n}'


@pytest.mark.parametrize("value", [
    "http://example.com",          # plain http off loopback
    "http://10.0.0.1:8080",
    "ftp://127.0.0.1",
    "file:///etc/passwd",
    "127.0.0.1:8080",
    "http://user:pw@127.0.0.1:1",
    "https://api.github.com/?q=1",
    "http://127.0.0.1.example.com",
])
def test_base_url_setting_refused_before_sending(github, monkeypatch, value):
    monkeypatch.setenv("CORVANE_GITHUB_API_URL", value)
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    text = c.git_api("o/r", "x")
    assert text.startswith("GitHub API error: CORVANE_GITHUB_API_URL must be an https:// URL")
    assert TOKEN not in text and "pw" not in text
    assert c.github_issues(repo="o/r").startswith("GitHub API error: CORVANE_GITHUB_API_URL")
    assert c.github_issues(repo="o/r", query="q", kind="issue").startswith(
        "GitHub search error: CORVANE_GITHUB_API_URL")
    assert c.github_issues(repo="o/r", kind="discussion").startswith(
        "GitHub GraphQL error: CORVANE_GITHUB_API_URL")
    assert github.requests == []


@pytest.mark.parametrize("host", ["localhost", "127.0.0.1", "127.1.2.3"])
def test_loopback_forms_accepted(github, monkeypatch, host):
    port = github.url.rsplit(":", 1)[1]
    monkeypatch.setenv("CORVANE_GITHUB_API_URL", f"http://{host}:{port}/")  # slash dropped
    github.on("/repos/o/r/x", {"ok": 1})
    if host == "127.1.2.3":  # accepted as loopback, though nothing listens there
        assert c.git_api("o/r", "x").startswith("GitHub API error: ")
        assert "CORVANE_GITHUB_API_URL" not in c.git_api("o/r", "x")
    else:
        assert c.git_api("o/r", "x") == '{\n  "ok": 1\n}'
        assert github.requests[-1].target == "/repos/o/r/x"


def test_self_signed_certificate_is_refused(tmp_path, monkeypatch):
    cert, key = self_signed_tls(str(tmp_path))
    server = StandIn(tls_cert=cert, tls_key=key)
    try:
        monkeypatch.setenv("CORVANE_GITHUB_API_URL", server.url)
        monkeypatch.setenv("SSL_CERT_FILE", cert)   # no environment trust applies
        monkeypatch.setenv("CURL_CA_BUNDLE", cert)
        server.on("/repos/o/r/x", {"ok": 1})
        text = c.git_api("o/r", "x")
        assert text.startswith("GitHub API error: ")
        assert "certificate" in text.lower()
        assert server.requests == []
    finally:
        server.close()


def test_no_proxy_from_the_environment(github, monkeypatch):
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                 "all_proxy"):
        monkeypatch.setenv(name, "http://127.0.0.1:9")
    monkeypatch.setenv("NO_PROXY", "")
    github.on("/repos/o/r/x", {"ok": 1})
    assert c.git_api("o/r", "x") == '{\n  "ok": 1\n}'


def test_ten_calls_use_one_connection(github):
    github.on("/repos/o/r/x", {"ok": 1})
    c.git_api("o/r", "x")  # a connection to this stand-in is opened once
    github.reset()
    for _ in range(10):
        assert c.git_api("o/r", "x") == '{\n  "ok": 1\n}'
    assert github.connections == 0
    assert len(github.requests) == 10


def wrong_answers(calls):
    """The answers among `calls` requests that were not this process's own
    (at most five of them, and their count)."""
    me, wrong = os.getpid(), []
    for i in range(calls):
        path = f"who?pid={me}&i={i}"
        text = c.git_api("o/r", path)
        if text != json.dumps({"target": f"/repos/o/r/{path}"}, indent=2):
            wrong.append(text)
    return {"count": len(wrong), "first": wrong[:5]}


def test_a_forked_child_and_its_parent_each_get_their_own_answers(github):
    github.on("/repos/o/r/who", Echo())
    assert "target" in c.git_api("o/r", "who")  # the parent holds a pooled connection
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(r)
            os.write(w, json.dumps(wrong_answers(300)).encode())
        finally:
            os._exit(0)
    os.close(w)
    mine = wrong_answers(300)
    with os.fdopen(r, "rb") as f:
        theirs = json.loads(f.read() or b"null")
    os.waitpid(pid, 0)
    assert (mine, theirs) == ({"count": 0, "first": []}, {"count": 0, "first": []})
    assert len(github.requests) == 601
    assert github.connections == 2  # the parent kept its connection, the child made one


def test_a_forked_child_keeps_files_it_opened_under_the_inherited_socket_numbers(github,
                                                                                 tmp_path):
    github.on("/repos/o/r/who", Echo())
    assert "target" in c.git_api("o/r", "who")
    sockets = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").startswith("socket:"):
                sockets.append(int(fd))
        except FileNotFoundError:  # the listing's own descriptor
            pass
    assert sockets
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            # As a daemon does: its own files where the inherited sockets were.
            with open(tmp_path / "own", "w") as f:
                for fd in sockets:
                    os.dup2(f.fileno(), fd)
            ok = '"target"' in c.git_api("o/r", "who")
            code = 0 if ok and all(os.path.samefile(f"/proc/self/fd/{fd}", tmp_path / "own")
                                   for fd in sockets) else 2
        finally:
            os._exit(code)
    assert os.waitpid(pid, 0)[1] == 0


# --- GraphQL -----------------------------------------------------------

def test_graphql_request_shape(github, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.graphql(discussions_list([]))
    assert c.github_issues(repo="o/r", kind="discussion") == "No open discussions in o/r."
    (req,) = github.requests
    assert (req.method, req.target) == ("POST", "/graphql")
    mine = [(k, v) for k, v in req.headers
            if k in ("Accept", "User-Agent", "Authorization", "Content-Type")]
    assert mine == [("Authorization", f"Bearer {TOKEN}"), ("User-Agent", "corvane"),
                    ("Content-Type", "application/json")]
    assert req.body.startswith(b'{"query":"query(') and b',"variables":{' in req.body
    assert req.json()["variables"] == {"first": 20, "owner": "o", "repo": "r",
                                       "states": ["OPEN"]}


def test_graphql_endpoint_of_an_enterprise_base(github, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    monkeypatch.setenv("CORVANE_GITHUB_API_URL", github.url + "/api/v3")
    github.graphql(discussions_list([]), path="/api/graphql")
    assert c.github_issues(repo="o/r", kind="discussion") == "No open discussions in o/r."
    github.on("/api/v3/repos/o/r/x", {"ok": 1})
    assert c.git_api("o/r", "x") == '{\n  "ok": 1\n}'


GRAPHQL_ERRORS = [
    (Answer(401, {"message": "Bad credentials"}),
     "GitHub token is invalid or expired. Check GITHUB_TOKEN / GH_TOKEN."),
    (Answer(502, "bad gateway"), "GitHub GraphQL error (502): bad gateway"),
    (Answer(200, "nope"), "GraphQL JSON parse error: parse error at line 1, column 2: syntax "
     "error while parsing value - invalid literal; last read: 'no'"),
    (Answer(200, {"data": {"x": 1}, "errors": [{"message": "Field 'x' doesn't exist"}]}),
     "GitHub GraphQL error: Field 'x' doesn't exist"),
    (Answer(200, {"errors": [{"type": "NOT_FOUND"}]}),
     "GitHub GraphQL error: Unknown GraphQL error"),
    (Answer(200, {"errors": [], "other": 1}), "GitHub GraphQL: no 'data' in response"),
    (Answer(200, [1, 2]), "GitHub GraphQL: no 'data' in response"),
    (Answer(drop=True), "GitHub GraphQL error: "),
]


@pytest.mark.parametrize("answer, text", GRAPHQL_ERRORS)
def test_graphql_failure_texts(github, monkeypatch, answer, text):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.graphql(answer)
    result = c.github_issues(repo="o/r", kind="discussion")
    assert result.startswith(text) if answer.drop else result == text
    assert TOKEN not in result


def test_graphql_without_token_sends_nothing(github):
    assert c.github_issues(repo="o/r", kind="discussion") == (
        "GitHub token required for Discussions (GraphQL API). Set GITHUB_TOKEN or GH_TOKEN.")
    assert github.requests == []


def test_graphql_null_data_and_empty_errors(github, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.graphql(Answer(200, {"data": None, "errors": []}))
    assert c.github_issues(repo="o/r", kind="discussion") == "No open discussions in o/r."


def test_requests_leak_nothing(github, github_other, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.on("/repos/o/r/ok", {"a": [1, 2, 3]})
    github.on("/repos/o/r/moved", Answer(302, headers=[["Location", github_other.url + "/x"]]))
    github_other.on("/x", Answer(500, "e"))
    calls = [lambda: c.git_api("o/r", "ok"), lambda: c.git_api("o/r", "missing"),
             lambda: c.git_api("o/r", "moved"), lambda: c.github_issues(repo="o/r")]

    for _ in range(100):
        for call in calls:
            call()
    before = heap_kib_in_use()
    for _ in range(600):
        for call in calls:
            call()
    if os.environ.get("CORVANE_ASAN") != "1":
        assert heap_kib_in_use() - before < 2048


def test_token_with_a_line_break_is_not_sent(github, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN + "\nX-Injected: 1")
    github.on("/repos/o/r/x", {"ok": 1})
    text = c.git_api("o/r", "x")
    assert text == ("GitHub API error: the token in GITHUB_TOKEN / GH_TOKEN holds a control "
                    "character (a line break?) and cannot be sent")
    assert github.requests == []
