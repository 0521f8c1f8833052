"""The type stub beside the module names every function with the signature
that introspection reports."""
import ast
import inspect
import pathlib

import _corvane as c

REQUIRED = "<required>"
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
    for name in c.__all__:
        obj = getattr(c, name)
        if isinstance(obj, type):
            continue
        assert name in stubs, f"{name} missing from the stub"
        assert shape_of_stub(stubs[name]) == shape_of_module(obj), name
