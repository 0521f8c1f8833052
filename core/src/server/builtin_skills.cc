/*
 * Holds the skill documents as compile-time string constants and hands them out through one
 * read-only span. Each document is a raw string literal, so the characters between its delimiters
 * are the document itself, front matter first and Markdown body after it. A constant table pairs
 * each text with the key it is looked up by, and the accessor at the end returns a view of that
 * table. Nothing is built, parsed or copied at run time, so no call has to come first and the
 * views stay valid for the life of the process.
 */
#include "server/builtin_skills.h"

#include <array>

namespace corvane::server::skills {
namespace {

// The `md` delimiter lets the body hold quotes, parentheses and backslashes such as
// `\bparse_config\b` as they are; only a closing parenthesis followed by `md` and a quote ends the
// literal. The opening `---` stands right behind the parenthesis because a line break there would
// become the first byte of the text and push the front matter off the first line. The closing
// delimiter on its own line gives the document its final LF. Defaults quoted in the prose, such as
// 200 for `max_results`, are plain text here, so they must be edited by hand when the tool
// changes.
constexpr std::string_view GREP = R"md(---
name: grep
description: "Search code using regex patterns across the configured source roots, with file-glob scoping and result caps. TRIGGER when the user wants to find a symbol or string across files (function/class/variable name, error message, log line), locate call sites textually, hunt for patterns by file type, or sweep a codebase for occurrences of a name. ALSO TRIGGER when grep would be the natural shell tool — surfacing it here keeps the agent inside the framework's source sandbox. SKIP when the codebase has a knowledge graph and the question is structural (\"where is X defined?\", \"what calls Y?\") — graph queries are exact, grep is fuzzy. SKIP for single-file reads (use read_source) and directory layout questions (use list_source)."
applies_to:
  corvane: ">=0.3.35"
references_tools:
  - grep
references_arguments:
  - grep.pattern
  - grep.glob
  - grep.max_results
auto_inject_hint: true
---

# `grep` methodology

## Overview

`grep` runs one regular expression over every file under the source roots, in parallel, honouring `.gitignore` and skipping vendored and build directories. Use it to find where a text occurs, then read around the hit with `read_source`.

## Quick Reference

| Task | Approach |
|---|---|
| Find a name | `pattern="\bparse_config\b"` |
| One language only | `glob="*.py"` |
| Leave out tests | `glob="!tests/**"` |
| Fewer lines back | `max_results=50` |

## Choosing a good pattern

Patterns are RE2 syntax: no look-around, no back-references. `\d`, `\w` and `\s` match Unicode, but `\b` is an ASCII word boundary, so next to non-ASCII letters anchor with spaces or punctuation instead. Escape `.`, `(`, `[` and `{` when you mean them literally. Prefer a distinctive literal over a broad class.

## Scoping with `glob`

`glob` filters files by name (`*.rs`) or path (`src/**/*.ts`). A glob starting with `!` excludes instead (`!*.min.js`). Scope early: a narrow glob is faster and its results are easier to read.

## Reading results

The first line counts the matches; each hit follows as `path:line: matched-line`, the path relative to its source root. `max_results` (default 200) caps the lines returned; a cut-off result says so, and a narrower pattern or glob beats a larger cap. Open a hit with `read_source` using `file_path`, `start_line` and `end_line` a few lines around it.

## Common Pitfalls

❌ Searching for a common word (`data`, `get`) over the whole tree.

✅ Anchor on a distinctive token and add a `glob`.

❌ Assuming `\b` works around accented or CJK identifiers.

✅ Use explicit delimiters such as `[^\w]` there.

## When `grep` is the wrong tool

- **Structural questions** (definition, callers) — use `cypher_query` where the server has a graph.
- **Where is the directory for X** — use `list_source`.
- **Contents of one known file** — use `read_source`.

## Size limits

Output stops at `max_results` lines. Very long matched lines are returned whole, so prefer patterns that hit short lines.
)md";

// Two layers of quoting meet in the description. The raw literal passes `\"` on unchanged, and the
// YAML reader of the front matter then turns it into a plain quote; a bare quote inside the
// description would end the YAML scalar early and break the header. The slicing example counts
// both ends: `start_line=120, end_line=180` describes 61 lines, not 60. The view is built from a
// character pointer, so its length is counted up to the first NUL, and a NUL byte in the body
// would silently cut the document short.
constexpr std::string_view READ_SOURCE = R"md(---
name: read_source
description: "Read source files from the configured source roots, with optional line slicing and in-file regex filtering. TRIGGER when the user wants the actual contents of a file at a known path, to slice into a specific line window after `grep` has pointed somewhere, to extract a function or section, or to filter to lines matching a pattern within a file. The framework enforces path-traversal protection — `..`, absolute paths, and symlinks that escape the configured roots all reject. ALSO TRIGGER when the user names a file (\"show me src/lib.rs\", \"open the manifest YAML\", \"what's in that test file\") rather than asking the agent to discover it. SKIP for locating which file holds something (use grep), seeing directory layout (use list_source), or reading binary artefacts and large logs (the tool is for source code, not raw artefacts)."
applies_to:
  corvane: ">=0.3.35"
references_tools:
  - read_source
references_arguments:
  - read_source.file_path
  - read_source.start_line
  - read_source.end_line
  - read_source.grep
  - read_source.grep_context
  - read_source.max_chars
auto_inject_hint: true
---

# `read_source` methodology

## Overview

`read_source` returns one file with line numbers, or a window of it, or only the lines that match a pattern. It is the step after `grep` or `list_source` has named the file.

## Quick Reference

| Task | Approach |
|---|---|
| Whole small file | `file_path="src/app.py"` |
| Lines around a hit | `start_line=120, end_line=180` |
| Only matching lines | `grep="def \w+", grep_context=2` |
| Bound the output | `max_chars=8000` |

## Path semantics

`file_path` is relative to the configured source roots; the first root that holds the path wins. `..`, absolute paths and links that leave the roots are refused.

## Slicing

`start_line` and `end_line` are 1-based and inclusive; either may be left out (from the start, to the end). An end past the last line means the last line.

## In-file filtering with `grep`

`grep` is an RE2 pattern (ASCII `\b`, Unicode `\w`); each match comes with `grep_context` lines before and after (default 2), and `--` separates windows that do not touch. `max_matches` limits how many matches get a window.

## Output sizing

`max_chars` is a byte budget for the returned text; a cut result says how to get the rest. Slice or filter before raising it.

## Common Pitfalls

❌ Reading a 5,000-line file whole to find one function.

✅ `grep` for its name first, then slice.

## When `read_source` is the wrong tool

- **Which file holds X** — use `grep`.
- **What is in this directory** — use `list_source`.
- **Who calls X** — use `cypher_query` where available.

## Common patterns

`grep` → `read_source` with a window of 40 lines around the hit → widen only if the answer is not there.
)md";

// The version bound is quoted for a reason that holds in each of these headers: a plain YAML value
// that begins with `>` would be read as the start of a folded block, not as the text `>=0.3.35`.
// Tree marks, arrows and dashes in the body take several bytes each in UTF-8, so the size of the
// view counts bytes and not characters, and cutting the text at an arbitrary offset could split
// one of them. The depth values in the prose build on each other: 0 is the directory alone, 1 adds
// its children, 2 adds their children.
constexpr std::string_view LIST_SOURCE = R"md(---
name: list_source
description: "List directory contents under the configured source roots in tree format, with optional depth control. TRIGGER when the user wants to see how a repository is organized (\"what's in this repo?\", \"show me the layout\", \"first contact\" exploration), confirm a path exists before passing it to `read_source` or `grep`, drill into a subdirectory to see its modules, or spot conventions (monorepo `crates/`/`packages/`, test layout `tests/`/`test/`, migrations dir). ALSO TRIGGER when an agent has been wandering in `read_source` for a while without finding what it wants — a quick `list_source` of the parent dir often reveals what they missed. SKIP for finding files by content (use grep with a glob), reading file contents (use read_source), or symbol-graph navigation (use cypher_query / equivalent when available)."
applies_to:
  corvane: ">=0.3.35"
references_tools:
  - list_source
references_arguments:
  - list_source.path
  - list_source.depth
auto_inject_hint: true
---

# `list_source` methodology

## Overview

`list_source` draws a directory as a tree, honouring `.gitignore` and skipping build and vendor directories. Use it for first contact with a repository and to confirm paths.

## Quick Reference

| Task | Approach |
|---|---|
| Top level of the roots | `list_source()` |
| One package | `path="src/parser"` |
| Two levels down | `depth=2` |

## When to reach for `list_source`

At the start of a task, before guessing paths, and whenever `read_source` keeps missing.

## Depth control

`depth` defaults to 1: the directory and its children. `depth=0` shows only the named directory itself. Deeper levels are summarised rather than listed, so raise `depth` on a subdirectory, not on the root.

## Reading the tree output

Entries are drawn with `├─` and `└─`, directories first in name order; a summary line stands for the contents of a directory below the depth limit.

## Common Pitfalls

❌ `depth=5` on the root of a large monorepo.

✅ List the root at depth 1, then the package you need.

## When `list_source` is the wrong tool

- **Files containing a text** — use `grep` with a `glob`.
- **Contents of a file** — use `read_source`.

## Common patterns

`list_source` → `list_source(path=...)` → `read_source` on the file that names the module.
)md";

// The decision tree in the body is ordered: `number` is asked about before `query`, so by this
// text a call that sets both is a FETCH. The drill-down example therefore passes `number` together
// with `element_id`, since an id such as `cb_2` only names a part within one item. The triple
// backticks inside the body are ordinary characters to the C++ literal, but they have to stay in
// pairs, because a lone one would turn the rest of the Markdown into a code block. The description
// escapes its inner quotes for YAML, as in `query=\"...\"`.
constexpr std::string_view GITHUB_ISSUES = R"md(---
name: github_issues
description: "Search, list, or fetch GitHub issues, pull requests, and Discussions, with smart compaction and drill-down via element_id. TRIGGER when the user names a specific issue/PR/discussion number (FETCH mode with `number=N`), wants to search across topics by keyword (SEARCH mode with `query=\"...\"`), wants to see recent open items in a repo (LIST mode, no args), or wants to drill into a collapsed element (code block `cb_N`, patch `patch_N`, long comment `comment_N`, or `overflow`) inside a previously-fetched issue using `element_id=`. ALSO TRIGGER for questions like \"what's been broken lately?\", \"how was this handled before?\", \"read PR 1234\" — these map cleanly to LIST / SEARCH / FETCH respectively. The tool only registers when `GITHUB_TOKEN` is reachable at boot; if it doesn't appear in `tools/list`, the server has no token. SKIP for commits, branches, releases, or repo metadata (use github_api), reading the actual code a PR touches (use read_source against the local checkout — the conversation tells you *why*, the code tells you *what*), or authoring/commenting on issues (out of scope, read-only)."
applies_to:
  corvane: ">=0.3.35"
references_tools:
  - github_issues
references_arguments:
  - github_issues.number
  - github_issues.query
  - github_issues.kind
  - github_issues.state
  - github_issues.element_id
  - github_issues.lines
  - github_issues.grep
  - github_issues.refresh
auto_inject_hint: true
---

# `github_issues` methodology

## Overview

One tool, three modes over issues, pull requests and Discussions of the active repository, plus drill-down into the parts a fetch condensed.

## Quick Reference

| Task | Approach |
|---|---|
| Read one item | `number=1234` |
| Find past work | `query="timeout retry"` |
| Recent open items | no arguments |
| Expand a part | `number=1234, element_id="patch_3"` |

## Mode dispatch — decision tree

```
number set?  -> FETCH
query set?   -> SEARCH
otherwise    -> LIST
```

## Mode dispatch — what triggers what

FETCH returns one item with comments, reviews and changed files. SEARCH and LIST take `kind` ("issue", "pr", "discussion", "all"; default "all"), `state` (default "open"), `labels` (comma-separated) and `limit` (default 20).

## FETCH compaction and `element_id` drill-down

Long items are condensed to a budget: code blocks become `cb_N`, patches `patch_N`, long comments `comment_N`, and an oversized result spills into `overflow`. The item stays in the element cache (`ElementCache`), so drill-down costs no request:

```
github_issues(number=1234, element_id="cb_2", lines="1-40")
```

`grep` searches inside an element; `refresh=true` fetches the item again.

## SEARCH efficiency

Use two or three distinctive words; narrow with `kind` and `state` before raising `limit`.

## Common Pitfalls

❌ Re-fetching an item to see a collapsed part.

✅ Pass its `element_id`.

## When `github_issues` is the wrong tool

- **Commits, releases, repo metadata** — use `github_api`.
- **The code a PR changes** — use `read_source` and `grep` on the checkout.

## Common patterns

SEARCH → FETCH the best hit → `element_id` for the patch that matters.

## Authorisation

The tool needs `GITHUB_TOKEN` (or `GH_TOKEN`); without one it is not registered.
)md";

// The description has to stay in double quotes because it contains `kind: github`: a colon
// followed by a space inside a plain YAML value is taken as a mapping and makes the header
// invalid. `references_tools` names `set_root_dir` next to the tool itself, since the body sends
// readers with a local workspace there. The common pattern is a sequence and not a set of choices:
// `set` decides which checkout is active, and the source tools named after it then read that
// checkout, so swapping the steps would search the previous repository.
constexpr std::string_view REPO_MANAGEMENT = R"md(---
name: repo_management
description: "Clone GitHub repos into the workspace, swap which repo is currently active, update clones to latest, force a rebuild, or delete a tracked repo. TRIGGER when the user wants to start work on a new repo (`set` with `name=\"org/repo\"`), pull latest on the active checkout (`update`), see the workspace inventory (`list`), drop a clone to reclaim disk (`delete`), or bypass the last-built-SHA gate (`force_rebuild`). ALSO TRIGGER for phrasings like \"switch to numpy\", \"what repos do I have?\", \"rebuild the graph\" — these map to set / list / force_rebuild. The tool only registers in workspace mode (`--workspace DIR` with `kind: github`); local-workspace deployments use `set_root_dir` instead. SKIP for reading code (use read_source/grep — repo_management only chooses *which* checkout the source tools see), one-off GitHub API queries without cloning (use github_api or github_issues), or pointing at a directory that's not on GitHub (use a local-mode workspace with `set_root_dir`)."
applies_to:
  corvane: ">=0.3.35"
references_tools:
  - repo_management
  - set_root_dir
references_arguments:
  - repo_management.action
  - repo_management.name
  - repo_management.expire_days
auto_inject_hint: true
---

# `repo_management` methodology

## Overview

`repo_management` decides which GitHub checkout the source tools see. It clones, switches, updates and removes repositories of the workspace.

## Quick Reference

The `action` argument picks what the tool does:

| Action | Effect |
|---|---|
| `set` | clone `name` ("org/repo") if needed and make it active |
| `update` | pull the latest commits of the active checkout |
| `delete` | remove a clone and its inventory entry |
| `list` | show the inventory |
| `force_rebuild` | rebuild even when nothing changed |

## Workspace types: github vs. local

`kind: github` workspaces hold clones managed here. `kind: local` workspaces point at a directory on disk; there `set_root_dir` takes this tool's place.

## SHA-gating and the post-activate hook

After activation the server rebuilds derived data (such as a `grafnel` graph) only when the checkout's commit differs from `last_built_sha` in the inventory; `force_rebuild` skips that check.

## TTL cleanup

`expire_days` sets how long an unused clone is kept; `0` switches the clean-up off.

## Common patterns

`list` → `set name="org/repo"` → `grep` / `list_source` / `read_source`.

## Common Pitfalls

❌ `update` in a loop to see whether anything changed.

✅ `list` shows `last_built_sha`; update once.

## When `repo_management` is the wrong tool

- **Reading code** — use `read_source`, `grep`, `list_source`.
- **Asking GitHub without cloning** — use `github_api` or `github_issues`.
)md";

// The array size is written out, and it has to change together with the list. One entry too many
// does not compile, but one too few does: the remaining elements are value-initialised and would
// be handed out as documents with an empty key and empty text. Each key repeats the `name` of its
// document's front matter by hand, and nothing here compares the two, so a rename must touch both.
// The outer braces belong to `std::array` and the inner ones to the plain array it wraps.
constexpr std::array<BundledDocument, 5> DOCUMENTS = {{
    {"grep", GREP},
    {"read_source", READ_SOURCE},
    {"list_source", LIST_SOURCE},
    {"github_issues", GITHUB_ISSUES},
    {"repo_management", REPO_MANAGEMENT},
}};

}  // namespace

// The array converts to a span of constant elements, so a call copies no text and returns the same
// pointers each time. Callers may keep the span, or the `key` and `text` views taken from it, as
// long as the process runs, because both the table and the literals have static storage. The table
// is constant-initialised, so the function also works when called during the static initialisation
// of another source file. Callers should take the count from the span's size and not assume a
// number of their own.
std::span<const BundledDocument> bundled_documents() { return DOCUMENTS; }

}  // namespace corvane::server::skills
