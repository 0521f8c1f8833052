"""Type stubs for the _corvane extension module."""

from typing import Callable, Optional, Sequence

__all__: list[str]

def validate_repo(repo_name: str) -> Optional[str]: ...
def extract_github_refs(text: str, default_repo: str) -> list[tuple[str, int]]: ...
