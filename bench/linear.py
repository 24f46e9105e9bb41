"""Hostile shapes of markup take time in proportion to their size.

Each case is a document made of n repeats of a shape that once made the
layer compare each new piece with everything before it. The work for 2n
over the work for n is near 2 on a linear path and near 4 on a quadratic
one. Work is counted in instructions under valgrind's callgrind where it is
installed, as the stable figure on a shared machine; the time for 2n over
the time for n is shown beside it (and is the figure without valgrind),
and it runs a little higher at these sizes, as the tables outgrow the
processor's caches.

`python bench/linear.py [N]` prints the figures of every case at N (and
2N) without the rest of the suite.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from typing import Any, Callable

from harness import Case, Settings, compare, ratio
from questions import MB, Context, Figure, Line, Question, Table

TARGET = 2.3


def unmatched_end_tags(n: int) -> str:
    # Every end tag names an element that is not open, inside n open ones.
    return "<r>" + "<a>" * n + "</b>" * n + "</r>"


def prefixes_on_one_tag(n: int) -> str:
    declared = " ".join(f'xmlns:p{i}="urn:{i}"' for i in range(n))
    used = " ".join(f'p{i}:x="{i}"' for i in range(0, n, 7))
    return f"<r {declared} {used}/>"


def nested_declarations(n: int) -> str:
    return "".join(f'<p{i}:e xmlns:p{i}="urn:{i}">' for i in range(n)) + "</x>" * n


def declared_defaults(n: int) -> str:
    attributes = " ".join(f'a{i} CDATA "{i}"' for i in range(n))
    given = " ".join(f'a{i}="g"' for i in range(0, n, 3))
    return f"<!DOCTYPE r [<!ATTLIST r {attributes}>]><r {given}/>"


@dataclass
class Shape:
    key: str
    title: str
    make: Callable[[int], str]
    stmt: str  # run with `cm` and `text` in its environment
    scale: int  # repeats at the suite's document size of 1 Mi


SHAPES = [
    Shape(
        "9a", "unmatched end tags inside n open elements, tree", unmatched_end_tags, "cm.fromstring(text)", 20000
    ),
    Shape(
        "9b",
        "n namespace prefixes declared on one tag, events with namespaces",
        prefixes_on_one_tag,
        "drain(cm.events(text.encode(), namespaces=True))",
        20000,
    ),
    Shape(
        "9c",
        "n nested elements each declaring a prefix, events with namespaces",
        nested_declarations,
        "drain(cm.events(text.encode(), namespaces=True))",
        20000,
    ),
    Shape(
        "9d", "n declared default attributes on one element, tree", declared_defaults, "cm.fromstring(text)", 10000
    ),
]


def drain(events: Any) -> None:
    for _ in events:
        pass


def instructions(shape: Shape, n: int) -> int | None:
    """The instructions one run of the case at n takes, or None without
    valgrind: a child counted with and without the run, set-up alike."""
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        return None
    counts = []
    for work in ("0", "1"):
        child = subprocess.run(
            [valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null"]
            + [sys.executable, __file__, "--count", shape.key, str(n), work],
            capture_output=True,
            text=True,
            env={**os.environ, "PYTHONHASHSEED": "0"},
        )
        found = re.search(r"Collected : (\d+)", child.stderr)
        if child.returncode != 0 or found is None:
            return None
        counts.append(int(found.group(1)))
    return counts[1] - counts[0]


def measure_shape(table: Table, shape: Shape, n: int, settings: Settings, cm: Any, count: bool) -> None:
    small, large = shape.make(n), shape.make(2 * n)
    got = compare(
        [
            Case("n", shape.stmt, {"cm": cm, "text": small, "drain": drain}),
            Case("2n", shape.stmt, {"cm": cm, "text": large, "drain": drain}),
        ],
        settings,
    )
    name = f"{shape.key}: {shape.title}"
    for label, chars in (("n", len(small)), ("2n", len(large))):
        t = got[label]
        table.lines.append(
            Line(
                name,
                chars / MB,
                f"{label} = {n if label == 'n' else 2 * n}",
                t.seconds * 1e3,
                ratio(t, got["n"]),
                None,
                t.spread,
            )
        )
    counted = [instructions(shape, n), instructions(shape, 2 * n)] if count else [None, None]
    work = counted[1] / counted[0] if counted[0] and counted[1] else None
    what = "instructions" if work is not None else "time"
    table.figures.append(
        Figure(
            f"{shape.key} {shape.title}: {what} for 2n over for n",
            work or ratio(got["2n"], got["n"]),
            TARGET,
            at_least=False,
        )
    )


def measure(ctx: Context) -> Table:
    import corvane_markup as cm

    table = Table("linear", "Hostile shapes: time in proportion to size", "n", chart=False)
    scale = min(ctx.sizes)
    for shape in SHAPES:
        # Instructions are counted under valgrind where it is installed, the
        # stable figure; a quick run has no child under it.
        measure_shape(table, shape, max(500, int(shape.scale * scale)), ctx.settings, cm, ctx.memory)
    table.notes.append(
        "Each shape is a document of n repeats of a construct that once made the layer compare each new "
        "piece with everything before it: near 2 is linear, near 4 quadratic. The goal's figure is the "
        "ratio of instructions counted by callgrind where valgrind is installed (time wanders), else of time."
    )
    return table


QUESTION = Question("linear", "Hostile shapes: time in proportion to size", measure)


def main(argv: list[str]) -> int:
    import corvane_markup as cm

    if argv[1:2] == ["--count"]:
        key, n, work = argv[2:5]
        shape = next(s for s in SHAPES if s.key == key)
        # A tiny run first in both children, so that what a first call sets
        # up (imports, caches) is not counted as work.
        env = {"cm": cm, "text": shape.make(1), "drain": drain}
        exec(shape.stmt, env)
        env["text"] = shape.make(int(n))
        if work == "1":
            exec(shape.stmt, env)
        return 0
    n = int(argv[1]) if len(argv) > 1 else 10000
    table = Table("linear", "Hostile shapes", "n")
    for shape in SHAPES:
        measure_shape(table, shape, n, Settings(rounds=3, warmup=0, min_sample=0.001), cm, True)
    import report

    print(report.console([table]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
