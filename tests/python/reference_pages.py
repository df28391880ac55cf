"""The reference's pages (docs/reference/) in the order its index lists them: the index
(README.md), then the first link of each row of its table, `| [Title](page.md) | ...`, as
reference_gen reads them. The doc tests read the pages in this order."""

import os
import re

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "reference")
INDEX = "README.md"


def listed_pages():
    """The file names the index's table lists, in order (the index itself not included)."""
    with open(os.path.join(FOLDER, INDEX), encoding="utf-8") as f:
        return re.findall(r"^\| \[[^\]]*\]\(([^)]*)\)", f.read(), re.M)


def pages():
    """(file name, text) of the index and every page it lists, in the index's order."""
    out = []
    for name in [INDEX] + listed_pages():
        with open(os.path.join(FOLDER, name), encoding="utf-8") as f:
            out.append((name, f.read()))
    return out
