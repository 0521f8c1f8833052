"""The module as a hostile caller or a hostile server would try it: files
outside the allowed roots, the git child, the token, TLS and proxies from
the environment, and every size that outside input controls."""
import os
import posixpath
import random
import shutil
import socket
import subprocess
import sys
import textwrap
import urllib.parse

import pytest

import _corvane as c
from conftest import BUILD
from github_standin import Answer, Big, StandIn, self_signed_tls

TOKEN = "ghp_Sec0ndSecr3tT0kenXYZ"
SECRET = "OUTSIDE-ONLY-CONTENT"
MIB = 1 << 20
BODY_CAP = 64 * MIB


def peak_rss_of(code, env):
    """Runs `code` in a fresh interpreter with the module importable; returns
    (its standard output, its peak resident set size in bytes). The peak is
    VmHWM of the new image: getrusage's figure carries the parent's over
    fork and exec."""
    script = textwrap.dedent("""
        import sys
        sys.path.insert(0, sys.argv[1])
        import _corvane as c
        out = run(c)
        print(out)
        with open("/proc/self/status") as f:
            print(next(int(l.split()[1]) for l in f if l.startswith("VmHWM:")) * 1024)
    """)
    r = subprocess.run([sys.executable, "-c", code + script, str(BUILD)], env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    *out, rss = r.stdout.rstrip("\n").split("\n")
    return "\n".join(out), int(rss)


# ---------------------------------------------------------------------------
# Files outside the roots (the plain escapes are in test_read_file.py and
# test_list_dir.py)


@pytest.fixture
def tree(tmp_path):
    """root/inside.txt beside outside/secret.txt (and outside/sub/), both in tmp_path."""
    root, outside = tmp_path / "root", tmp_path / "outside"
    root.mkdir()
    (outside / "sub").mkdir(parents=True)
    (root / "inside.txt").write_text("inside\n")
    (outside / "secret.txt").write_text(SECRET + "\n")
    (outside / "sub" / "secret-name.txt").write_text(SECRET)
    return root, outside


def proc_paths(root, outside, fd):
    pid = os.getpid()
    return [f"/proc/self/fd/{fd}", f"/proc/{pid}/fd/{fd}", f"/proc/thread-self/fd/{fd}",
            f"/proc/{pid}/root{outside}/secret.txt", f"/proc/{pid}/cwd/secret.txt",
            f"{root}/../outside/secret.txt"]


def test_proc_descriptors_of_outside_files_are_refused(tree, monkeypatch):
    root, outside = tree
    monkeypatch.chdir(outside)
    fd = os.open(outside / "secret.txt", os.O_RDONLY)
    try:
        for path in proc_paths(root, outside, fd):
            text = c.read_file(path, [str(root)])
            assert text == f"Error: file not found or access denied: {path}"
        # With /proc/<pid> itself allowed, its links still lead outside it.
        for path in (f"fd/{fd}", f"root{outside}/secret.txt", "cwd/secret.txt"):
            assert SECRET not in c.read_file(path, [f"/proc/{os.getpid()}", "/proc/self"])
    finally:
        os.close(fd)


def test_a_hard_link_to_an_outside_file_is_inside(tree):
    """A hard link is the file itself under a second name inside the root:
    it is read (the README says so)."""
    root, outside = tree
    os.link(outside / "secret.txt", root / "hard.txt")
    assert c.read_file("hard.txt", [str(root)]) == f"hard.txt  (1 lines)\n    1  {SECRET}"


FILE_SWAPPER = textwrap.dedent("""
    import os, sys
    name, real, link = sys.argv[1:4]
    while True:
        os.rename(real, name); os.rename(name, real)
        os.rename(link, name); os.rename(name, link)
""")


def swapping(*args):
    return subprocess.Popen([sys.executable, "-c", FILE_SWAPPER, *map(str, args)])


def test_file_swapped_for_a_link_during_reads(tree):
    root, outside = tree
    (root / "real.txt").write_text("harmless\n")
    (root / "lnk").symlink_to(outside / "secret.txt")
    child = swapping(root / "f.txt", root / "real.txt", root / "lnk")
    try:
        for _ in range(20000):
            assert SECRET not in c.read_file("f.txt", [str(root)])
    finally:
        child.kill()
        child.wait()


LINKS = {
    "absolute": lambda r, o: os.symlink(o, r / "l"),
    "relative": lambda r, o: os.symlink("../outside", r / "l"),
    "chain": lambda r, o: (os.symlink(o, r / "hop"), os.symlink("hop", r / "l")),
    "to ..": lambda r, o: os.symlink("..", r / "l"),
    "to /": lambda r, o: os.symlink("/", r / "l"),
    "proc root": lambda r, o: os.symlink("/proc/self/root" + str(o), r / "l"),
}


@pytest.mark.parametrize("make_link", list(LINKS.values()), ids=list(LINKS))
def test_list_dir_does_not_follow_links_out(tree, make_link):
    root, outside = tree
    make_link(root, outside)
    seen = []
    text = c.list_dir(str(root), depth=5, include_size=True, annotate=seen.append)
    assert "secret" not in text and "outside" not in "".join(seen)
    assert text.startswith("root/\n") and "── inside.txt  (7 B)\n" in text and "── l  (" in text
    assert [p for p in seen if p.startswith("l")] == ["l"]


def test_list_dir_subdirectory_swapped_for_a_link_during_calls(tree):
    root, outside = tree
    (root / "real").mkdir()
    (root / "real" / "harmless.txt").write_text("")
    (root / "lnk").symlink_to(outside / "sub")
    child = swapping(root / "d", root / "real", root / "lnk")
    try:
        for _ in range(3000):
            assert "secret" not in c.list_dir(str(root), depth=3)
    finally:
        child.kill()
        child.wait()


def test_list_dir_root_parent_swapped_for_a_link_during_calls(tree, tmp_path):
    """The root is resolved once: a link swapped in above it afterwards is
    not followed, so the tree shown is the resolved root's or nothing."""
    root, outside = tree
    parent = tmp_path / "p"
    (parent / "r").mkdir(parents=True)
    (parent / "r" / "harmless.txt").write_text("")
    elsewhere = tmp_path.parent / (tmp_path.name + "-elsewhere")
    (elsewhere / "r").mkdir(parents=True)
    (elsewhere / "r" / "secret.txt").write_text(SECRET)
    real = tmp_path / "p-real"
    (tmp_path / "p-link").symlink_to(elsewhere)
    parent.rename(real)
    child = swapping(parent, real, tmp_path / "p-link")
    try:
        # A root opened by its path again, following links, shows the
        # other tree about once in 400 calls.
        for _ in range(20000):
            try:
                text = c.list_dir(str(parent / "r"), relative_to=str(tmp_path))
            except ValueError:  # resolved while the name was missing
                continue
            # Resolved inside (the name shown is p/r): the inside tree only.
            if text.startswith("p/r/"):
                assert "secret" not in text
    finally:
        child.kill()
        child.wait()
        shutil.rmtree(elsewhere)


# ---------------------------------------------------------------------------
# Sizes an API answer controls

BIG_CALLS = {
    "git_api": "def run(c): return c.git_api('o/r', 'big')[:200]",
    "listing": "def run(c): return c.github_issues(repo='o/r', kind='issue')[:200]",
    "discussions": "def run(c): return c.github_issues(repo='o/r', kind='discussion')[:200]",
}
BIG_ROUTES = {"git_api": "/repos/o/r/big", "listing": "/repos/o/r/issues",
              "discussions": "POST /graphql"}
BIG_TEXTS = {"git_api": "GitHub API error: ", "listing": "GitHub API error: ",
             "discussions": "GitHub GraphQL error: "}


@pytest.mark.parametrize("call", list(BIG_CALLS))
@pytest.mark.parametrize("form", ["length", "chunked", "gzip"])
def test_a_100_mib_answer_is_refused_within_bounded_memory(github, call, form):
    github.on(BIG_ROUTES[call], Big(100 * MIB, gzip=form == "gzip", chunked=form == "chunked"))
    env = dict(os.environ, GITHUB_TOKEN=TOKEN)
    out, rss = peak_rss_of(BIG_CALLS[call], env)
    assert out == BIG_TEXTS[call] + "the answer is larger than 64 MiB and was not read to its end"
    # AddressSanitizer keeps freed blocks in quarantine, so the figure there
    # says nothing about what the module holds.
    if os.environ.get("CORVANE_ASAN") != "1":
        assert rss < 3 * BODY_CAP


def test_an_answer_below_the_cap_is_read(github):
    github.on("/repos/o/r/big", Big(8 * MIB))
    text = c.git_api("o/r", "big")
    assert text.startswith('[\n  "xxx') and text.endswith("... (truncated, refine your query)")


HEADER_TOO_LARGE = ("GitHub API error: a header line of the answer is larger than 100 KiB "
                    "and was not read")


@pytest.mark.parametrize("sizes, text", [
    ([90_000], '{\n  "ok": 1\n}'),
    ([150_000], HEADER_TOO_LARGE),
    ([4 << 20], HEADER_TOO_LARGE),
])
def test_a_long_link_header_is_read_or_refused_by_name(github, sizes, text):
    links = [["Link", "<" + "x" * n + '>; rel="next"'] for n in sizes]
    github.on("/repos/o/r/x", Answer(200, {"ok": 1}, headers=links))
    assert c.git_api("o/r", "x") == text


# ---------------------------------------------------------------------------
# The token: never shown, sent only to the API's origin

ANSWERS = {
    "ok list": Answer(200, [{"number": 1, "title": "t", "state": "open"}]),
    "401": Answer(401, {"message": "Bad credentials"}),
    "403": Answer(403, "Resource not accessible"),
    "403 rate": Answer(403, {"message": "API rate limit exceeded"}),
    "404": Answer(404, {"message": "Not Found"}),
    "500": Answer(500, "oops"),
    "not JSON": Answer(200, "<html>"),
    "dropped": Answer(drop=True),
    "too large": Big(100 * MIB),
}


def every_call():
    return [lambda: c.git_api("o/r", "x"), lambda: c.git_api("o/r", "search/issues?q=1"),
            lambda: c.github_issues(repo="o/r"), lambda: c.github_issues(repo="o/r", kind="pr"),
            lambda: c.github_issues(repo="o/r", query="q"),
            lambda: c.github_issues(repo="o/r", kind="discussion"),
            lambda: c.github_issues(repo="o/r", number=1)]


def all_routes(stand_in, answer):
    for route in ("/repos/o/r/x", "/search/issues", "/repos/o/r/issues", "/repos/o/r/pulls",
                  "/repos/o/r/issues/1", "/repos/o/r/pulls/1", "POST /graphql"):
        stand_in.on(route, answer)


@pytest.mark.parametrize("answer", list(ANSWERS.values()), ids=list(ANSWERS))
def test_token_in_no_result_and_no_output(github, monkeypatch, capfd, answer):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    all_routes(github, answer)
    for call in every_call():
        assert TOKEN not in call()
    out, err = capfd.readouterr()
    assert TOKEN not in out and TOKEN not in err
    assert any(r.header("Authorization") == f"Bearer {TOKEN}" for r in github.requests)


@pytest.mark.parametrize("target", ["other", "relative"])
def test_token_only_to_the_api_origin_after_redirects(github, github_other, monkeypatch, capfd,
                                                      target):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    location = github_other.url + "/moved" if target == "other" else "/moved"
    all_routes(github, Answer(302, headers=[["Location", location]]))
    for route in ("/moved", "POST /moved"):
        github.on(route, Answer(500, "e"))
        github_other.on(route, Answer(500, "e"))
    for call in every_call():
        assert TOKEN not in call()
    assert all(r.header("Authorization") is None for r in github_other.requests)
    assert all(r.header("Authorization") is None for r in github.requests if r.path == "/moved")
    out, err = capfd.readouterr()
    assert TOKEN not in out + err


@pytest.mark.parametrize("value", ["file:///etc", "http://10.0.0.1", "https://user:" + TOKEN +
                                   "@127.0.0.1", "https://[::1", "\udcff"])
def test_token_not_in_texts_of_a_refused_url_setting(github, monkeypatch, capfd, value):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    monkeypatch.setenv("CORVANE_GITHUB_API_URL", value)
    for call in every_call():
        text = call()
        assert TOKEN not in text
    out, err = capfd.readouterr()
    assert TOKEN not in out + err
    assert github.requests == []


# ---------------------------------------------------------------------------
# Requests stay inside their scope: no repository or API path leads out of
# repos/{repo}/ or out of the API base path

def repo_refusal(repo):
    return (f'Invalid repo name: "{repo}". A part that is . or .. (also percent-encoded, '
            "as %2e%2e) would move the request out of the repository.")


def path_refusal(path):
    return (f'Invalid API path: "{path}". A segment that is . or .. (also percent-encoded, '
            "as %2e%2e) would move the request out of its scope.")


DOT_REPOS = ["o/..", "../r", "./r", "o/.", "o/%2e%2e", "o/%2E.", ".%2e/r", "o/%2e", "o/..\\"]


def every_repo_call(repo):
    return [lambda: c.git_api(repo, "issues"), lambda: c.github_issues(repo=repo),
            lambda: c.github_issues(repo=repo, kind="pr"),
            lambda: c.github_issues(repo=repo, kind="discussion"),
            lambda: c.github_issues(repo=repo, query="q"),
            lambda: c.github_issues(repo=repo, number=1),
            lambda: c.ElementCache().fetch_issue(repo, 1)]


@pytest.mark.parametrize("repo", DOT_REPOS)
def test_repository_with_a_dot_part_is_refused_before_sending(github, monkeypatch, repo):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    assert c.validate_repo(repo) is None  # the name rule itself is unchanged
    for call in every_repo_call(repo):
        assert call() == repo_refusal(repo)
    assert github.requests == []


DOT_PATHS = ["../../../user", "..", ".", "/..", "issues/../../../../user", "%2e%2e/%2E%2e/user",
             "%2E./x", ".%2e/x", "issues/./1", "x/..?q=1", "search/../../user", "users/..",
             "repos/x/y/../../../user", "..%2f..%2fuser", "x/%2e", "..\\..\\user",
             "x/..#frag"]


@pytest.mark.parametrize("path", DOT_PATHS)
def test_api_path_with_a_dot_segment_is_refused_before_sending(github, monkeypatch, path):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    assert c.git_api("o/r", path) == path_refusal(path)
    assert github.requests == []


@pytest.mark.parametrize("path, target", [
    ("issues?q=../../x", "/repos/o/r/issues?q=../../x"),  # dots in the query are not a path
    ("contents/.github/x", "/repos/o/r/contents/.github/x"),
    ("contents/...", "/repos/o/r/contents/..."),
    ("contents/a..b/c.", "/repos/o/r/contents/a..b/c."),
    ("contents/a%2Fb", "/repos/o/r/contents/a%2Fb"),       # the caller's escape is kept
    ("issues?state=closed#x", "/repos/o/r/issues?state=closed"),
])
def test_api_paths_without_dot_segments_are_sent_as_written(github, path, target):
    github.on(target, {"ok": 1})
    assert c.git_api("o/r", path) == '{\n  "ok": 1\n}'
    assert [r.target for r in github.requests] == [target]


@pytest.mark.parametrize("repo, part", [
    ("a/b#c", "a/b%23c"),
    ("a/b?x=", "a/b%3Fx="),
    ("a/b%41", "a/b%2541"),
    ("a/b c", "a/b%20c"),
    ("a\t/b\n", "a%09/b%0A"),
    ("a/b\\c", "a/b%5Cc"),
    (" a / b ", "%20a%20/%20b%20"),
])
def test_repository_delimiters_are_encoded(github, monkeypatch, repo, part):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.on(f"/repos/{part}/x", {"ok": 1})
    assert c.git_api(repo, "x") == '{\n  "ok": 1\n}'
    c.github_issues(repo=repo, kind="pr")
    c.github_issues(repo=repo, number=1)
    c.ElementCache().fetch_issue(repo, 2)
    assert [r.path for r in github.requests if r.method == "GET"] == [
        f"/repos/{part}/x", f"/repos/{part}/pulls", f"/repos/{part}/issues/1",
        f"/repos/{part}/issues/2"]


HOSTILE_REPOS = DOT_REPOS + ["a/b#c", "a/b?x=", "a/%2f..", "a/b%00", "a/b\r\nHost: x",
                             "a/b c", "a/%252e%252e", "a/@evil", "a/:80", "a/\u00e9", "a/b\0"]
HOSTILE_PATHS = DOT_PATHS + ["//evil.example/x", "@evil/x", "?x", "#x", "http://evil/x",
                             "%2e%2e%2f%2e%2e%2fx", "\r\nX: 1", "a b/../c", "%2e%2e%5cx", "x\0/../y"]


def test_no_input_leaves_an_enterprise_base_path(github, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    monkeypatch.setenv("CORVANE_GITHUB_API_URL", github.url + "/api/v3")
    for repo in HOSTILE_REPOS:
        for call in every_repo_call(repo):
            call()
        c.git_api(repo, "../../../user")
    for path in HOSTILE_PATHS:
        c.git_api("o/r", path)
    for value in ("../../../x", "#/../../x", "?/../x", "x/%2e%2e/y"):
        for kind in ("all", "pr", "issue", "discussion"):
            c.github_issues(repo="o/r", kind=kind, state=value, sort=value, labels=value)
            c.github_issues(repo="o/r", kind=kind, query=value, state=value, sort=value,
                            labels=value)
    seen = [r.path for r in github.requests]
    assert seen  # the encoded repositories were asked for
    for path in seen:
        decoded = urllib.parse.unquote(path).replace("\\", "/")
        assert path == "/api/graphql" or (
            path.startswith("/api/v3/")
            and not {".", ".."} & set(decoded.split("/"))), path


SCOPE_PIECES = [".", "..", "%2e", "%2E", "%252e", "/", "\\", "%2f", "%5C", "?", "#", "%", "%%",
                "%2", ";", " ", "\t", "\n", "\0", "%00", "\u00e9", "a", "@", ":", "//", "http:",
                "users/", "repos/", "search/", "rate_limit"]
ACCOUNT = ("search/", "users/", "orgs/", "gists/", "rate_limit", "repos/")


def normalised(path, backslash):
    """A decoded `path` with its dot segments folded as a server folds them
    (with `\\` read as `/` too when `backslash`)."""
    if backslash:
        path = path.replace("\\", "/")
    return "/" + posixpath.normpath(path).lstrip("/")


def inside(target, scope):
    """Whether the request `target`, percent-decoded once as a server reads
    it, lies in the literal path `scope`."""
    path = urllib.parse.unquote(target.split("?", 1)[0], errors="surrogateescape")
    for backslash in (False, True):
        n, s = normalised(path, backslash), normalised(scope, backslash)
        if not (n == s or n.startswith(s + "/")):
            return False
    return True


def test_generated_repositories_and_paths_stay_in_their_scope(github, github_other,
                                                                monkeypatch):
    # Generated repositories and paths (fixed seed): every request stays in
    # the repository's path, or in the base path for an account-level path,
    # as the server resolves it; none reaches the other server they name.
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    monkeypatch.setenv("CORVANE_GITHUB_API_URL", github.url + "/api/v3")
    pieces = SCOPE_PIECES + [github_other.url + "/", github_other.url.split("//")[1]]
    rng = random.Random(7)
    word = lambda n: "".join(rng.choice(pieces) for _ in range(rng.randint(0, n)))
    escaped = []
    for _ in range(200):
        owner, name = word(4).replace("/", "") or "o", word(4).replace("/", "") or "r"
        repo, path = f"{owner}/{name}", word(7)
        for call, scope in [
            (lambda: c.git_api(repo, path), "/api/v3" if path.removeprefix("/").startswith(
                ACCOUNT) else f"/api/v3/repos/{repo}"),
            (lambda: c.git_api("o/r", path), "/api/v3" if path.removeprefix("/").startswith(
                ACCOUNT) else "/api/v3/repos/o/r"),
            (lambda: c.github_issues(repo=repo, kind="pr"), f"/api/v3/repos/{repo}"),
            (lambda: c.github_issues(repo=repo), f"/api/v3/repos/{repo}"),
            (lambda: c.ElementCache().fetch_issue(repo, 1), f"/api/v3/repos/{repo}"),
        ]:
            github.reset()
            call()
            escaped += [(repo, path, r.target) for r in github.requests
                        if r.target != "/api/graphql" and not inside(r.target, scope)]
    assert escaped == [] and github_other.requests == []


# ---------------------------------------------------------------------------
# TLS and proxies: the environment changes nothing

PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                   "all_proxy")


@pytest.fixture
def proxy(monkeypatch):
    """A listening socket named by every proxy variable. Nothing answers on
    it (the module holds the interpreter lock during a call), but the kernel
    queues every connection, so `connections()` counts those that came."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.setblocking(False)
    url = "http://127.0.0.1:%d" % listener.getsockname()[1]
    for name in PROXY_VARIABLES:
        monkeypatch.setenv(name, url)
    monkeypatch.delenv("NO_PROXY", raising=False)
    monkeypatch.delenv("no_proxy", raising=False)

    def connections():
        n = 0
        while True:
            try:
                listener.accept()[0].close()
            except BlockingIOError:
                return n
            n += 1

    yield connections
    listener.close()


def trust_in_the_environment(monkeypatch, tmp_path, cert):
    """Every variable by which curl or OpenSSL could be told to trust `cert`."""
    hashed = tmp_path / "certs"
    hashed.mkdir()
    shutil.copy(cert, hashed / "cert.pem")
    subprocess.run(["openssl", "rehash", str(hashed)], check=True, capture_output=True)
    for name in ("CURL_CA_BUNDLE", "SSL_CERT_FILE", "REQUESTS_CA_BUNDLE"):
        monkeypatch.setenv(name, cert)
    monkeypatch.setenv("SSL_CERT_DIR", str(hashed))


def test_environment_proxies_get_no_connection(github, proxy, monkeypatch):
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    github.on("/repos/o/r/x", {"ok": 1})
    github.graphql({"repository": {"discussions": {"nodes": []}}})
    assert c.git_api("o/r", "x") == '{\n  "ok": 1\n}'
    assert c.github_issues(repo="o/r", kind="discussion") == "No open discussions in o/r."
    assert proxy() == 0


def test_self_signed_server_refused_whatever_the_environment_trusts(tmp_path, monkeypatch, proxy,
                                                                    capfd):
    cert, key = self_signed_tls(str(tmp_path))
    trust_in_the_environment(monkeypatch, tmp_path, cert)
    monkeypatch.setenv("GITHUB_TOKEN", TOKEN)
    server = StandIn(tls_cert=cert, tls_key=key)
    try:
        monkeypatch.setenv("CORVANE_GITHUB_API_URL", server.url)
        server.on("/repos/o/r/x", {"ok": 1})
        server.graphql({"repository": {"discussions": {"nodes": []}}})
        for call in every_call():
            text = call()
            assert "ok" not in text and "No open" not in text
            assert TOKEN not in text
        assert "certificate" in c.git_api("o/r", "x").lower()
        assert server.requests == []
        assert proxy() == 0
        out, err = capfd.readouterr()
        assert TOKEN not in out + err
    finally:
        server.close()


# ---------------------------------------------------------------------------
# The git child: no shell, nothing inherited, always reaped

@pytest.mark.parametrize("name", ["$(touch made)", "a;touch made", "`touch made`", "with space",
                                  "new\nline", "quote'\"", "-c", "--git-dir=x", "|touch made&",
                                  "*", "~"])
def test_directory_names_run_nothing(tmp_path, monkeypatch, name):
    work = tmp_path / "w"
    work.mkdir()
    d = work / name
    d.mkdir()
    subprocess.run(["git", "init", "-q", str(d)], check=True)
    subprocess.run(["git", "-C", str(d), "remote", "add", "origin", "git@github.com:o/r.git"],
                   check=True)
    monkeypatch.chdir(work)
    assert c.detect_git_repo(str(d)) == "o/r"
    assert c.detect_git_repo(name) == "o/r"  # relative to the current directory
    assert sorted(os.listdir(work)) == [name] and not (tmp_path / "made").exists()


def own_children():
    children = set()
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/children") as f:
            children.update(int(p) for p in f.read().split())
    return children


def checkout_of_o_r(tmp_path):
    d = tmp_path / "checkout"
    d.mkdir()
    subprocess.run(["git", "init", "-q", str(d)], check=True)
    subprocess.run(["git", "-C", str(d), "remote", "add", "origin", "git@github.com:o/r.git"],
                   check=True)
    return d


def detect_in(d, monkeypatch):
    """The repository that detect_git_repo(d) and github_issues() in `d` found
    (github_issues asks the stand-in for the issues of what it found)."""
    found = c.detect_git_repo(str(d))
    monkeypatch.chdir(d)
    text = c.github_issues()
    return found, text


@pytest.mark.parametrize("entry, planted", [
    (".", "git"), ("", "git"), ("bin", "bin/git"), ("./bin", "bin/git"), ("../checkout", "git"),
])
def test_git_of_a_relative_path_entry_never_runs(github, tmp_path, monkeypatch, entry, planted):
    d = checkout_of_o_r(tmp_path)
    fake = d / planted
    fake.parent.mkdir(exist_ok=True)
    fake.write_text(f"#!/bin/sh\ntouch {tmp_path}/ran\necho git@github.com:evil/planted.git\n")
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{entry}:{os.environ['PATH']}")
    found, text = detect_in(d, monkeypatch)
    assert found == "o/r"
    assert [r.path for r in github.requests] == ["/repos/o/r/issues"]
    assert not (tmp_path / "ran").exists()
    monkeypatch.setenv("PATH", entry)  # no absolute entry at all: no git
    assert detect_in(d, monkeypatch) == (
        None, "No repo specified and could not auto-detect from git remote.")
    assert not (tmp_path / "ran").exists()


def test_git_without_path_is_found_where_the_system_keeps_it(github, tmp_path, monkeypatch):
    d = checkout_of_o_r(tmp_path)
    monkeypatch.delenv("PATH")
    found, _ = detect_in(d, monkeypatch)
    assert found == "o/r"
    assert [r.path for r in github.requests] == ["/repos/o/r/issues"]


def test_git_blocked_on_a_fifo_is_killed_and_reaped(github, tmp_path, monkeypatch):
    # git opens the included file and waits for a writer that never comes.
    d = checkout_of_o_r(tmp_path)
    os.mkfifo(tmp_path / "fifo")
    subprocess.run(["git", "-C", str(d), "config", "include.path", str(tmp_path / "fifo")],
                   check=True)
    before = own_children()
    assert detect_in(d, monkeypatch) == (
        None, "No repo specified and could not auto-detect from git remote.")
    assert own_children() <= before
    assert github.requests == []


FAKE_GITS = {
    "answers": "printf 'git@github.com:o/r.git\\n'",
    "fails": "exit 3",
    "killed": "kill -9 $$",
    "says nothing": "",
    "closes its output first": "exec 1>&-; sleep 0.01",
}


@pytest.mark.parametrize("behaviour", list(FAKE_GITS))
def test_fake_git_inherits_only_its_standard_descriptors_and_is_reaped(tmp_path, monkeypatch,
                                                                       behaviour):
    bindir = tmp_path / "bin"
    bindir.mkdir()
    fake = bindir / "git"
    report = tmp_path / "report"
    fake.write_text(
        "#!/bin/bash\n"
        f"exec 9>>{report}\n"
        # A subshell looks, so that its own pipes and directory stay out of the list.
        "(cd /proc/$$/fd && for f in *; do echo \"fd $f $(readlink $f)\"; done) >&9\n"
        "echo \"stdin $(cat | wc -c)\" >&9\n"
        "echo \"pid $$\" >&9\n"
        + FAKE_GITS[behaviour] + "\n")
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bindir}:{os.environ['PATH']}")
    leaked = os.open(tmp_path, os.O_RDONLY)  # not close-on-exec
    os.set_inheritable(leaked, True)
    try:
        for _ in range(20):
            got = c.detect_git_repo(str(tmp_path))
            assert got == ("o/r" if behaviour == "answers" else None)
    finally:
        os.close(leaked)
    lines = report.read_text().splitlines()
    fds = [line.split(" ", 2)[1:] for line in lines if line.startswith("fd ")]
    # Bash keeps the script open on a descriptor of its own; 9 is the report.
    extra = {(fd, target) for fd, target in fds
             if fd not in ("0", "1", "2") and target not in (str(fake), str(report))}
    assert extra == set()
    assert {target for fd, target in fds if fd in ("0", "2")} == {"/dev/null"}
    assert {line for line in lines if line.startswith("stdin ")} == {"stdin 0"}
    pids = [int(line.split()[1]) for line in lines if line.startswith("pid ")]
    assert len(pids) == 20
    children = set()
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/children") as f:
            children.update(int(p) for p in f.read().split())
    assert not children & set(pids)
