#!/usr/bin/env python3
"""Checks that the sources of each batch unit (cmake/batch_units.cmake) cannot change one another.

A batch includes several sources into one unit, so what one source declares for itself alone
becomes visible to the sources after it: names in an anonymous namespace or declared `static`
at namespace scope, using-declarations and aliases at namespace scope, and macros left defined.
Two definitions of one name are an error the compiler shows; a name that only adds an overload,
or a macro that expands in a later file, would change the other file silently. This check refuses
a batch in which such a name of one source appears as an identifier anywhere in another source
of the batch (comments and literals left out), whether or not the compiler would pick it up.
A name declared inside a named namespace that no other source of the batch opens reaches no
other source: a test file keeps its code in a namespace named after the file, so its helpers,
aliases and using-directives stay its own.

  scripts/check-batches.py [--ordered] --root DIR [--root DIR...] BATCH.cpp...

--ordered looks only at the sources after the one that declares a name: a declaration, a
using-directive or a macro reaches nothing above it in the unit. GoogleTest's TEST macros are
not names of a source.

Exit status 1 with one line per clash: batch, the two sources, the names. Needs universal-ctags.
"""
import argparse
import json
import os
import re
import subprocess
import sys

# What a namespace can hold; locals, parameters and class members are left out.
NAMESPACE_KINDS = {"function", "prototype", "variable", "class", "struct", "union", "enum", "typedef", "alias"}
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# What ctags takes for functions of a test file: the test definitions' macros.
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"}


def masked(text, directives=True):
    """The source with comments and literals (and, with `directives`, preprocessor lines)
    blanked, offsets kept."""
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, min(b, n)):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k + 1)
            j = n if j < 0 else j + len(delim)
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j += 1
        elif directives and c == "#" and (i == 0 or text[i - 1] == "\n"):
            j = text.find("\n", i)
            while j > 0 and text[j - 1] == "\\":
                j = text.find("\n", j + 1)
            j = n if j < 0 else j
        else:
            i += 1
            continue
        blank(i, j)
        i = j
    return "".join(out)


NAMESPACE_OR_BRACE = re.compile(r"\bnamespace\s+([A-Za-z_][\w:]*)?\s*\{|[{}]")


def namespaces(code):
    """The named namespaces a source opens (each as a tuple of names, with every enclosing one)
    and a function giving the named namespaces around an offset of the source."""
    text = masked(code)
    opened, spans, stack = set(), [], []
    for m in NAMESPACE_OR_BRACE.finditer(text):
        if m.group(0) == "}":
            if stack:
                path, start = stack.pop()
                if path is not None:
                    spans.append((start, m.start(), path))
            continue
        outer = next((p for p, _ in reversed(stack) if p is not None), ())
        if m.group(0).startswith("namespace"):
            path = outer + tuple(m.group(1).split("::")) if m.group(1) else outer
            opened.update(path[:k] for k in range(1, len(path) + 1))
            stack.append((path, m.end()))
        else:
            stack.append((None, m.end()))

    def around(offset):
        inside = [(start, path) for start, end, path in spans if start <= offset < end]
        return max(inside)[1] if inside else ()

    return opened, around


def own_names(path, code, around):
    """Names a source declares for itself that a later source of its batch would also see, each
    with the named namespace it is declared in (`around`, from namespaces(), gives that of an
    offset)."""
    names = set()
    tags = subprocess.run(["ctags", "--output-format=json", "--fields=*", "--kinds-C++=*", "-f", "-", path],
                          capture_output=True, text=True, check=True).stdout
    for line in tags.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or tag["name"].startswith("__anon") or tag["name"] in TEST_MACROS:
            continue
        scope, scope_kind = tag.get("scope", ""), tag.get("scopeKind", "")
        if tag["kind"] != "macro" and (tag["kind"] not in NAMESPACE_KINDS or scope_kind not in ("", "namespace")):
            continue
        local = "__anon" in scope.split("::")[-1] if scope else False
        # A member of a class of an anonymous namespace is reached through its class.
        if "__anon" in scope and not local:
            continue
        static = "static" in tag.get("properties", "") and scope_kind in ("", "namespace")
        where = tuple(part for part in scope.split("::") if part and "__anon" not in part)
        if local or static:
            names.add((tag["name"], where))
        if tag["kind"] == "macro" and not re.search(r"^\s*#\s*undef\s+%s\b" % re.escape(tag["name"]), code, re.M):
            names.add((tag["name"], ()))
    # Using-declarations, aliases and using-directives at namespace scope (not indented).
    # A using-declaration or -directive that the other source repeats word for word adds
    # nothing to it.
    usings = set()
    for m in re.finditer(r"^using\s+(namespace\s+)?([A-Za-z_][\w:]*)[^;]*;", code, re.M):
        name = "using namespace " + m.group(2) if m.group(1) else m.group(2).split("::")[-1]
        names.add((name, around(m.start())))
        usings.add((name, " ".join(m.group(0).split())))
    return names, usings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", action="append", required=True)
    ap.add_argument("--ordered", action="store_true")
    ap.add_argument("batches", nargs="+")
    args = ap.parse_args()
    clashes = 0
    for batch in args.batches:
        with open(batch) as f:
            includes = re.findall(r'^#include "([^"]+)"', f.read(), re.M)
        sources = []
        for inc in includes:
            path = next((os.path.join(r, inc) for r in args.root if os.path.exists(os.path.join(r, inc))), None)
            if path is None:
                print(f"{batch}: cannot find {inc}")
                return 1
            with open(path, encoding="utf-8") as f:
                code = f.read()
            stripped = masked(code, directives=False)
            opened, around = namespaces(code)
            names, usings = own_names(path, code, around)
            lines = {" ".join(line.split()) for line in code.splitlines()}
            sources.append((inc, names, usings, opened, lines, set(IDENT.findall(stripped))))
        for i, (a, names_a, usings_a, _, _, _) in enumerate(sources):
            for j, (b, _, _, opened_b, lines_b, tokens_b) in enumerate(sources):
                if a == b or (args.ordered and j < i):
                    continue
                repeated = {name for name, line in usings_a if line in lines_b}
                # A name inside a named namespace that b never opens reaches b only by its
                # qualified name, which b then means.
                hit = sorted({x for x, where in names_a if x not in repeated
                              and all(where[:k] in opened_b for k in range(1, len(where) + 1))
                              and (x.startswith("using namespace ") or x in tokens_b)})
                if hit:
                    clashes += 1
                    print(f"{os.path.basename(batch)}: {a} declares {', '.join(hit)}, which {b} also names")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
