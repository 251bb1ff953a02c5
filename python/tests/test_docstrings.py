# SPDX-License-Identifier: MIT
"""Every public name of the package and of its compiled module says what it does: a docstring
that is more than the signature pybind11 writes by itself."""

import inspect
import re

import coffer
from coffer import _coffer

# A line pybind11 generates: "name(self: coffer._coffer.Container, path: str) -> None",
# numbered ("1. name(...)") for overloads, or the word "Overloaded function.".
SIGNATURE = re.compile(r"^\s*(\d+\.\s*)?[\w.]+\(.*\)(\s*->\s*.*)?$|^Overloaded function\.$")


def meaning(doc):
    """The docstring without pybind11's signature lines."""
    return " ".join(line for line in (doc or "").splitlines()
                    if line.strip() and not SIGNATURE.match(line)).strip()


def own(cls):
    """The public attributes a class of the package defines itself (not ones it inherits from
    object, tuple or io.RawIOBase, which Python documents)."""
    for name, member in vars(cls).items():
        if name.startswith("_"):
            continue
        if callable(member) or isinstance(member, (property, classmethod, staticmethod)) \
                or type(member).__name__ == "property":
            yield name, member


def public():
    """(dotted name, object) of the modules, their public callables and classes, and the
    public methods and properties the classes define."""
    for module in (coffer, _coffer):
        yield module.__name__, module
        for name in dir(module):
            member = getattr(module, name)
            if name.startswith("_") or inspect.ismodule(member) or not callable(member):
                continue
            yield f"{module.__name__}.{name}", member
            if inspect.isclass(member):
                for cls in member.__mro__:
                    if cls.__module__.startswith("coffer"):
                        for attr, value in own(cls):
                            yield f"{cls.__module__}.{cls.__qualname__}.{attr}", value


def test_every_public_callable_and_property_has_a_docstring_beyond_its_signature():
    found = dict(public())
    # The walk reaches what it must, so that an empty walk cannot pass.
    for name in ("coffer.open", "coffer.Group", "coffer._coffer.Container.set_url",
                 "coffer._coffer.Frame.compressed", "coffer.FrameStream.seek",
                 "coffer._coffer.Container.set_int8", "coffer.Container.walk"):
        assert name in found, name
    # Its own docstring: inspect.getdoc would lend an override the one of the method it
    # overrides.
    bare = sorted(name for name, member in found.items()
                  if len(meaning(member.__doc__).split()) < 3)
    assert bare == [], "without a docstring that says what it does: " + ", ".join(bare)


def test_the_signature_filter_keeps_prose():
    generated = "set_url(self: coffer._coffer.Container, path: str, url: str) -> None\n"
    assert meaning(generated) == ""
    assert meaning(generated + "\nStores a URL.") == "Stores a URL."
    assert meaning("Overloaded function.\n\n1. f(x: int) -> None\n") == ""
