"""Renders built pages of the documentation with headless Chromium and checks
that their layout holds: a sidebar down the left on a background of its own,
with the site's navigation in it, and the page's title and text in the main
column beside it. A page whose styles did not load comes out as one column
of plain text, and a blank or broken page has no text where it belongs:
both fail.

usage: docs_check.py BUILT_SITE OUTPUT_DIR
"""

from __future__ import annotations

import re
import subprocess
import sys
import tempfile
from collections import Counter
from html.parser import HTMLParser
from pathlib import Path

from PIL import Image

WIDTH, HEIGHT = 1280, 900

# page, the title its main column starts with, and link texts its sidebar holds.
PAGES = [
    ("index.html", "corvane", ["Documents", "Events", "Trees", "The command line"]),
    ("reference/api.html", "The library: corvane_markup", ["The native modules", "Limits and security"]),
]


def chromium(*args: str) -> subprocess.CompletedProcess[str]:
    with tempfile.TemporaryDirectory() as profile:
        return subprocess.run(
            [
                "chromium",
                "--headless",
                # Run as root in CI, where Chromium's sandbox cannot start.
                "--no-sandbox",
                "--disable-gpu",
                "--hide-scrollbars",
                f"--user-data-dir={profile}",
                f"--window-size={WIDTH},{HEIGHT}",
                *args,
            ],
            capture_output=True,
            text=True,
            timeout=120,
            check=True,
        )


class Outline(HTMLParser):
    """The texts of the page's first h1 and of the sidebar's links."""

    def __init__(self) -> None:
        super().__init__()
        self.title = ""
        self.links: list[str] = []
        self.in_title = False
        self.sidebar_depth = 0
        self.in_link = False

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        classes = (dict(attrs).get("class") or "").split()
        if self.sidebar_depth:
            self.sidebar_depth += 1
        elif "sidebar-tree" in classes:
            self.sidebar_depth = 1
        if tag == "h1" and not self.title:
            self.in_title = True
        if tag == "a" and self.sidebar_depth:
            self.in_link = True
            self.links.append("")

    def handle_endtag(self, tag: str) -> None:
        if self.sidebar_depth:
            self.sidebar_depth -= 1
        if tag == "h1":
            self.in_title = False
        if tag == "a":
            self.in_link = False

    def handle_data(self, data: str) -> None:
        if self.in_title:
            self.title += data
        if self.in_link:
            self.links[-1] += data


def differs(pixel: tuple[int, ...], background: tuple[int, ...]) -> bool:
    return sum(abs(a - b) for a, b in zip(pixel, background)) > 60


def check_pixels(image: Image.Image) -> list[str]:
    """What is wrong with the screenshot's layout, if anything."""
    rgb = image.convert("RGB")
    width, height = rgb.size
    # The sidebar's background reaches from the left edge to the main
    # column's, on every row below the header.
    row = height // 2
    side = rgb.getpixel((2, row))
    edge = next((x for x in range(width) if rgb.getpixel((x, row)) != side), width)
    if not 0.15 * width <= edge <= 0.4 * width:
        return [f"no sidebar: the left edge's background ends at x={edge} of {width}"]
    main = Counter(rgb.getpixel((x, y)) for x in range(edge + 20, width - 20, 7) for y in range(0, height, 7))
    main_background = main.most_common(1)[0][0]
    problems = []
    if side == main_background:
        problems.append("the sidebar has no background of its own")

    def marks(left: int, right: int, top: int, bottom: int, background: tuple[int, ...]) -> int:
        return sum(
            differs(rgb.getpixel((x, y)), background) for x in range(left, right, 2) for y in range(top, bottom, 2)
        )

    area = (edge // 2) * (height // 2)
    if marks(0, edge, 0, height, side) < 0.005 * area:
        problems.append("the sidebar holds no text")
    if marks(edge, width, 0, height, main_background) < 0.005 * ((width - edge) // 2) * (height // 2):
        problems.append("the main column holds no text")
    # The title stands at the top of the main column, not pushed down by a
    # navigation laid out above it.
    if marks(edge, width, 0, 120, main_background) < 200:
        problems.append("no title at the top of the main column")
    return problems


def check(site: Path, out: Path, page: str, title: str, links: list[str]) -> list[str]:
    url = (site / page).resolve().as_uri()
    shot = out / (Path(page).stem + ".png")
    chromium(f"--screenshot={shot}", url)
    outline = Outline()
    outline.feed(chromium("--dump-dom", url).stdout)
    problems = [f"{page}: {p}" for p in check_pixels(Image.open(shot))]
    found = re.sub(r"\s+", " ", outline.title).strip().rstrip("#¶ ")
    if found != title:
        problems.append(f"{page}: the title is {found!r}, not {title!r}")
    names = [re.sub(r"\s+", " ", link).strip() for link in outline.links]
    problems += [
        f"{page}: the sidebar has no link {link!r}" for link in links if not any(n.startswith(link) for n in names)
    ]
    print(f"{shot}: {'ok' if not problems else 'FAILED'}")
    return problems


def main() -> int:
    site, out = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    problems = [problem for page in PAGES for problem in check(site, out, *page)]
    for problem in problems:
        print(f"docs-check: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
