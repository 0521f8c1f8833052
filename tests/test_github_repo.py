"""detect_git_repo against real repositories, and git_api's URL forms and
truncation against the local GitHub stand-in."""
import json
import os
import pathlib
import subprocess

import pytest

import _corvane as c
from github_standin import Answer


def git(*args, cwd):
    subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True)


def repo_with_origin(tmp_path, url):
    d = tmp_path / "checkout"
    d.mkdir()
    git("init", "-q", cwd=d)
    if url is not None:
        git("remote", "add", "origin", url, cwd=d)
    return d


@pytest.mark.parametrize("url, expected", [
    ("git@github.com:owner/name.git", "owner/name"),
    ("git@github.com:owner/name", "owner/name"),
    ("git@github.com:owner/na.me.git", "owner/na.me"),
    ("https://github.com/owner/name.git", "owner/name"),
    ("https://github.com/owner/name", "owner/name"),
    ("http://github.com/owner/name", "owner/name"),
    ("https://github.com/owner/name/", None),           # trailing slash
    ("https://user@github.com/owner/name.git", None),   # user name before the host
    ("ssh://git@github.com/owner/name.git", None),      # ssh scheme, slash after host
    ("git@gitlab.com:owner/name.git", None),            # another host
    ("https://github.com.evil.example/owner/name", None),
    ("https://github.com/owner/name/extra", None),
    ("git@github.com:owner/name.git.git", "owner/name.git"),
])
def test_detect_git_repo_remote_forms(tmp_path, url, expected):
    assert c.detect_git_repo(str(repo_with_origin(tmp_path, url))) == expected


def test_detect_git_repo_without_remote_or_checkout(tmp_path):
    assert c.detect_git_repo(str(repo_with_origin(tmp_path, None))) is None
    plain = tmp_path / "plain"
    plain.mkdir()
    env_ceiling = os.environ.get("GIT_CEILING_DIRECTORIES")
    os.environ["GIT_CEILING_DIRECTORIES"] = str(tmp_path)
    try:
        assert c.detect_git_repo(str(plain)) is None
    finally:
        if env_ceiling is None:
            del os.environ["GIT_CEILING_DIRECTORIES"]
        else:
            os.environ["GIT_CEILING_DIRECTORIES"] = env_ceiling
    assert c.detect_git_repo(str(tmp_path / "missing")) is None


def test_detect_git_repo_output_is_trimmed_and_child_sees_no_input(tmp_path, monkeypatch):
    # A `git` first on PATH that records what it inherited: its arguments,
    # where its standard input points and every open descriptor.
    bindir = tmp_path / "bin"
    bindir.mkdir()
    report = tmp_path / "report"
    fake = bindir / "git"
    fake.write_text(
        "#!/bin/sh\n"
        f"exec 9>{report}\n"
        "echo \"args $*\" >&9\n"
        "for f in /proc/$$/fd/*; do echo \"fd ${f##*/} $(readlink $f)\" >&9; done\n"
        "printf '  git@github.com:o/r.git\\n\\n'\n")
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bindir}:{os.environ['PATH']}")
    r, w = os.pipe()  # inheritable descriptors of ours must not reach the child
    os.set_inheritable(r, True)
    os.set_inheritable(w, True)
    try:
        assert c.detect_git_repo(str(tmp_path)) == "o/r"
        ours = {os.readlink(f"/proc/self/fd/{r}"), os.readlink(f"/proc/self/fd/{w}")}
    finally:
        os.close(r)
        os.close(w)
    lines = report.read_text().splitlines()
    assert lines[0] == "args remote get-url origin"
    fds = dict(line.split(" ", 2)[1:] for line in lines[1:])
    assert fds["0"] == "/dev/null" and fds["2"] == "/dev/null"
    assert fds["1"].startswith("pipe:")
    assert not ours & set(fds.values())


def test_detect_git_repo_reaps_the_child(tmp_path, monkeypatch):
    bindir = tmp_path / "bin"
    bindir.mkdir()
    fake = bindir / "git"
    fake.write_text("#!/bin/sh\nkill -9 $$\n")
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bindir}:{os.environ['PATH']}")
    for _ in range(5):
        assert c.detect_git_repo(str(tmp_path)) is None
    with pytest.raises(ChildProcessError):
        os.waitpid(-1, os.WNOHANG)  # no child of ours is left unreaped


@pytest.mark.parametrize("path, target", [
    ("/issues?state=closed", "/repos/o/r/issues?state=closed"),
    ("issues/1", "/repos/o/r/issues/1"),
    ("rate_limit", "/rate_limit"),
    ("/search/code?q=x", "/search/code?q=x"),
    ("users/alice", "/users/alice"),
    ("orgs/acme/repos", "/orgs/acme/repos"),
    ("gists/1", "/gists/1"),
    ("repos/x/y/pulls", "/repos/x/y/pulls"),
    ("searching", "/repos/o/r/searching"),
    ("", "/repos/o/r/"),
    ("//issues", "/repos/o/r//issues"),
])
def test_git_api_url_forms(github, path, target):
    github.on(target, {"ok": True})
    assert c.git_api("o/r", path) == '{\n  "ok": true\n}'
    assert [r.target for r in github.requests] == [target]


def test_git_api_indented_sorted_json(github):
    github.on("/repos/o/r/x", {"b": [], "a": {}, "c": [1, {"z": None, "y": "é"}]})
    assert c.git_api("o/r", "x") == (
        '{\n  "a": {},\n  "b": [],\n  "c": [\n    1,\n    {\n      "y": "é",\n'
        '      "z": null\n    }\n  ]\n}')


@pytest.mark.parametrize("truncate_at, kept", [
    (10, '"aaaaaaaaa'),     # the 40-byte answer cut at byte 10
    (4, '"aaa'),
    (0, ""),
])
def test_git_api_truncation(github, truncate_at, kept):
    github.on("/repos/o/r/t", Answer(body='"' + "a" * 38 + '"'))
    assert c.git_api("o/r", "t", truncate_at=truncate_at) == \
        kept + "\n\n... (truncated, refine your query)"


def test_git_api_truncation_lands_on_a_character_boundary(github):
    github.on("/repos/o/r/t", Answer(body='"ééé"'))  # '"' then 2-byte characters
    assert c.git_api("o/r", "t", truncate_at=4) == '"é\n\n... (truncated, refine your query)'
    assert c.git_api("o/r", "t", truncate_at=2) == '"\n\n... (truncated, refine your query)'
    whole = c.git_api("o/r", "t", truncate_at=8)
    assert whole == '"ééé"' and len(whole.encode()) == 8  # exactly the limit: not cut


def test_git_api_invalid_repo_sends_nothing(github):
    assert c.git_api("nope", "issues") == \
        "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'."
    assert github.requests == []


def test_git_api_not_found_names_the_url(github):
    assert c.git_api("o/r", "/missing") == f"Not found: {github.url}/repos/o/r/missing"


@pytest.mark.parametrize("call, exc", [
    (lambda: c.git_api("o/r", "x", 5), TypeError),
    (lambda: c.git_api("o/r", "x", truncate_at=None), TypeError),
    (lambda: c.git_api("o/r", "x", truncate_at=-1), OverflowError),
    (lambda: c.detect_git_repo(pathlib.Path(".")), TypeError),
    (lambda: c.has_git_token(1), TypeError),
])
def test_argument_errors(call, exc):
    with pytest.raises(exc):
        call()


def test_argument_error_texts():
    with pytest.raises(TypeError) as e:
        c.git_api("o/r", "x", 5)
    assert str(e.value) == "git_api() takes 2 positional arguments but 3 were given"
    with pytest.raises(TypeError) as e:
        c.git_api("o/r", "x", truncate_at=None)
    assert str(e.value).startswith("argument 'truncate_at': ")
    with pytest.raises(TypeError) as e:
        c.detect_git_repo(pathlib.Path("."))
    assert str(e.value) == "argument 'cwd': 'PosixPath' object is not an instance of 'str'"


def test_detect_git_repo_directory_with_nul(tmp_path):
    d = repo_with_origin(tmp_path, "git@github.com:o/r.git")
    assert c.detect_git_repo(str(d)) == "o/r"
    assert c.detect_git_repo(str(d) + "\0/elsewhere") is None
