"""Every example of README.md, of the documentation's pages and of the
library's docstrings runs as written, the way a reader runs it
(`python -m doctest README.md`): no text is stripped or added first."""

import doctest
import importlib
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]


@pytest.mark.parametrize("page", PAGES, ids=lambda page: page.relative_to(ROOT).as_posix())
def test_page_examples(page, tmp_path):
    # A process of its own, as a reader's: what a page starts (a Dask
    # cluster's threads) stays out of the tests that follow.
    run = subprocess.run(
        [sys.executable, "-P", "-m", "doctest", str(page)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=300,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    if page.name == "README.md":
        assert doctest.DocTestParser().get_examples(page.read_text(encoding="utf-8"))


@pytest.mark.parametrize("name", ["corvane_markup.events", "corvane_markup.trees"])
def test_docstring_examples(name):
    module = importlib.import_module(name)
    tests = doctest.DocTestFinder().find(module)
    assert any(t.examples for t in tests)
    runner = doctest.DocTestRunner()
    for test in tests:
        assert runner.run(test).failed == 0, test.name
