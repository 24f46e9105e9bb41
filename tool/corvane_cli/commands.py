"""corvane events, encoding and stats, over files and directory trees."""

from __future__ import annotations

import argparse
import os
import stat
import sys
import time
from collections.abc import Callable, Iterable

from .errors import OK, CliError, Output, OutputError, layer, report, warn, writing
from .markup import EVENT_KINDS, Reading
from .progress import may_draw
from .escapes import json_text, visible
from .render import EventWriter, Painter, wants_colour
from .source import Input, open_input

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

# A directory is read for the files whose suffix names markup, also when
# they are compressed; a file named on the command line is always read.
COMPRESSED_SUFFIXES = (".gz", ".bz2", ".xz")


def is_markup_name(name: str, suffixes: frozenset[str]) -> bool:
    lower = name.lower()
    for suffix in COMPRESSED_SUFFIXES:
        if lower.endswith(suffix):
            lower = lower[: -len(suffix)]
            break
    return os.path.splitext(lower)[1] in suffixes


def input_files(names: Iterable[str], follow_links: bool = False) -> list[str]:
    """The files named, with each directory replaced by its markup files,
    walked in sorted order. A file named is read as it is, whatever it is;
    of what the walk meets, only regular files are read, and symbolic links
    only when `follow_links` is true."""
    found: list[str] = []
    documents = layer().documents
    suffixes = documents.SGML_SUFFIXES | documents.XML_SUFFIXES
    for name in names:
        if name == "-" or not os.path.isdir(name):
            found.append(name)
            continue
        before = len(found)
        walked: set[tuple[int, int]] = set()
        for folder, subfolders, files in os.walk(name, followlinks=follow_links):
            if follow_links and not first_visit(folder, walked):
                # A link back up the tree would make the walk endless.
                subfolders.clear()
                continue
            subfolders.sort()
            for file in sorted(files):
                path = os.path.join(folder, file)
                if is_markup_name(file, suffixes) and is_regular(path, follow_links):
                    found.append(path)
        if len(found) == before:
            warn(f"{name}: no file with a suffix of markup in this directory")
    return found


def first_visit(folder: str, walked: set[tuple[int, int]]) -> bool:
    try:
        info = os.stat(folder)
    except OSError:
        return False
    key = (info.st_dev, info.st_ino)
    if key in walked:
        return False
    walked.add(key)
    return True


def is_regular(path: str, follow_links: bool) -> bool:
    """Whether a file met in a walk is to be read: a FIFO would hang the
    run, a device would never end, and a link may lead out of the tree."""
    try:
        info = os.stat(path) if follow_links else os.lstat(path)
    except OSError as exc:
        warn(f"{path}: skipped: {exc.strerror or exc}")
        return False
    if stat.S_ISLNK(info.st_mode):
        return False
    if not stat.S_ISREG(info.st_mode):
        warn(f"{path}: skipped: not a regular file")
        return False
    return True


class Options:
    """What a command needs to read one file, in a form a worker can take."""

    __slots__ = ("encoding", "mode", "progress", "max_ratio", "json", "colour", "header", "output", "limits")

    def __init__(
        self,
        encoding: str | None,
        mode: str | None,
        progress: bool,
        max_ratio: float | None = None,
        json: bool = False,
        colour: bool = False,
        header: bool = False,  # events: a line naming each file before its events
        output: tuple[str, str] = ("utf-8", "strict"),  # how a worker encodes what it writes
        limits: dict[str, int] | None = None,  # the layer's limits that the user set
    ) -> None:
        self.encoding = encoding
        self.mode = mode
        self.progress = progress
        self.max_ratio = max_ratio
        self.json = json
        self.colour = colour
        self.header = header
        self.output = output
        self.limits = limits or {}


def events_of_file(path: str, options: Options, out: Any) -> None:
    if options.header:
        out.write(file_line("<stdin>" if path == "-" else path, options.json))
    with Input(path, progress=options.progress) as source:
        with open_input(source, options.encoding, options.mode, options.max_ratio) as doc:
            writer = EventWriter(out, options.json, Painter(options.colour))
            for batch in Reading(doc, source, limits=options.limits):
                writer(batch)
                # A reader at the other end of a pipe sees each piece as it
                # is parsed.
                out.flush()


def file_line(label: str, as_json: bool) -> str:
    if as_json:
        return json_text({"event": "file", "name": label}) + "\n"
    return "file".ljust(8) + visible(label) + "\n"


def stats_of_file(path: str, options: Options) -> dict[str, Any]:
    started = time.perf_counter()
    with Input(path, progress=options.progress) as source:
        with open_input(source, options.encoding, options.mode, options.max_ratio) as doc:
            reading = Reading(doc, source, counting=True, limits=options.limits)
            for _ in reading:
                pass
    seconds = time.perf_counter() - started
    kinds, elements = reading.counts
    return {
        "file": source.label,
        "encoding": doc.encoding,
        "found_by": doc.found_by,
        "compression": doc.compression,
        "mode": doc.mode,
        "bytes": doc.bytes_read,
        "characters": reading.characters,
        "seconds": round(seconds, 6),
        "bytes_per_second": round(doc.bytes_read / seconds) if seconds > 0 else None,
        "events": {kind: kinds[kind] for kind in EVENT_KINDS if kind in kinds},
        "elements": dict(sorted(elements.items(), key=lambda item: (-item[1], item[0]))),
    }


def in_worker(task: tuple[str, str, Options, str | None]) -> tuple[Any, str | None, int]:
    """One file's work in a worker process: (output, message, status), the
    output already encoded, so that the parent has only bytes to pass on."""
    from .parallel import Spool

    command, path, options, folder = task
    spool = Spool(folder, *options.output)
    try:
        if command == "events":
            events_of_file(path, options, spool)
        else:
            spool.write(stats_line(stats_of_file(path, options), options.json))
        return spool.result(), None, OK
    except CliError as exc:
        return spool.result(), str(exc), exc.status


def over_files(
    args: argparse.Namespace,
    command: str,
    options: Options,
    one: Callable[[str], None],
    out: Output,
) -> int:
    """Run a command on every file, in order; a failing file is reported
    and the rest go on. With more than one job the files are read by
    worker processes and their output written here in order."""
    paths = input_files(args.files, args.follow_links)
    jobs = min(args.jobs or default_jobs(), len(paths))
    status = OK
    if jobs <= 1:
        for path in paths:
            try:
                one(path)
            except OutputError:
                # The output, not this file, failed: the other files cannot
                # be shown either.
                raise
            except CliError as exc:
                writing("<stdout>", sys.stdout.flush)
                report(exc)
                status = max(status, exc.status)
        return status
    from .parallel import Spool, each_result

    results = each_result(in_worker, command, paths, options, jobs)
    try:
        for result, message, failed in results:
            Spool.copy(result, out)
            if message is not None:
                writing("<stdout>", sys.stdout.flush)
                report(CliError(message))
                status = max(status, failed)
    finally:
        # Ends the workers at once on an interrupt or a closed output.
        results.close()
    return status


def default_jobs() -> int:
    count = getattr(os, "process_cpu_count", os.cpu_count)()
    return count or 1


def limits(args: argparse.Namespace) -> dict[str, int]:
    """The limits given on the command line, as the layer's options (0 for
    none); the layer's defaults stand for the others."""
    given = {"max_entity_expansion": args.max_entity_expansion, "max_amplification": args.max_amplification}
    return {name: value for name, value in given.items() if value is not None}


def events(args: argparse.Namespace) -> int:
    out = Output(sys.stdout, json=args.json)
    colour = not args.json and wants_colour(args.color, sys.stdout)
    single = len(args.files) == 1 and not os.path.isdir(args.files[0])
    # Drawn only where the bar cannot mix with the lines being written.
    progress = args.progress and may_draw(sys.stdout, while_writing=True)
    options = Options(
        args.encoding, args.mode, progress, args.max_ratio, args.json, colour, not single, out.codec(), limits(args)
    )
    status = over_files(args, "events", options, lambda path: events_of_file(path, options, out), out)
    out.flush()
    return status


def encoding(args: argparse.Namespace) -> int:
    out = Output(sys.stdout)

    def one(path: str) -> None:
        with Input(path) as source, open_input(source) as doc:
            how = doc.found_by + (f", {doc.compression}" if doc.compression else "")
            out.write(f"{visible(source.label)}: {doc.encoding} ({how})\n")
            out.flush()

    args.jobs = 1
    return over_files(args, "encoding", Options(None, None, False), one, out)


def stats(args: argparse.Namespace) -> int:
    out = Output(sys.stdout, json=args.json)
    progress = args.progress and may_draw(sys.stdout, while_writing=False)
    options = Options(
        args.encoding, args.mode, progress, args.max_ratio, args.json, output=out.codec(), limits=limits(args)
    )

    def one(path: str) -> None:
        out.write(stats_line(stats_of_file(path, options), args.json))
        out.flush()

    return over_files(args, "stats", options, one, out)


def stats_line(summary: dict[str, Any], as_json: bool) -> str:
    if as_json:
        return json_text(summary) + "\n"
    return stats_text(summary) + "\n"


def listing(counts: dict[str, int]) -> str:
    return ", ".join(f"{visible(name) or '(empty)'} {n}" for name, n in counts.items()) or "none"


def stats_text(summary: dict[str, Any]) -> str:
    rate = summary["bytes_per_second"]
    found = summary["found_by"]
    if summary["compression"]:
        found += ", " + summary["compression"]
    lines = [
        visible(summary["file"]),
        f"  encoding    {summary['encoding']} ({found})",
        f"  mode        {summary['mode']}",
        f"  bytes       {summary['bytes']}",
        f"  characters  {summary['characters']}",
        f"  time        {summary['seconds']:.4f} s",
        f"  throughput  {rate / 1e6:.2f} MB/s" if rate is not None else "  throughput  -",
        f"  events      {listing(summary['events'])}",
        f"  elements    {listing(summary['elements'])}",
    ]
    return "\n".join(lines)
