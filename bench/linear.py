"""Goal 9: hostile shapes of markup take time in proportion to their size.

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

import registry
from harness import Case, Settings, compare, ratio
from registry import Context, Goal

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


def measure(shape: Shape, n: int, settings: Settings, cm: Any, count: bool = True) -> Goal:
    goal = Goal(shape.key, f"Linear time: {shape.title}, work for 2n / work for n", TARGET, False)
    goal.columns = ["n", "ms", "T(2n) / T(n)", "instructions", "I(2n) / I(n)"]
    small, large = shape.make(n), shape.make(2 * n)
    got = compare(
        [
            Case("n", shape.stmt, {"cm": cm, "text": small, "drain": drain}),
            Case("2n", shape.stmt, {"cm": cm, "text": large, "drain": drain}),
        ],
        settings,
    )
    timed = ratio(got["2n"], got["n"])
    counted = [instructions(shape, n), instructions(shape, 2 * n)] if count else [None, None]
    work = counted[1] / counted[0] if counted[0] and counted[1] else None
    goal.measured = work if work is not None else timed
    goal.rows.append([str(n), f"{got['n'].seconds * 1e3:.3g}", "", f"{counted[0] or '-'}", ""])
    goal.rows.append(
        [
            str(2 * n),
            f"{got['2n'].seconds * 1e3:.3g}",
            f"{timed:.2f}",
            f"{counted[1] or '-'}",
            f"{work:.2f}" if work is not None else "-",
        ]
    )
    goal.bars.append((shape.key, goal.measured))
    goal.notes.append(
        f"{len(small)} and {len(large)} characters; the figure is "
        + ("the instructions' ratio." if work is not None else "the time's ratio (valgrind is not installed).")
    )
    return goal


def goals(settings: Settings, document_size: int) -> list[Goal]:
    try:
        import corvane_markup as cm
    except ImportError:
        return [Goal(s.key, s.title, TARGET, False, absent="corvane_markup is not installed") for s in SHAPES]
    scale = document_size / (1 << 20)
    # Tiny documents are the test suite's: no child under valgrind then.
    count = document_size >= 1 << 14
    return [measure(shape, max(500, int(shape.scale * scale)), settings, cm, count) for shape in SHAPES]


@registry.group("9", "Linear time on hostile shapes of markup")
def linear_goals(ctx: Context) -> list[Goal]:
    return goals(ctx.settings, ctx.sizes.document)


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
    for shape in SHAPES:
        goal = measure(shape, n, Settings(rounds=3, warmup=0, min_sample=0.001), cm)
        times = ", ".join(row[1] for row in goal.rows)
        print(f"{shape.key} {shape.title}: {times} ms, time {goal.rows[1][2]}, instructions {goal.rows[1][4]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
