"""The documentation's links hold: every relative markdown link of the README and of docs/ (the
reference's pages included) names a file that exists and, with `#anchor`, a heading of that
file, by the anchors GitHub gives headings. Every page of the reference is one its index
lists and starts with a link back to the index, and no text names the single-page reference
that the folder replaced."""

import os
import re
import unicodedata
import unittest

import reference_pages

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SKIPPED_FOLDERS = {".git", "node_modules"}


def source_files(extensions):
    """Files of the source tree whose names end with one of `extensions`, build folders
    (`_build*`) and hidden folders left out."""
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = sorted(s for s in subfolders
                               if not s.startswith((".", "_build")) and s not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(extensions):
                yield os.path.join(folder, name)


def documents():
    """The README and every markdown file under docs/."""
    docs = os.path.join(ROOT, "docs")
    return [os.path.join(ROOT, "README.md")] + [path for path in source_files((".md",))
                                                if path.startswith(docs + os.sep)]


def without_code(text):
    """The text with fenced blocks and code spans blanked (same length, newlines kept), so that
    neither a `#` comment nor a bracket inside code counts as a heading or a link."""
    out, fenced = [], False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
            out.append("")
        else:
            out.append("" if fenced else line)
    text = "\n".join(out)
    # A code span: a run of backticks to the next run of the same length, within a paragraph.
    def blank(match):
        ticks = match.group(1)
        return ticks + re.sub(r"[^\n]", " ", match.group(2)) + ticks
    return re.sub(r"(?<!`)(`+)(?!`)((?:(?!\n\n).)*?)(?<!`)\1(?!`)", blank, text, flags=re.S)


def slug(heading):
    """GitHub's anchor of a heading's text: inline code and links as their text, lower-case,
    every character but letters, digits, marks, spaces, hyphens and underscores dropped,
    spaces made hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).replace("`", "").strip().lower()
    kept = "".join(c for c in text if c.isalnum() or c in " -_" or unicodedata.category(c).startswith("M"))
    return kept.replace(" ", "-")


def anchors(text):
    """Every heading anchor of a markdown text, a repeated one with -1, -2, ... as GitHub numbers them."""
    found, seen = set(), {}
    for plain, line in zip(without_code(text).split("\n"), text.split("\n")):
        match = re.match(r" {0,3}#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$", line)
        if not match or not plain.strip():  # not a heading, or a line of a fenced block
            continue
        base = slug(match.group(1))
        anchor, n = base, seen.get(base, 0)
        while anchor in found:
            n += 1
            anchor = f"{base}-{n}"
        seen[base] = n
        found.add(anchor)
    return found


def links(text):
    """(line, target) of every inline link and image of a markdown text, code left out."""
    plain = without_code(text)
    return [(plain.count("\n", 0, m.start()) + 1, m.group(1))
            for m in re.finditer(r"\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)", plain)]


class Anchors(unittest.TestCase):
    def test_github_anchor_rule(self):
        text = ("# `host_control`\n## The host's side of a workflow\n"
                "## Knowledge: `feature_policy.knowledge_enabled` and knowledge entries\n"
                "## Verdict, PyCriterionResult, SkillCandidate\n### Refused requests\n### Refused requests\n"
                "```python\n# Refused requests\n```\n## Refused requests\n")
        self.assertEqual(anchors(text), {
            "host_control", "the-hosts-side-of-a-workflow",
            "knowledge-feature_policyknowledge_enabled-and-knowledge-entries",
            "verdict-pycriterionresult-skillcandidate", "refused-requests", "refused-requests-1", "refused-requests-2"})


class DocumentLinks(unittest.TestCase):
    def test_every_relative_link_names_a_file_and_a_heading(self):
        cache = {}
        checked = 0
        for path in documents():
            text = open(path, encoding="utf-8").read()
            for line, target in links(text):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):  # https:, mailto:: not ours to check
                    continue
                where = f"{os.path.relpath(path, ROOT)}:{line}"
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                checked += 1
                with self.subTest(link=f"{where} {target}"):
                    self.assertTrue(os.path.exists(linked), f"{where}: the link {target} names no file")
                    if anchor:
                        self.assertTrue(linked.endswith(".md"), f"{where}: the link {target} has an anchor "
                                        f"in a file that is not markdown")
                        if linked not in cache:
                            cache[linked] = anchors(open(linked, encoding="utf-8").read())
                        self.assertIn(anchor, cache[linked], f"{where}: the link {target} names no heading of "
                                      f"{os.path.relpath(linked, ROOT)}")
        self.assertGreater(checked, 0)

    def test_the_index_lists_every_page_and_every_page_links_back(self):
        listed = reference_pages.listed_pages()
        self.assertEqual(len(listed), len(set(listed)), "the index lists a page twice")
        in_folder = sorted(name for name in os.listdir(reference_pages.FOLDER) if name.endswith(".md"))
        self.assertEqual(sorted(listed + [reference_pages.INDEX]), in_folder,
                         "the index's table must list every page of docs/reference/, and only those")
        for name, text in reference_pages.pages()[1:]:
            with self.subTest(page=name):
                first, _, rest = text.partition("\n")
                self.assertTrue(first.startswith("[Reference](README.md) › "),
                                f"{name} starts with {first!r}, not a link back to the index")
                self.assertTrue(rest.lstrip("\n").startswith("# "), f"{name}: its title follows the link back")

    def test_no_text_names_the_single_page_reference(self):
        old = "docs/" + "reference.md"
        extensions = (".md", ".py", ".pyi", ".cpp", ".hpp", ".h", ".txt", ".cmake", ".sh", ".toml", ".cfg",
                      "Makefile")
        found = []
        for path in source_files(extensions):
            with open(path, encoding="utf-8", errors="replace") as f:
                found += [f"{os.path.relpath(path, ROOT)}:{number}" for number, line in enumerate(f, 1) if old in line]
        self.assertEqual(found, [], f"these lines name {old}: name the page of docs/reference/ instead")


if __name__ == "__main__":
    unittest.main()
