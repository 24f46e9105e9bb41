"""What positions cost: events() and parse() with positions=True against
the same calls without, side by side in one run (the harness's rotating
rounds), on each installed XML data file (or its generated stand-in).

    python bench/positions.py [--rounds N]

Goals: events with positions at most 1.15 times their time without, trees
at most 1.3 times.
"""

from __future__ import annotations

import argparse
import collections
import sys

from harness import Case, Settings, compare, ratio
from documents import DATA_FILES

EVENTS_GOAL = 1.15
TREES_GOAL = 1.3


def measure(settings: Settings) -> list[tuple[str, float, float, float, float]]:
    """(what, ms without, ms with, ratio, goal) for events and trees."""
    import corvane_markup as cm

    rows = []
    for file in DATA_FILES:
        doc = file.document(1 << 20, True)
        env = {"cm": cm, "data": doc.data, "drain": collections.deque}
        got = compare(
            [
                Case("events", "drain(cm.events(data, mode='xml'), 0)", env),
                Case("events, positions", "drain(cm.events(data, mode='xml', positions=True), 0)", env),
                Case("parse", "cm.parse(data, mode='xml')", env),
                Case("parse, positions", "cm.parse(data, mode='xml', positions=True)", env),
            ],
            settings,
        )
        for what, goal in (("events", EVENTS_GOAL), ("parse", TREES_GOAL)):
            off, on = got[what], got[f"{what}, positions"]
            rows.append((f"{what} ({doc.name})", off.seconds * 1e3, on.seconds * 1e3, ratio(on, off), goal))
    return rows


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=Settings.rounds)
    args = parser.parse_args(argv)
    rows = measure(Settings(rounds=args.rounds))
    print(f"{'case':<24} {'ms off':>8} {'ms on':>8} {'on/off':>7} {'goal':>5}")
    missed = False
    for what, off, on, r, goal in rows:
        missed |= r > goal
        print(f"{what:<24} {off:8.3g} {on:8.3g} {r:7.2f} {goal:5.2f}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
