"""The type stubs name what the module has: every public class, method,
property and function, and nothing it lacks."""
import ast
from pathlib import Path

import velmora
from velmora import _velmora

STUBS = Path(velmora.__file__).with_name("_velmora.pyi")


def stub_names():
    tree = ast.parse(STUBS.read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body
                                if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
    return names


def module_names():
    names = {}
    for name in dir(_velmora):
        if name.startswith("_"):
            continue
        value = getattr(_velmora, name)
        names[name] = ({n for n in vars(value) if not n.startswith("_")} if isinstance(value, type) else None)
    return names


def test_the_stubs_describe_the_module():
    assert stub_names() == module_names()


def test_the_package_exports_the_module_and_draw():
    assert set(velmora.__all__) == set(module_names()) | {"draw"}
