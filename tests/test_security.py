"""The module as a hostile caller or a hostile server would try it: files
outside the allowed roots, the git child, the token, TLS and proxies from
the environment, and every size that outside input controls."""
import os
import subprocess
import sys
import textwrap

import pytest

import _corvane as c
from conftest import BUILD
from github_standin import Answer, Big

TOKEN = "ghp_Sec0ndSecr3tT0kenXYZ"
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
    assert rss < 3 * BODY_CAP


def test_an_answer_below_the_cap_is_read(github):
    github.on("/repos/o/r/big", Big(8 * MIB))
    text = c.git_api("o/r", "big")
    assert text.startswith('[\n  "xxx') and text.endswith("... (truncated, refine your query)")
