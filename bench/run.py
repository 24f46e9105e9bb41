"""Runs the benchmark suite: `python bench/run.py` (see `make bench`).

One table per question a user asks (trees, streaming, callbacks, HTML, the
scan, the tool), printed and written to bench/results.md, with a chart per
question under docs/benchmarks/. Generated documents are 1 and 10 MB, and
100 MB too with --large; `--quick` runs the whole suite on small documents
and few rounds, to check that it works, and writes nothing.
"""

from __future__ import annotations

import argparse
import dataclasses
import importlib
import json
import pickle
import subprocess
import sys
import tempfile
from importlib import metadata
from pathlib import Path

import report
from harness import Settings
from questions import Context, Question, Table

HERE = Path(__file__).resolve().parent
CHARTS = HERE.parent / "docs" / "benchmarks"

# In the order of the report.
QUESTIONS = ("trees", "streaming", "callbacks", "pages", "scan", "tool", "linear")

PEERS = ("corvane", "lxml", "pugixml", "RapidXml", "selectolax", "beautifulsoup4", "matplotlib")


def question(name: str) -> Question:
    return importlib.import_module(name).QUESTION


def versions() -> dict[str, str]:
    found = {}
    for name in PEERS:
        try:
            found[name] = metadata.version(name)
        except metadata.PackageNotFoundError:
            found[name] = "not installed"
    return found


def measure(name: str, ctx: Context) -> Table:
    """One question, measured in a child interpreter of its own: what a
    large parse costs depends on what the process allocated and released
    before, so in one process the questions that ran earlier would move
    the figures of the later ones."""
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "table.pickle"
        request = {"name": name, "ctx": dataclasses.asdict(ctx), "out": str(out)}
        request["ctx"]["folder"] = str(ctx.folder)
        run = subprocess.run(
            [sys.executable, __file__, "--question", json.dumps(request)],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        if run.returncode != 0:
            raise RuntimeError(f"{name} failed:\n" + (run.stderr or run.stdout)[-4000:])
        with open(out, "rb") as f:
            return pickle.load(f)


def question_child(request: dict) -> None:
    raw = request["ctx"]
    ctx = Context(Settings(**raw.pop("settings")), folder=Path(raw.pop("folder")), **raw)
    table = question(request["name"]).measure(ctx)
    with open(request["out"], "wb") as f:
        pickle.dump(table, f)


def method(ctx: Context) -> str:
    s = ctx.settings
    return (
        f"The rows of a document are timed with timeit in {s.rounds} rounds after {s.warmup} warm-up "
        f"rounds, each sample lasting at least {s.min_sample * 1e3:.0f} ms, interleaved in a rotating "
        "order, with the interpreter's cyclic collector running as it does for a user (what the set-up "
        "keeps alive is frozen out of its collections). A row's figure is its median; a ratio is the "
        f"median of the ratios of the same rounds. A row whose single run takes over {s.slow_run:g} s "
        f"gets {s.slow_rounds} rounds (one over {5 * s.slow_run:g} s). Each question runs in a child "
        "interpreter of its own, and each row's peak memory in another, fresh one that runs it once. "
        "Generated documents: " + ", ".join(f"{mb} MiB" for mb in ctx.sizes) + "."
    )


def measured_or_failed(name: str, ctx: Context) -> Table:
    try:
        return measure(name, ctx)
    except RuntimeError as e:
        # The other questions' figures are worth keeping.
        print(e, file=sys.stderr)
        q = question(name)
        return Table(q.key, q.title, "", notes=[f"The run of this question failed: {str(e).splitlines()[-1]}"])


def run(ctx: Context, out: Path | None, only: list[str] | None = None) -> list[Table]:
    tables = [measured_or_failed(name, ctx) for name in (only or QUESTIONS)]
    print(report.console(tables))
    if out is not None:
        charts = {}
        for t in tables:
            png = CHARTS / f"{t.key}.png"
            if report.chart(t, png):
                charts[t.key] = f"../docs/benchmarks/{png.name}"
        machine = report.machine(versions())
        (out / "results.md").write_text(report.markdown(tables, machine, method(ctx), charts), encoding="utf-8")
        print(f"\nwrote {out.name}/results.md and {len(charts)} charts")
    return tables


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--quick", action="store_true", help="small documents, few rounds; implies --no-write")
    ap.add_argument("--large", action="store_true", help="100 MB documents too")
    ap.add_argument("--no-write", action="store_true", help="print only")
    ap.add_argument("--only", metavar="QUESTIONS", help="comma-separated, of: " + ", ".join(QUESTIONS))
    ap.add_argument(
        "--instructions",
        action="store_true",
        help="count instructions per code point and per call with valgrind instead (writes bench/instructions.md)",
    )
    args = ap.parse_args(argv)
    if args.instructions:
        import count

        return count.main()
    only = args.only.split(",") if args.only else None
    unknown = set(only or ()) - set(QUESTIONS)
    if unknown:
        raise SystemExit(f"unknown question {', '.join(sorted(unknown))}; the questions are {', '.join(QUESTIONS)}")
    if args.quick:
        settings, sizes = Settings(rounds=2, warmup=0, min_sample=0.001), [0.0625]
    else:
        settings, sizes = Settings(rounds=7, warmup=1), [1, 10] + ([100] if args.large else [])
    # Only a full run of every question replaces the committed figures.
    write = not (args.no_write or args.quick or args.only)
    with tempfile.TemporaryDirectory() as folder:
        ctx = Context(settings, sizes, real=not args.quick, folder=Path(folder), memory=not args.quick)
        run(ctx, HERE if write else None, only)
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--question"]:
        question_child(json.loads(sys.argv[2]))
    else:
        sys.exit(main())
