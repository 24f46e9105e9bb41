"""Sphinx's configuration for the documentation site (`make docs`)."""

import re
import sys
from importlib import metadata
from pathlib import Path

DOCS = Path(__file__).resolve().parent
sys.path.insert(0, str(DOCS / "_ext"))

project = "corvane"
author = "the corvane developers"
project_copyright = "the corvane developers, under the MIT licence"
release = metadata.version("corvane")

extensions = ["myst_parser", "sphinx.ext.autodoc", "cli_reference"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["requirements.txt"]
# "#section" links to headings of a page, as they work on a repository's
# own rendering of the same Markdown.
myst_heading_anchors = 3

html_theme = "furo"
html_title = f"corvane {release}"
html_static_path: list[str] = []

autodoc_member_order = "bysource"
autodoc_typehints = "signature"

# The guide's pages in reading order; a page that is not named here follows
# them. The guide's toctree in index.md names them with a glob, which this
# ordered list replaces, so that a page joins the site by being written.
GUIDE = ["documents", "events", "trees", "xml", "html", "corpora", "limits"]
GUIDE_GLOB = re.compile(r"^guide/\*$", re.MULTILINE)


def guide_pages() -> list[str]:
    present = {path.stem for path in (DOCS / "guide").glob("*.md")}
    ordered = [name for name in GUIDE if name in present] + sorted(present - set(GUIDE))
    return [f"guide/{name}" for name in ordered]


def order_the_guide(app: object, docname: str, source: list[str]) -> None:
    if docname == "index":
        source[0] = GUIDE_GLOB.sub("\n".join(guide_pages()), source[0])


# The layer's overloads tell a result's type by `positions` alone and take
# the other options as **options; autodoc would show them in place of the
# function's own signature, which names every option with its default.
OVERLOADED = ("corvane_markup.events", "corvane_markup.trees")


def show_the_implementations(app: object) -> None:
    from sphinx.pycode import ModuleAnalyzer

    for name in OVERLOADED:
        analyzer = ModuleAnalyzer.for_module(name)
        analyzer.analyze()
        analyzer.overloads.clear()


def setup(app: object) -> None:
    app.connect("source-read", order_the_guide)  # type: ignore[attr-defined]
    app.connect("builder-inited", show_the_implementations)  # type: ignore[attr-defined]
