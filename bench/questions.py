"""What a question of the suite is made of, and how its rows are measured.

A question ("how fast are trees against lxml?") is one table: for each
document, the peers that answer it side by side with ours and, where one is
known, the floor beside them (the least any implementation of the same work
pays here). Every row of a document is timed in the same rounds
(harness.compare), so a slow spell of the machine hits them all alike; the
ratio in a row is the median of the per-round ratios to the document's
reference row. Each row's peak memory is measured apart, in a fresh child
interpreter that runs the row's statement once: what the statement adds to
the process's peak resident set over what the set-up had reached.

A question module holds `QUESTION`, whose `measure` returns its Tables and
the goal figures read from them; run.py runs each in a child of its own.
"""

from __future__ import annotations

import gc
import importlib
import json
import resource
import statistics
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

from harness import Case, Settings, Timing, compare, ratio

HERE = Path(__file__).resolve().parent
MB = 1 << 20


@dataclass
class Doc:
    """A document a question reads: `path` on disk (the peers read files as
    users hand them files), `name` and `origin` for the report."""

    name: str
    origin: str
    path: Path
    size: int  # bytes

    @property
    def mb(self) -> float:
        return self.size / MB


@dataclass
class Row:
    """One line of a table: `stmt` run in the environment that
    `module.env(path)` makes. `floor`: a part of the floor, whose time is
    summed with the other parts into the document's floor row. `memory`:
    whether the peak memory is measured (a floor's parts hold set-up of
    their own that would hide it)."""

    label: str
    stmt: str
    floor: bool = False
    memory: bool = True
    max_mb: float | None = None  # documents above this size skip the row


@dataclass
class Line:
    document: str
    mb: float
    label: str
    ms: float
    vs: float | None  # the row's time over the reference's, per round
    peak_mib: float | None
    spread: float = 0.0

    @property
    def ms_per_mb(self) -> float:
        return self.ms / self.mb if self.mb else 0.0


@dataclass
class Figure:
    """A goal read from the tables: `measured` against `target`."""

    text: str
    measured: float | None
    target: float | None
    at_least: bool = True
    unit: str = "x"

    @property
    def outcome(self) -> str:
        if self.measured is None:
            return "not measured"
        if self.target is None:
            return "shown"
        met = self.measured >= self.target if self.at_least else self.measured <= self.target
        return "met" if met else "missed"

    def cell(self, value: float | None) -> str:
        if value is None:
            return "-"
        return f"{value:.2f}{self.unit}" if self.unit == "x" else f"{value:.1f} {self.unit}"

    @property
    def target_text(self) -> str:
        if self.target is None:
            return "-"
        return ("at least " if self.at_least else "at most ") + self.cell(self.target)


@dataclass
class Table:
    key: str
    title: str
    reference: str  # the label of the row the ratios divide by
    lines: list[Line] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)
    figures: list[Figure] = field(default_factory=list)
    chart: bool = True  # whether time per MB says something across its documents

    def line(self, document: str, label: str) -> Line | None:
        return next((x for x in self.lines if x.document == document and x.label == label), None)


@dataclass
class Question:
    key: str
    title: str
    measure: Callable[["Context"], Table]


@dataclass
class Context:
    settings: Settings
    sizes: list[float]  # MiB of the generated documents
    real: bool  # the installed data files and pages too
    folder: Path  # where generated documents are written, shared by the questions
    memory: bool = True


def optional(name: str) -> Any:
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def generated(ctx: Context, stem: str, suffix: str, make: Callable[[int], str], mb: float) -> Doc:
    """A generated document of `mb` MiB, written once per run and read from disk."""
    path = ctx.folder / f"{stem}-{mb:g}.{suffix}"
    if not path.exists():
        path.write_text(make(int(mb * MB)), encoding="utf-8")
    return Doc(f"{stem} {mb:g} MB", f"generated, {mb:g} MiB", path, path.stat().st_size)


def peak(module: str, path: Path, stmt: str) -> float | None:
    """What one run of `stmt` adds to a fresh interpreter's peak resident set, in MiB."""
    request = json.dumps({"module": module, "path": str(path), "stmt": stmt})
    run = subprocess.run(
        [sys.executable, __file__, "--peak", request], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    if run.returncode != 0:
        return None
    return float(run.stdout.split()[-1])


def _status(key: str) -> float | None:
    """A figure of /proc/self/status in MiB, where the system has it."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def _peak_child(request: dict[str, str]) -> None:
    sys.path.insert(0, str(HERE))
    env = importlib.import_module(request["module"]).env(Path(request["path"]))
    gc.collect()
    try:
        # Linux lets a process reset its high-water mark to what it holds
        # now, so that the imports' passing peaks do not hide the run's.
        with open("/proc/self/clear_refs", "w", encoding="ascii") as f:
            f.write("5")
        before = _status("VmRSS")
    except OSError:
        before = None
    exec(request["stmt"], env)
    after = _status("VmHWM") if before is not None else None
    if before is None or after is None:
        # Elsewhere, the peak since start-up, the imports' included.
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
        return
    print(after - before)


def measure_document(
    table: Table,
    module: str,
    doc: Doc,
    rows: list[Row],
    ctx: Context,
    env: dict[str, Any],
    floor_label: str = "floor",
) -> dict[str, Timing]:
    """Times the rows on one document side by side and adds their lines, the
    floor's (the sum of the floor parts, per round) after the others."""
    chosen = [r for r in rows if r.max_mb is None or doc.mb <= r.max_mb]
    skipped = [r.label for r in rows if r not in chosen]
    if skipped:
        table.notes.append(f"{doc.name}: not timed at this size: {', '.join(skipped)}.")
    failed: dict[str, str] = {}
    got = compare([Case(r.label, r.stmt, env) for r in chosen], ctx.settings, failed)
    for label, error in failed.items():
        table.notes.append(f"{doc.name}: {label} failed ({error}): not timed.")
    chosen = [r for r in chosen if r.label in got]
    if table.reference not in got:
        return got
    reference = got[table.reference]
    for r in chosen:
        if r.floor:
            continue
        t = got[r.label]
        mib = peak(module, doc.path, r.stmt) if ctx.memory and r.memory else None
        table.lines.append(Line(doc.name, doc.mb, r.label, t.seconds * 1e3, ratio(t, reference), mib, t.spread))
    parts = [got[r.label] for r in chosen if r.floor]
    if parts and not any(r.floor for r in rows if r.label in failed):
        sums = [sum(s) for s in zip(*(p.samples for p in parts))]
        floor = Timing(floor_label, statistics.median(sums), 0.0, sums)
        got[floor_label] = floor
        table.lines.append(Line(doc.name, doc.mb, floor_label, floor.seconds * 1e3, ratio(floor, reference), None))
    return got


def vs(table: Table, document: str, a: str, b: str) -> float | None:
    """b's time over a's on one document: how many times faster a is than b."""
    x, y = table.line(document, a), table.line(document, b)
    if x is None or y is None or x.vs is None or y.vs is None:
        return None
    return y.vs / x.vs


if __name__ == "__main__" and sys.argv[1:2] == ["--peak"]:
    _peak_child(json.loads(sys.argv[2]))
