"""Type stubs for the _corvane extension module."""

import os
import pathlib
from typing import Any, Callable, Optional, Sequence

__all__: list[str]

def validate_repo(repo_name: str) -> Optional[str]: ...
def extract_github_refs(text: str, default_repo: str) -> list[tuple[str, int]]: ...
def ripgrep_files(
    source_dirs: Sequence[str],
    pattern: str,
    *,
    glob: str = "*",
    type_filter: Optional[str] = None,
    output_mode: str = "content",
    case_insensitive: bool = False,
    multiline: bool = False,
    context_before: int = 0,
    context_after: int = 0,
    context: int = 0,
    line_numbers: bool = True,
    max_results: Optional[int] = None,
    offset: int = 0,
    match_limit: Optional[int] = None,
    skip_dirs: Optional[Sequence[str]] = None,
    relative_to: Optional[str] = None,
    respect_gitignore: bool = True,
    transform: Optional[Callable[[str], str]] = None,
) -> str: ...
def ripgrep_lines(text_lines: Sequence[str], pattern: str, context: int) -> list[dict[str, Any]]: ...
def list_dir(
    path: str,
    *,
    depth: int = 1,
    glob: Optional[str] = None,
    dirs_only: bool = False,
    relative_to: Optional[str] = None,
    respect_gitignore: bool = True,
    skip_dirs: Optional[Sequence[str]] = None,
    include_size: bool = False,
    annotate: Optional[Callable[[str], Optional[str]]] = None,
) -> str: ...
def ripgrep_json_fields(json_str: str, pattern: str, context: int) -> list[dict[str, Any]]: ...
def read_file(
    file_path: str,
    allowed_dirs: Sequence[str],
    *,
    section: Optional[str] = None,
    start_line: Optional[int] = None,
    end_line: Optional[int] = None,
    rows: Optional[Sequence[int]] = None,
    max_chars: Optional[int] = None,
    transform: Optional[Callable[[str], str] | str] = None,
    grep: Optional[str] = None,
    grep_context: Optional[int] = None,
    max_matches: Optional[int] = None,
) -> str: ...
def html_to_text(html_str: str) -> str: ...
def collapse_code_blocks(text: str, cache_json: Optional[str] = None) -> tuple[str, Optional[str]]: ...
def compact_text(text: str, limit: int, cache_json: Optional[str] = None) -> tuple[str, bool, Optional[str]]: ...
def compact_discussion(
    discussion_json: str,
    cache_json: Optional[str] = None,
    budget: Optional[int] = None,
    item_budget: Optional[int] = None,
) -> tuple[str, Optional[str]]: ...
def has_git_token() -> bool: ...
def detect_git_repo(cwd: str) -> Optional[str]: ...
def git_api(repo: str, path: str, *, truncate_at: int = 80000) -> str: ...
def github_issues(
    *,
    repo: Optional[str] = None,
    number: Optional[int] = None,
    query: Optional[str] = None,
    kind: str = "all",
    state: str = "open",
    sort: Optional[str] = None,
    limit: int = 20,
    labels: Optional[str] = None,
) -> str: ...

class ElementCache:
    def __init__(self) -> None: ...
    def get(self, repo: str, number: int, element_id: str) -> Optional[str]: ...
    def store_elements(self, repo: str, number: int, elements_json: str) -> None: ...
    def update_elements(self, repo: str, number: int, elements_json: str) -> None: ...
    def available(self, repo: str, number: int) -> list[str]: ...
    def retrieve(
        self,
        repo: str,
        number: int,
        element_id: str,
        lines: Optional[str] = None,
        grep: Optional[str] = None,
        context: int = 3,
    ) -> str: ...
    def fetch_issue(
        self,
        repo: str,
        number: int,
        *,
        element_id: Optional[str] = None,
        lines: Optional[str] = None,
        grep: Optional[str] = None,
        context: int = 3,
        refresh: bool = False,
    ) -> str: ...
    def compact_and_store(self, repo: str, number: int, discussion_json: str) -> str:
        """Compact a discussion dict and store cache entries."""
        ...

class Skill:
    @property
    def name(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def body(self) -> str: ...
    @property
    def provenance(self) -> str: ...
    @property
    def auto_inject_hint(self) -> bool: ...
    @property
    def references_tools(self) -> list[str]: ...
    @property
    def applies_when(self) -> dict[str, Any] | None: ...

class SkillRegistry:
    @staticmethod
    def from_manifest(manifest_path: str | os.PathLike[str], *, include_bundled: bool = True) -> SkillRegistry: ...
    @staticmethod
    def find_sibling(graph_path: str | os.PathLike[str]) -> pathlib.Path: ...
    def skill_names(self) -> list[str]: ...
    def get(self, name: str) -> Skill | None: ...
    def skills(self) -> list[Skill]: ...
    def parse_warnings(self) -> list[dict[str, str]]: ...
    def __len__(self) -> int: ...
    def __contains__(self, name: str) -> bool: ...

def render_skill_template(name: str, description: str) -> str: ...
def write_skill_template(dest: str | os.PathLike[str], name: str, description: str) -> pathlib.Path: ...
