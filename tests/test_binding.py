"""Argument binding, conversion kinds, the failure boundary, callbacks and
instance holds, through the module and through the test-only probe module
that exposes the binding layer on its own."""
import inspect
import pathlib
import re
import sys

import pytest

import _corvane as c
import _corvane_probe as probe


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class SubTypeError(TypeError):
    pass


class IndexRaises:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


class FsPathRaises(IndexRaises):
    def __fspath__(self):
        raise self.exc


class CausedIndex:
    def __index__(self):
        raise TypeError("inner") from ValueError("root")


def gen():
    yield "a"


class Items:
    """A sequence by item access alone, whose length is only a hint."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        if isinstance(self.length, Exception):
            raise self.length
        return self.length

    def __getitem__(self, i):
        return self.items[i]


# (callable, args, kwargs, exception type, exact message or None)
ERRORS = [
    (c.validate_repo, ("a", "b"), {}, TypeError,
     "validate_repo() takes 1 positional arguments but 2 were given"),
    (probe.nothing, ("a",), {}, TypeError, "nothing() takes 0 positional arguments but 1 was given"),
    (probe.kinds, ("a", 1, 2), {}, TypeError,
     "kinds() takes from 1 to 2 positional arguments but 3 were given"),
    (c.validate_repo, (), {"repo": "a/b"}, TypeError,
     "validate_repo() got an unexpected keyword argument 'repo'"),
    (c.validate_repo, (), {"\udc80": 1}, TypeError,
     "validate_repo() got an unexpected keyword argument '\udc80'"),
    (c.validate_repo, ("a/b",), {"repo_name": "a/b"}, TypeError,
     "validate_repo() got multiple values for argument 'repo_name'"),
    (c.validate_repo, (), {}, TypeError,
     "validate_repo() missing 1 required positional argument: 'repo_name'"),
    (c.extract_github_refs, (), {}, TypeError,
     "extract_github_refs() missing 2 required positional arguments: 'text' and 'default_repo'"),
    (probe.three, (), {"b": 1}, TypeError,
     "Probe.three() missing 2 required positional arguments: 'a' and 'c'"),
    (probe.three, (), {}, TypeError,
     "Probe.three() missing 3 required positional arguments: 'a', 'b' and 'c'"),
    (c.extract_github_refs, ("x", None), {}, TypeError,
     "argument 'default_repo': 'None' is not an instance of 'str'"),
    (c.validate_repo, (3,), {}, TypeError, "argument 'repo_name': 'int' object is not an instance of 'str'"),
    (probe.kinds, ("a",), {"texts": "abc"}, TypeError, None),
    (probe.kinds, ("a",), {"texts": {"a": 1}}, TypeError,
     "argument 'texts': 'dict' object is not an instance of 'Sequence'"),
    (probe.kinds, ("a",), {"texts": gen()}, TypeError,
     "argument 'texts': 'generator' object is not an instance of 'Sequence'"),
    (probe.kinds, ("a",), {"texts": ["a", 1]}, TypeError,
     "argument 'texts': 'int' object is not an instance of 'str'"),
    (probe.kinds, ("a",), {"counts": "12"}, TypeError, None),
    (probe.kinds, ("a",), {"counts": [1, -1]}, OverflowError, None),
    (probe.kinds, ("a", -1), {}, OverflowError, None),
    (probe.kinds, ("a", 2**64), {}, OverflowError, None),
    (probe.kinds, ("a", 1.5), {}, TypeError,
     "argument 'count': 'float' object cannot be interpreted as an integer"),
    (probe.kinds, ("a", None), {}, TypeError, None),
    (probe.kinds, ("a",), {"opt_count": "1"}, TypeError, None),
    (probe.kinds, ("a",), {"flag": 1}, TypeError, "argument 'flag': 'int' object is not an instance of 'bool'"),
    (probe.kinds, ("a",), {"flag": None}, TypeError, "argument 'flag': 'None' is not an instance of 'bool'"),
    (probe.kinds, ("a",), {"path": b"/tmp"}, TypeError, "argument 'path': 'bytes' object is not an instance of 'str'"),
    (probe.kinds, ("a",), {"path": 3}, TypeError, None),
    (probe.kinds, ("a", IndexRaises(SubTypeError("own"))), {}, SubTypeError, "own"),
    (probe.kinds, ("a",), {"path": FsPathRaises(SubTypeError("own"))}, SubTypeError, "own"),
    (probe.kinds, ("a", IndexRaises(ValueError("own"))), {}, ValueError, "own"),
    (probe.kinds_tuple, ("a", 1, 2), {}, TypeError,
     "kinds() takes from 1 to 2 positional arguments but 3 were given"),
    (probe.kinds_tuple, ("a",), {"count": 1, "nope": 2}, TypeError,
     "kinds() got an unexpected keyword argument 'nope'"),
    (probe.kinds_tuple, ("a", 1), {"count": 1}, TypeError,
     "kinds() got multiple values for argument 'count'"),
    (probe.kinds_tuple, (), {"flag": True}, TypeError,
     "kinds() missing 1 required positional argument: 'text'"),
    (c.validate_repo, ("\ud800",), {}, UnicodeEncodeError, None),
    (c.extract_github_refs, ("x", "\udcff"), {}, UnicodeEncodeError, None),
]


@pytest.mark.parametrize("fn,args,kwargs,exc,message", ERRORS)
def test_binding_errors(fn, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    if exc is TypeError and message is None:
        assert str(info.value).startswith("argument '")


def test_later_parameters_are_not_converted_after_a_failure():
    # count fails first; the bad flag after it is never looked at.
    with pytest.raises(OverflowError):
        probe.kinds("a", -1, flag="bad")


def test_wrapped_type_error_keeps_the_original_cause():
    with pytest.raises(TypeError) as info:
        probe.kinds("a", CausedIndex())
    assert str(info.value) == "argument 'count': inner"
    assert isinstance(info.value.__cause__, ValueError)


def test_every_kind_converts():
    got = probe.kinds(
        "tëxt", True, opt_text="o", opt_count=Index(5), flag=True, texts=("a", "b"),
        opt_texts=["c"], counts=[0, 2**64 - 1], path=pathlib.PurePosixPath("/x/y"), obj=len)
    assert got == ("tëxt", 1, "o", 5, True, ["a", "b"], ["c"], [0, 2**64 - 1],
                   pathlib.Path("/x/y"), len)
    assert type(got[8]) is type(pathlib.Path("/"))
    assert probe.kinds_tuple("a", True, flag=True, counts=(3,)) == \
        probe.kinds("a", True, flag=True, counts=(3,))
    sub = type("Sub", (str,), {})
    got = probe.kinds(sub("s"), texts=[sub("t")])
    assert (got[0], got[5]) == ("s", ["t"])
    defaults = probe.kinds("a")
    assert defaults == ("a", 7, None, None, False, [], None, None, None, None)
    assert probe.kinds("a", opt_text=None, opt_count=None, opt_texts=None, counts=None, obj=None) == defaults


@pytest.mark.parametrize("length", [sys.maxsize, 10**12, 0, ValueError("no length")])
def test_a_sequence_length_is_only_a_hint(length):
    got = probe.kinds("a", texts=Items(["x", "y"], length), counts=Items([1, 2], length))
    assert got[5] == ["x", "y"] and got[7] == [1, 2]


def test_flag_takes_the_truth_of_numpys_boolean_type_only():
    # Stand-ins with the module and type names of numpy's boolean scalar
    # (``bool_`` before numpy 2, ``bool`` since); other numpy types are refused.
    for name in ("bool_", "bool"):
        scalar = type(name, (), {"__module__": "numpy", "__bool__": lambda self: False})
        assert probe.kinds("a", flag=scalar())[4] is False
    other = type("int64", (), {"__module__": "numpy", "__bool__": lambda self: True})
    with pytest.raises(TypeError, match="^argument 'flag': 'int64' object is not an instance of 'bool'$"):
        probe.kinds("a", flag=other())


def test_numpy_booleans_are_flags():
    np = pytest.importorskip("numpy")
    assert probe.kinds("a", flag=np.bool_(True))[4] is True
    with pytest.raises(TypeError):
        probe.kinds("a", flag=np.int64(1))


def test_keywords_for_positional_parameters_and_signatures():
    assert c.validate_repo(repo_name="a/b") is None
    assert str(inspect.signature(c.validate_repo)) == "(repo_name)"
    assert str(inspect.signature(c.extract_github_refs)) == "(text, default_repo)"
    assert c.validate_repo.__doc__ is None


@pytest.mark.parametrize("what,exc,message", [
    ("alloc", MemoryError, None),
    ("fault", probe.InternalFault, "broken invariant"),
    ("bytes", probe.InternalFault, "broken \ufffd invariant"),  # a message that is not UTF-8
    ("silent", probe.InternalFault, None),
])
def test_cpp_exceptions_never_cross_the_boundary(what, exc, message):
    with pytest.raises(exc) as info:
        probe.fail(what)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    if what == "silent":
        assert str(info.value)


def test_internal_fault_derives_directly_from_base_exception():
    assert probe.InternalFault.__bases__ == (BaseException,)
    assert not issubclass(probe.InternalFault, Exception)
    assert "BaseException" in probe.InternalFault.__doc__


def _raise(s):
    raise KeyError(s)


@pytest.mark.parametrize("fn,expected", [
    (str.upper, [("A", "A"), ("É", "É")]),
    (_raise, [("", None), ("", None)]),
    (lambda s: None, [("", None), ("", None)]),
    (lambda s: 5, [("", None), ("", None)]),
    (lambda s: "\ud800", [("", None), ("", None)]),
    ("html", [("", None), ("", None)]),
    (None, [("", None), ("", None)]),
])
def test_text_callbacks_swallow_failures(fn, expected):
    assert probe.call(fn, ["a", "é"]) == expected


def test_internal_fault_in_a_callback_is_resumed(capfd):
    def boom(s):
        raise probe.InternalFault("from the callback")

    with pytest.raises(probe.InternalFault, match="from the callback"):
        probe.call(boom, ["a", "b"])
    err = capfd.readouterr().err
    assert "resuming internal fault" in err and "Traceback" in err
    assert probe.call(str.upper, ["x"]) == [("X", "X")]  # nothing left pending


@pytest.mark.parametrize("first,second,message", [
    (False, False, None),
    (True, False, "Already mutably borrowed"),
    (False, True, "Already borrowed"),
    (True, True, "Already borrowed"),
])
def test_instance_holds(first, second, message):
    if message is None:
        assert probe.hold(first, second) is None
    else:
        with pytest.raises(RuntimeError, match=re.escape(message)):
            probe.hold(first, second)


# The class of the probe module is made the way the module's classes are:
# a constructor bound from a tuple and a dict, methods that take a shared or
# an exclusive hold before they convert their arguments, and a property.

@pytest.fixture
def obj():
    return probe.Probe("lab", items=["a", "b"])


CLASS_ERRORS = [
    (lambda: probe.Probe(), TypeError, "Probe.__new__() missing 1 required positional argument: 'label'"),
    (lambda: probe.Probe("a", "b"), TypeError,
     "Probe.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: probe.Probe("a", size=1), TypeError, "Probe.__new__() got an unexpected keyword argument 'size'"),
    (lambda: probe.Probe(label=3), TypeError, "argument 'label': 'int' object is not an instance of 'str'"),
    (lambda: probe.Probe("a", items="ab"), TypeError, None),
]


@pytest.mark.parametrize("make,exc,message", CLASS_ERRORS)
def test_constructor_binding_errors(make, exc, message):
    with pytest.raises(exc) as info:
        make()
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message
    else:
        assert str(info.value).startswith("argument 'items': ")


METHOD_ERRORS = [
    (lambda o: o.get(), TypeError, "Probe.get() missing 1 required positional argument: 'index'"),
    (lambda o: o.get(0, 1), TypeError, "Probe.get() takes 1 positional arguments but 2 were given"),
    (lambda o: o.get(0, index=0), TypeError, "Probe.get() got multiple values for argument 'index'"),
    (lambda o: o.add(name="x"), TypeError, "Probe.add() got an unexpected keyword argument 'name'"),
    (lambda o: o.add(None), TypeError, "argument 'item': 'None' is not an instance of 'str'"),
    (lambda o: o.get(-1), OverflowError, None),
    (lambda o: o.three(1), TypeError, "Probe.three() missing 2 required positional arguments: 'b' and 'c'"),
]


@pytest.mark.parametrize("call,exc,message", METHOD_ERRORS)
def test_method_binding_errors(obj, call, exc, message):
    with pytest.raises(exc) as info:
        call(obj)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message


def test_class_methods_property_and_signatures(obj):
    assert obj.label == "lab"
    assert (obj.get(0), obj.get(1), obj.get(2)) == ("a", "b", None)
    assert obj.add("c") == 3 and obj.get(index=2) == "c"
    assert obj.three(1, 2, c=3) is None
    assert probe.Probe("x").get(0) is None
    assert str(inspect.signature(probe.Probe)) == "(label, *, items=None)"
    assert str(inspect.signature(obj.get)) == "(index)"
    assert str(inspect.signature(probe.Probe.add)) == "(self, /, item)"
    assert probe.Probe.__module__ == "builtins" and probe.Probe.__name__ == "Probe"
    with pytest.raises(AttributeError):
        obj.label = "other"
    with pytest.raises(TypeError):
        type("Sub", (probe.Probe,), {})


def test_method_checks_self_after_binding():
    # `three` here is Probe.three bound to the module object instead of a Probe.
    with pytest.raises(TypeError) as info:
        probe.three(1, 2, 3)
    assert str(info.value) == "'module' object is not an instance of 'Probe'"
    with pytest.raises(TypeError, match=r"^Probe\.three\(\) missing 1 required"):
        probe.three(1, 2)


@pytest.mark.parametrize("outer,inner,message", [
    ("visit", lambda o: o.get(0), None),                   # shared in shared
    ("visit", lambda o: o.label, None),
    ("visit", lambda o: o.add("x"), "Already borrowed"),   # exclusive in shared
    ("rewrite", lambda o: o.get(0), "Already mutably borrowed"),
    ("rewrite", lambda o: o.label, "Already mutably borrowed"),
    ("rewrite", lambda o: o.add("x"), "Already borrowed"),
    # The hold comes before conversion: a bad argument meets the hold first.
    ("rewrite", lambda o: o.get("bad"), "Already mutably borrowed"),
    ("visit", lambda o: o.add(1), "Already borrowed"),
])
def test_methods_take_their_holds(obj, outer, inner, message):
    def fn(item):
        inner(obj)
        return item.upper()

    if message is None:
        assert getattr(obj, outer)(fn) is None
    else:
        with pytest.raises(RuntimeError) as info:
            getattr(obj, outer)(fn)
        assert str(info.value) == message
    # Every hold is released, also after a failure.
    assert obj.add("z") == 3
    assert obj.rewrite(str.upper) is None and obj.get(2) == "Z"


def test_binding_comes_before_the_hold(obj):
    def fn(item):
        obj.get()  # missing argument: binding fails before any hold is asked for

    with pytest.raises(TypeError, match=r"^Probe\.get\(\) missing"):
        obj.rewrite(fn)


# What a class adds beyond methods and properties: a static method, a repr, a
# length, a membership test (each slot under a shared hold), and a class
# without a constructor whose instances only its makers hand out.

def test_static_method_is_called_without_self(obj):
    for made in (probe.Probe.make("m", items=["x"]), obj.make("m", items=["x"])):
        assert type(made) is probe.Probe and made.label == "m" and made.get(0) == "x"
    assert probe.Probe.make("n").get(0) is None
    assert str(inspect.signature(probe.Probe.make)) == "(label, *, items=None)"
    assert probe.Probe.make.__doc__ == "A Probe made without calling the class."
    assert probe.Probe.freeze.__doc__ == "A frozen copy of the label."
    assert probe.Probe.get.__doc__ is None


@pytest.mark.parametrize("call,message", [
    (lambda: probe.Probe.make(), "Probe.make() missing 1 required positional argument: 'label'"),
    (lambda: probe.Probe.make("a", "b"), "Probe.make() takes 1 positional arguments but 2 were given"),
    (lambda: probe.Probe.make("a", size=1), "Probe.make() got an unexpected keyword argument 'size'"),
    (lambda: probe.Probe.make(3), "argument 'label': 'int' object is not an instance of 'str'"),
    (lambda: probe.Probe("a").freeze(1), "Probe.freeze() takes 0 positional arguments but 1 was given"),
])
def test_static_method_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError and str(info.value) == message


def test_repr_len_and_membership(obj):
    assert repr(obj) == "Probe(label='lab', items=2)"
    assert len(obj) == 2 and obj and not probe.Probe("e")
    assert "a" in obj and "z" not in obj and "z" not in probe.Probe("e")
    obj.add("z")
    assert "z" in obj and len(obj) == 3 and repr(obj) == "Probe(label='lab', items=3)"
    with pytest.raises(TypeError) as info:
        5 in obj
    assert type(info.value) is TypeError
    assert str(info.value) == "argument 'item': 'int' object is not an instance of 'str'"
    with pytest.raises(UnicodeEncodeError):
        "\ud800" in obj
    with pytest.raises(TypeError):
        iter(obj)


@pytest.mark.parametrize("inner", [repr, len, lambda o: "a" in o], ids=["repr", "len", "in"])
def test_slots_take_a_shared_hold(obj, inner):
    def fn(item):
        inner(obj)
        return item

    with pytest.raises(RuntimeError) as info:
        obj.rewrite(fn)
    assert str(info.value) == "Already mutably borrowed"
    seen = []
    assert obj.visit(lambda item: seen.append(inner(obj))) is None
    assert seen == [inner(obj)] * 2


def test_class_without_constructor(obj):
    frozen = obj.freeze()
    assert type(frozen) is probe.Frozen and frozen.label == "lab"
    obj.add("c")
    assert frozen.label == "lab"
    with pytest.raises(TypeError, match=r"^cannot create '(builtins\.)?Frozen' instances$"):
        probe.Frozen()
    with pytest.raises(TypeError):
        probe.Frozen.__new__(probe.Frozen)
    with pytest.raises(TypeError):
        type("Sub", (probe.Frozen,), {})
    assert probe.Frozen.__module__ == "builtins" and probe.Frozen.__name__ == "Frozen"
    assert "Frozen object at 0x" in repr(frozen)  # no repr slot: the interpreter's
    assert probe.Frozen.__doc__ == "A label that no one can construct."


@pytest.mark.parametrize("cls", [probe.Probe, probe.Frozen])
def test_class_attributes_cannot_be_rebound(cls):
    with pytest.raises(TypeError):
        cls.label = "other"
    with pytest.raises(TypeError):
        cls.extra = 1
