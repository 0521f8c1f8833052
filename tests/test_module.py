"""The module as a whole: registration order, the shared object's exports
and linkage, import under every CPython present, and installation with pip."""
import ctypes
import glob
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import _corvane as c

ROOT = pathlib.Path(__file__).resolve().parent.parent
SO = pathlib.Path(c.__file__)

ORDER = [
    "validate_repo", "extract_github_refs", "ripgrep_files", "ripgrep_lines", "read_file",
    "html_to_text", "list_dir", "collapse_code_blocks", "compact_text", "compact_discussion",
    "ripgrep_json_fields", "has_git_token", "detect_git_repo", "git_api", "github_issues",
    "ElementCache", "Skill", "SkillRegistry", "render_skill_template", "write_skill_template",
]


def test_all_follows_the_registration_order():
    assert c.__all__ == [n for n in ORDER if n in c.__all__]
    assert c.__all__[:2] == ["validate_repo", "extract_github_refs"]
    if len(c.__all__) == len(ORDER):
        assert c.__all__ == ORDER
    for name in c.__all__:
        assert hasattr(c, name)
    assert c.__doc__ == ""
    public = {n for n in dir(c) if not n.startswith("_")}
    assert public == set(c.__all__)


def test_module_definition_has_one_execution_slot_and_no_state():
    class Slot(ctypes.Structure):
        _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]

    class Def(ctypes.Structure):  # PyModuleDef after its 40-byte base
        _fields_ = [("base", ctypes.c_byte * 40), ("name", ctypes.c_char_p),
                    ("doc", ctypes.c_char_p), ("size", ctypes.c_ssize_t),
                    ("methods", ctypes.c_void_p), ("slots", ctypes.POINTER(Slot)),
                    ("traverse", ctypes.c_void_p), ("clear", ctypes.c_void_p),
                    ("free", ctypes.c_void_p)]

    init = ctypes.PyDLL(str(SO)).PyInit__corvane
    init.restype = ctypes.POINTER(Def)
    d = init().contents
    assert (d.name, d.doc, d.size, d.methods) == (b"_corvane", b"", 0, None)
    assert (d.traverse, d.clear, d.free) == (None, None, None)
    assert (d.slots[0].slot, d.slots[1].slot, d.slots[1].value) == (2, 0, None)  # Py_mod_exec only


def test_reimport_runs_the_execution_slot_again():
    import importlib.util
    spec = importlib.util.spec_from_file_location("_corvane", SO)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not c and again.__all__ == c.__all__
    assert again.validate_repo("a/b") is None


def test_exports_exactly_one_symbol_and_links_no_libpython():
    out = subprocess.run(["nm", "-D", "--defined-only", str(SO)], capture_output=True, text=True,
                         check=True).stdout.split()
    assert [w for w in out if not all(ch in "0123456789abcdef" for ch in w) and len(w) > 1] == \
        ["PyInit__corvane"]
    dyn = subprocess.run(["readelf", "-d", str(SO)], capture_output=True, text=True, check=True).stdout
    assert "libpython" not in dyn
    assert SO.name == "_corvane.abi3.so"


def _pyenv_root():
    if os.environ.get("PYENV_ROOT"):
        return os.environ["PYENV_ROOT"]
    pyenv = shutil.which("pyenv")
    if pyenv:
        r = subprocess.run([pyenv, "root"], capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip():
            return r.stdout.strip()
    return os.path.expanduser("~/.pyenv")


def other_pythons():
    """Every CPython 3.10 or newer on PATH or among pyenv's versions, other
    than the one running the tests (pyenv's shims are scripts, not CPythons)."""
    dirs = os.environ.get("PATH", "").split(os.pathsep)
    dirs += sorted(glob.glob(os.path.join(_pyenv_root(), "versions", "*", "bin")))
    mine = os.path.realpath(sys.executable)
    found = set()
    for d in dirs:
        if not d or os.path.basename(d.rstrip("/")) == "shims":
            continue
        for exe in glob.glob(os.path.join(d, "python3.1[0-9]")):
            real = os.path.realpath(exe)
            if os.path.isfile(real) and os.access(real, os.X_OK) and real != mine:
                found.add(real)
    return sorted(found)


OTHER_PYTHONS = other_pythons()


@pytest.mark.skipif(os.environ.get("CORVANE_ASAN") == "1", reason="other interpreters run without the sanitizer runtime")
@pytest.mark.parametrize("exe", OTHER_PYTHONS or [None], ids=OTHER_PYTHONS or ["none"])
def test_imports_under_every_other_cpython_present(exe):
    if exe is None:
        pytest.skip("no other CPython 3.10 or newer on PATH or among pyenv's versions")
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import _corvane as c; "
            "assert c.validate_repo('a/b') is None; print(sys.version_info[:2])")
    r = subprocess.run([exe, "-c", code, str(SO.parent)], capture_output=True, text=True)
    assert r.returncode == 0, (exe, r.stderr)


def test_pip_install_into_a_fresh_venv(venv_with_wheel, tmp_path):
    code = ("import _corvane, pathlib; p = pathlib.Path(_corvane.__file__); "
            "assert (p.parent / '_corvane.pyi').exists(); "
            "assert (p.parent / '_corvane-stubs' / '__init__.pyi').exists(); print(p)")
    r = subprocess.run([str(venv_with_wheel), "-c", code], capture_output=True, text=True,
                       cwd=tmp_path, env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
    assert r.returncode == 0, r.stderr
    assert str(venv_with_wheel.parent.parent) in r.stdout


def fault_class():
    """The module's internal-fault class, taken from a real fault: a fresh
    instance of the module whose __all__ cannot be extended."""
    import importlib.util
    spec = importlib.util.find_spec("_corvane")
    fresh = importlib.util.module_from_spec(spec)
    fresh.__all__ = ()
    with pytest.raises(BaseException) as e:
        spec.loader.exec_module(fresh)
    assert e.value.args == ("could not append to __all__",)
    return type(e.value)


@pytest.mark.parametrize("call", [
    lambda d, f: c.ripgrep_files([str(d)], "x", transform=f),
    lambda d, f: c.read_file("a.txt", [str(d)], transform=f),
    lambda d, f: c.list_dir(str(d), annotate=f),
], ids=["ripgrep_files", "read_file", "list_dir"])
def test_internal_fault_raised_by_a_callback_ends_the_call(tmp_path, capfd, call):
    (tmp_path / "a.txt").write_text("x\n")
    fault = fault_class()
    assert fault.__bases__ == (BaseException,)

    def raising(text):
        raise fault("from the callback")

    with pytest.raises(fault, match="^from the callback$"):
        call(tmp_path, raising)
    err = capfd.readouterr().err
    assert "resuming internal fault" in err and "Traceback" in err
    # An ordinary failure of the callable is still discarded, and nothing
    # is left pending.
    call(tmp_path, lambda text: 1 / 0)
    assert c.validate_repo("a/b") is None
