"""The suite's output: the console tables, results.md and a chart per question."""

from __future__ import annotations

import os
import platform
import pyexpat
from pathlib import Path

from questions import Figure, Line, Table


def _first(path: str, key: str) -> str:
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith(key):
                    return (
                        line.split(":", 1)[1].strip() if ":" in line else line.split("=", 1)[1].strip().strip('"')
                    )
    except OSError:
        pass
    return ""


def machine(versions: dict[str, str]) -> list[str]:
    """The machine in words: no paths, no host names."""
    cpu = _first("/proc/cpuinfo", "model name") or platform.processor() or "unknown"
    mem = _first("/proc/meminfo", "MemTotal")
    mem_text = f"{int(mem.split()[0]) / 1024 / 1024:.0f} GiB memory" if mem else "memory unknown"
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:
        usable = os.cpu_count() or 0
    system = _first("/etc/os-release", "PRETTY_NAME=") or platform.system()
    lines = [
        f"CPU: {cpu}, {os.cpu_count()} logical cores ({usable} usable by this run), {mem_text}",
        f"System: {system}, kernel {platform.release()}, {platform.machine()}",
        f"Python: CPython {platform.python_version()} ({platform.python_compiler()})",
        f"Peers: {pyexpat.EXPAT_VERSION}; html.parser of the same Python",
    ]
    lines += [f"{name}: {version}" for name, version in versions.items()]
    lines.append("The machine is shared with other work; every table compares rows timed in the same rounds.")
    return lines


COLUMNS = ["document", "MB", "row", "ms", "ms per MB", "time / first row", "peak MiB"]


def _cells(line: Line) -> list[str]:
    return [
        line.document,
        f"{line.mb:.1f}" if line.mb else "-",
        line.label,
        f"{line.ms:.4g}",
        f"{line.ms_per_mb:.3g}" if line.mb else "-",
        "-" if line.vs is None else f"{line.vs:.2f}",
        "-" if line.peak_mib is None else f"{line.peak_mib:.1f}",
    ]


def _figure_cells(f: Figure) -> list[str]:
    return [f.text, f.cell(f.measured), f.target_text, f.outcome]


def _plain(columns: list[str], rows: list[list[str]]) -> list[str]:
    widths = [max(len(str(x)) for x in col) for col in zip(columns, *rows)]
    fmt = "  ".join("{:<%d}" % w for w in widths)
    return [fmt.format(*columns)] + [fmt.format(*row) for row in rows]


def _md(columns: list[str], rows: list[list[str]]) -> list[str]:
    out = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    return out + ["| " + " | ".join(str(c).replace("|", "\\|") for c in row) + " |" for row in rows]


FIGURE_COLUMNS = ["figure", "measured", "goal", "outcome"]


def console(tables: list[Table]) -> str:
    out = []
    for t in tables:
        out += ["", f"== {t.title} ==", *_plain(COLUMNS, [_cells(x) for x in t.lines])]
        if t.figures:
            out += ["", *_plain(FIGURE_COLUMNS, [_figure_cells(f) for f in t.figures])]
    return "\n".join(out)


def goals(tables: list[Table]) -> list[Figure]:
    return [f for t in tables for f in t.figures if f.target is not None]


def markdown(tables: list[Table], machine: list[str], method: str, charts: dict[str, str]) -> str:
    out = [
        "# Benchmark results",
        "",
        "Written by `make bench` (bench/run.py): do not edit by hand.",
        "",
        "## The goals, read from the tables",
        "",
        *_md(FIGURE_COLUMNS, [_figure_cells(f) for f in goals(tables)]),
        "",
    ]
    for t in tables:
        out += [f"## {t.title}", ""]
        if t.key in charts:
            out += [f"![{t.title}: milliseconds per MB of each row]({charts[t.key]})", ""]
        out += [
            "The ratio column is each row's time over the first row's of the same document, the "
            "median of the ratios of the same rounds; below 1 is faster than it.",
            "",
            *_md(COLUMNS, [_cells(x) for x in t.lines]),
            "",
        ]
        shown = [f for f in t.figures if f.target is None and f.measured is not None]
        if shown:
            out += [*_md(FIGURE_COLUMNS[:2], [_figure_cells(f)[:2] for f in shown]), ""]
        out += [*t.notes, ""] if t.notes else []
    out += ["## How it was measured", "", method, "", "## Machine", ""] + [f"- {x}" for x in machine]
    return "\n".join(out).replace("\n\n\n", "\n\n").rstrip() + "\n"


def chart(table: Table, path: Path) -> bool:
    """Milliseconds per MB of each row, a group of bars per document; False
    when matplotlib is missing or the table has no sized document."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    if not table.chart:
        return False
    docs = list(dict.fromkeys(x.document for x in table.lines if x.mb))
    labels = list(dict.fromkeys(x.label for x in table.lines if x.mb))
    if not docs:
        return False
    fig, ax = plt.subplots(figsize=(10, 0.9 + 0.32 * len(docs) * len(labels) ** 0.5 + 0.25 * len(labels)))
    height = 0.8 / len(labels)
    colours = plt.get_cmap("tab20").colors
    for i, label in enumerate(labels):
        values = []
        for d in docs:
            line = table.line(d, label)
            values.append(line.ms_per_mb if line else 0.0)
        ax.barh([j + i * height for j in range(len(docs))], values, height, label=label, color=colours[i % 20])
    ax.set_yticks([j + 0.4 - height / 2 for j in range(len(docs))], docs, fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("milliseconds per MB (shorter is faster)")
    ax.set_title(table.title, fontsize=10)
    ax.legend(fontsize=7, loc="best")
    ax.tick_params(labelsize=7)
    fig.tight_layout()
    # No date or software version in the file, so that an unchanged chart
    # stays byte for byte the same.
    fig.savefig(path, dpi=80, metadata={"Software": None})
    plt.close(fig)
    return True
