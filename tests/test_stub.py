"""The signature of every function: what introspection reports is the
fixed one, and the type stub beside the module says the same."""
import ast
import inspect
import pathlib

import pytest

import _corvane as c

REQUIRED = "<required>"

# Every registered function with the signature introspection reports; a
# name that is registered later gets its line here.
SIGNATURES = {
    "validate_repo": "(repo_name)",
    "extract_github_refs": "(text, default_repo)",
    "ripgrep_files": "(source_dirs, pattern, *, glob='*', type_filter=None, output_mode='content', "
                     "case_insensitive=False, multiline=False, context_before=0, context_after=0, "
                     "context=0, line_numbers=True, max_results=None, offset=0, match_limit=None, "
                     "skip_dirs=None, relative_to=None, respect_gitignore=True, transform=None)",
    "ripgrep_lines": "(text_lines, pattern, context)",
    "read_file": "(file_path, allowed_dirs, *, section=None, start_line=None, end_line=None, "
                 "rows=None, max_chars=None, transform=None, grep=None, grep_context=None, "
                 "max_matches=None)",
    "html_to_text": "(html_str)",
    "list_dir": "(path, *, depth=1, glob=None, dirs_only=False, relative_to=None, "
                "respect_gitignore=True, skip_dirs=None, include_size=False, annotate=None)",
    "collapse_code_blocks": "(text, cache_json=None)",
    "compact_text": "(text, limit, cache_json=None)",
    "compact_discussion": "(discussion_json, cache_json=None, budget=None, item_budget=None)",
    "ripgrep_json_fields": "(json_str, pattern, context)",
    "has_git_token": "()",
    "detect_git_repo": "(cwd)",
    "git_api": "(repo, path, *, truncate_at=80000)",
    "github_issues": "(*, repo=None, number=None, query=None, kind='all', state='open', sort=None, "
                     "limit=20, labels=None)",
}


# The methods of every registered class, in the order of the type, with
# the signatures introspection reports (self left out).
METHODS = {
    "ElementCache": {
        "get": "(repo, number, element_id)",
        "store_elements": "(repo, number, elements_json)",
        "update_elements": "(repo, number, elements_json)",
        "available": "(repo, number)",
        "retrieve": "(repo, number, element_id, lines=None, grep=None, context=3)",
        "fetch_issue": "(repo, number, *, element_id=None, lines=None, grep=None, context=3, "
                       "refresh=False)",
        "compact_and_store": "(repo, number, discussion_json)",
    },
}
CONSTRUCTORS = {"ElementCache": "()"}


def registered_classes():
    return [n for n in c.__all__ if isinstance(getattr(c, n), type)]


def registered_functions():
    return [n for n in c.__all__ if not isinstance(getattr(c, n), type)]


def test_every_registered_function_has_its_signature_listed():
    assert sorted(registered_functions()) == sorted(SIGNATURES)


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_signature(name):
    assert str(inspect.signature(getattr(c, name))) == SIGNATURES[name]
STUB = pathlib.Path(__file__).resolve().parent.parent / "python" / "_corvane.pyi"


def stub_functions():
    tree = ast.parse(STUB.read_text())
    return {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}


def shape_of_stub(fn):
    a = fn.args
    pos = a.posonlyargs + a.args
    defaults = [None] * (len(pos) - len(a.defaults)) + list(a.defaults)
    out = [(p.arg, "positional", REQUIRED if d is None else ast.literal_eval(d))
           for p, d in zip(pos, defaults)]
    out += [(p.arg, "keyword", REQUIRED if d is None else ast.literal_eval(d))
            for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return out


def shape_of_module(obj):
    out = []
    for p in inspect.signature(obj).parameters.values():
        kind = "keyword" if p.kind is p.KEYWORD_ONLY else "positional"
        out.append((p.name, kind, REQUIRED if p.default is p.empty else p.default))
    return out


def test_stub_matches_every_function():
    stubs = stub_functions()
    for name in registered_functions():
        obj = getattr(c, name)
        assert name in stubs, f"{name} missing from the stub"
        assert shape_of_stub(stubs[name]) == shape_of_module(obj), name


def test_every_registered_class_has_its_methods_listed():
    assert sorted(registered_classes()) == sorted(METHODS)


def own_methods(cls):
    return [n for n, v in vars(cls).items() if not n.startswith("__") and callable(v)]


@pytest.mark.parametrize("name", sorted(METHODS))
def test_class_signatures(name):
    cls = getattr(c, name)
    assert str(inspect.signature(cls)) == CONSTRUCTORS[name]
    assert own_methods(cls) == list(METHODS[name])
    obj = cls()
    for method, signature in METHODS[name].items():
        assert str(inspect.signature(getattr(obj, method))) == signature, method


def stub_classes():
    tree = ast.parse(STUB.read_text())
    return {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}


def test_stub_matches_every_class():
    stubs = stub_classes()
    for name in registered_classes():
        assert name in stubs, f"{name} missing from the stub"
        methods = {n.name: n for n in stubs[name].body if isinstance(n, ast.FunctionDef)}
        obj = getattr(c, name)()
        assert [m for m in methods if m != "__init__"] == own_methods(getattr(c, name))
        for method, fn in methods.items():
            if method == "__init__":
                continue
            shape = shape_of_stub(fn)
            assert shape[0][0] == "self", method
            assert shape[1:] == shape_of_module(getattr(obj, method)), method
