"""The signature of every function: what introspection reports is the
fixed one, and the type stub beside the module says the same."""
import ast
import inspect
import os
import pathlib
import subprocess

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
    "render_skill_template": "(name, description)",
    "write_skill_template": "(dest, name, description)",
}

# Every method of the registered classes, as "Class.method", with the
# signature introspection reports on the class (static methods without self).
METHOD_SIGNATURES = {
    "ElementCache.get": "(self, /, repo, number, element_id)",
    "ElementCache.store_elements": "(self, /, repo, number, elements_json)",
    "ElementCache.update_elements": "(self, /, repo, number, elements_json)",
    "ElementCache.available": "(self, /, repo, number)",
    "ElementCache.retrieve": "(self, /, repo, number, element_id, lines=None, grep=None, context=3)",
    "ElementCache.fetch_issue": "(self, /, repo, number, *, element_id=None, lines=None, grep=None, "
                                "context=3, refresh=False)",
    "ElementCache.compact_and_store": "(self, /, repo, number, discussion_json)",
    "SkillRegistry.from_manifest": "(manifest_path, *, include_bundled=True)",
    "SkillRegistry.find_sibling": "(graph_path)",
    "SkillRegistry.skill_names": "(self, /)",
    "SkillRegistry.get": "(self, /, name)",
    "SkillRegistry.skills": "(self, /)",
    "SkillRegistry.parse_warnings": "(self, /)",
}

# The classes that can be called, with the signature the call reports.
CONSTRUCTORS = {"ElementCache": "()"}


def registered_functions():
    return [n for n in c.__all__ if not isinstance(getattr(c, n), type)]


def test_every_registered_function_has_its_signature_listed():
    assert sorted(registered_functions()) == sorted(SIGNATURES)


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_signature(name):
    assert str(inspect.signature(getattr(c, name))) == SIGNATURES[name]


def registered_methods():
    out = []
    for cls in (getattr(c, n) for n in c.__all__ if isinstance(getattr(c, n), type)):
        out += [f"{cls.__name__}.{m}" for m, v in vars(cls).items()
                if not m.startswith("_") and callable(getattr(cls, m))]
    return out


def test_every_registered_method_has_its_signature_listed():
    assert sorted(registered_methods()) == sorted(m for m in METHOD_SIGNATURES
                                                  if m.split(".")[0] in c.__all__)


@pytest.mark.parametrize("name", sorted(CONSTRUCTORS))
def test_constructor_signature_and_method_order(name):
    cls = getattr(c, name)
    assert str(inspect.signature(cls)) == CONSTRUCTORS[name]
    # The methods in the order the type lists them.
    own = [m for m, v in vars(cls).items() if not m.startswith("__") and callable(v)]
    assert own == [m.split(".")[1] for m in METHOD_SIGNATURES if m.startswith(name + ".")]


@pytest.mark.parametrize("name", sorted(METHOD_SIGNATURES))
def test_method_signature(name):
    cls, method = name.split(".")
    if cls not in c.__all__:
        pytest.skip(f"{cls} is not built")
    assert str(inspect.signature(getattr(getattr(c, cls), method))) == METHOD_SIGNATURES[name]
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


def stub_classes():
    tree = ast.parse(STUB.read_text())
    return {n.name: {f.name: f for f in n.body if isinstance(f, ast.FunctionDef)}
            for n in tree.body if isinstance(n, ast.ClassDef)}


def test_stub_matches_every_method():
    stubs = stub_classes()
    for name in registered_methods():
        cls, method = name.split(".")
        assert method in stubs.get(cls, {}), f"{name} missing from the stub"
        fn = stubs[cls][method]
        shape = shape_of_stub(fn)
        static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in fn.decorator_list)
        if not static:
            assert shape[0][0] == "self", name
            shape = shape[1:]
        obj = getattr(getattr(c, cls), method)
        module_shape = shape_of_module(obj)
        if not static:
            module_shape = module_shape[1:]
        assert shape == module_shape, name


def has_mypy():
    return subprocess.run(["/usr/bin/python3", "-c", "import mypy"], capture_output=True).returncode == 0


@pytest.mark.skipif(not has_mypy(), reason="mypy is not installed (Debian's python3-mypy)")
def test_mypy_reads_the_installed_stub(venv_with_wheel, tmp_path):
    script = tmp_path / "work" / "use.py"
    script.parent.mkdir()
    script.write_text("import _corvane\n\n_corvane.validate_repo(1)\n_corvane.html_to_text('<p>x</p>')\n")
    r = subprocess.run([str(venv_with_wheel), "-m", "mypy", "--no-incremental", "--cache-dir",
                        str(tmp_path / "cache"), script.name], capture_output=True, text=True,
                       cwd=script.parent,
                       env={k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")})
    assert r.stdout.splitlines()[0] == (
        f'{script.name}:3: error: Argument 1 to "validate_repo" has incompatible type "int"; '
        'expected "str"  [arg-type]'), r.stdout + r.stderr
    assert r.returncode == 1 and "Found 1 error" in r.stdout
