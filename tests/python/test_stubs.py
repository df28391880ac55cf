"""The type stubs beside the module in the package agree with what the module registers.

The stubs are read as text (ast); stubtest, run as its own test, checks them against the
runtime with mypy. These tests cover what stubtest leaves out: constructor parameters
(the runtime's __new__ takes *args), docstrings, and stub attributes the runtime lacks.
"""

import ast
import pathlib
import types
import unittest

import taloncrest._kernel as k

STUB_PATH = pathlib.Path(k.__file__).with_name("_kernel.pyi")


def parameters(args):
    """(kind, name, default as source text or None) of each parameter, in order."""
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + args.defaults
    out = [("positional_only" if i < len(args.posonlyargs) else "positional_or_keyword", a.arg, d)
           for i, (a, d) in enumerate(zip(positional, defaults))]
    if args.vararg:
        out.append(("var_positional", args.vararg.arg, None))
    out += [("keyword_only", a.arg, d) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        out.append(("var_keyword", args.kwarg.arg, None))
    return [(kind, name, None if d is None else ast.unparse(d)) for kind, name, d in out]


def runtime_parameters(text_signature):
    """The parameters of a __text_signature__, "$self" read as "self"."""
    tree = ast.parse(f"def f{text_signature.replace('$self', 'self')}: pass")
    return parameters(tree.body[0].args)


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def is_static(node):
    return any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in node.decorator_list)


def attribute_docs(class_node):
    """Attribute name -> docstring (or None): annotated attributes and properties."""
    docs = {}
    body = class_node.body
    for i, node in enumerate(body):
        if isinstance(node, ast.AnnAssign):
            after = body[i + 1] if i + 1 < len(body) else None
            text = (after.value.value if isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant)
                    else None)
            docs[node.target.id] = text
        elif isinstance(node, ast.FunctionDef) and is_property(node):
            docs[node.name] = ast.get_docstring(node, clean=False)
    return docs


def top_level_names(tree):
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
    return names


class Stubs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = ast.parse(STUB_PATH.read_text(encoding="utf-8"), filename=str(STUB_PATH))
        cls.marker = STUB_PATH.with_name("py.typed")

    def test_every_exported_name_is_declared(self):
        self.assertTrue(self.marker.is_file(), "py.typed is missing beside the module")
        declared = top_level_names(self.tree)
        self.assertEqual([n for n in k.__all__ if n not in declared], [])

    def check_function(self, node, runtime, where):
        """Parameters and docstring of one stub function against its runtime object."""
        stub = parameters(node.args)
        if where.endswith(".__new__"):
            # The class carries the constructor's signature; the stub's __new__ adds cls.
            self.assertEqual(stub[0][1], "cls", where)
            stub = stub[1:]
        else:
            self.assertEqual(ast.get_docstring(node, clean=False), runtime.__doc__ or None, where)
        self.assertIsNotNone(runtime.__text_signature__, where)
        self.assertEqual(stub, runtime_parameters(runtime.__text_signature__), where)

    def test_signatures_and_docs_match_the_runtime(self):
        for node in self.tree.body:
            if isinstance(node, ast.FunctionDef):
                with self.subTest(function=node.name):
                    self.check_function(node, getattr(k, node.name), node.name)
            if not isinstance(node, ast.ClassDef):
                continue
            cls = getattr(k, node.name)
            with self.subTest(cls=node.name):
                self.assertEqual(ast.get_docstring(node, clean=False), cls.__doc__ or None)
                functions = {f.name: f for f in node.body if isinstance(f, ast.FunctionDef)}
                # A class without a constructor has no text signature and no stub __new__.
                if "__new__" in functions:
                    self.check_function(functions["__new__"], cls, f"{node.name}.__new__")
                else:
                    self.assertIsNone(cls.__text_signature__)
                runtime_attrs = {n: v for n, v in vars(cls).items()
                                 if isinstance(v, types.GetSetDescriptorType) and not n.startswith("__")}
                docs = attribute_docs(node)
                self.assertEqual(sorted(docs), sorted(runtime_attrs))
                for name, doc in docs.items():
                    self.assertEqual(doc, runtime_attrs[name].__doc__, f"{node.name}.{name}")
                for name, f in functions.items():
                    if name == "__new__" or is_property(f):
                        continue
                    runtime = getattr(cls, name)
                    self.assertEqual(is_static(f), isinstance(vars(cls)[name], staticmethod), name)
                    self.check_function(f, runtime, f"{node.name}.{name}")


if __name__ == "__main__":
    unittest.main()
