"""Bookend paging (first and last pages of a long list, the gap marked),
which only the single-item fetch reaches from Python: the C++ tests in
tests/core/github_test.cc run against stand-ins prepared here."""
import os
import pathlib
import subprocess

import pytest

from github_standin import Answer, Pages

BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD",
                                    pathlib.Path(__file__).resolve().parent.parent / "build"))
CORE_TESTS = BUILD / "core_tests"
TOKEN = "ghp_S3cretT0kenValue"


@pytest.fixture
def prepared(github, github_other):
    for n in (1, 3, 10, 11, 12):
        github.on(f"/pages{n}", Pages(n))
    github.on("/tailfail", Pages(12, fail=(9,)))
    github.on("/headfail", Pages(12, fail=(2,)))
    github.on("/ratelimited", Answer(403, {"message": "API rate limit exceeded for user"}))
    github.on("/object", Answer(body={"not": "a list"},
                                headers=[["Link", '<http://x/?page=9>; rel="last"']]))
    # The first page links onward to another origin, which must not get the token.
    github.on("/foreign", Pages(3, link_base=github_other.url))
    github_other.on("/foreign", Pages(3, link_base=github_other.url))
    return github, github_other


def run_core_tests(name):
    if not CORE_TESTS.exists():
        pytest.skip("core_tests was not built (GoogleTest missing)")
    env = dict(os.environ, CORVANE_TEST_GITHUB_STANDIN="1", GITHUB_TOKEN=TOKEN)
    r = subprocess.run([str(CORE_TESTS), f"--gtest_filter=GithubStandIn.{name}"],
                       env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "[  PASSED  ] 1 test" in r.stdout and "SKIPPED" not in r.stdout, r.stdout


def test_bookend_pages(prepared):
    github, _ = prepared
    run_core_tests("BookendPages")
    targets = [r.target for r in github.requests if r.path == "/pages12"]
    # 5 and 5 of 12 pages: the head follows `next` links, the tail asks by number.
    assert targets[:10] == ["/pages12"] + [f"/pages12?page={p}" for p in (2, 3, 4, 5)] + \
        [f"/pages12?page={p}" for p in range(8, 13)]
    assert all("per_page" not in t for t in targets)
    assert all(r.header("Authorization") == f"Bearer {TOKEN}" for r in github.requests)


def test_failing_tail_page(prepared):
    run_core_tests("FailingTailPageIsSkipped")


def test_failing_head_page(prepared):
    run_core_tests("FailingHeadPageFailsTheCall")


def test_non_array_page(prepared):
    github, _ = prepared
    run_core_tests("NonArrayPageContributesNothing")
    # No `next` link ends the head; the `last` link's pages 6 to 9 are the tail.
    assert [r.target for r in github.requests] == \
        ["/object"] + [f"/object?page={p}" for p in range(6, 10)]


def test_links_to_another_origin_get_no_token(prepared):
    github, other = prepared
    run_core_tests("ForeignLinksAreFollowed")
    (first,) = github.requests
    assert first.header("Authorization") == f"Bearer {TOKEN}"
    assert [r.target for r in other.requests] == ["/foreign?page=2", "/foreign?page=3"]
    assert all(r.header("Authorization") is None for r in other.requests)


def test_six_threads_share_the_agent(prepared):
    github, _ = prepared
    run_core_tests("ConcurrentRequestsFromSixThreads")
    assert len(github.requests) == 6 * 5 * 10
    # Each worker's handle keeps its connection: at most one per thread.
    assert github.connections <= 6
