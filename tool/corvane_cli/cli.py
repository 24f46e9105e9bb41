"""The command line: options, dispatch, and how failures end a run."""

import argparse
import os
import sys
from collections.abc import Callable, Sequence

from . import __version__
from .commands import encoding, events, stats
from .errors import (
    BROKEN_PIPE,
    EXIT_STATUSES,
    FILE_ERROR,
    INTERRUPTED,
    CliError,
    OutputError,
    report,
    writing,
)
from .source import option_codec

DESCRIPTION = "Inspect, check and transcode XML, HTML and SGML files."
FILES = 'a document, "-" for standard input, or a directory (read for its files of markup)'
SEE_EXIT_STATUSES = "The exit statuses are listed by corvane --help."


class Formatter(argparse.HelpFormatter):
    """The help as argparse writes it, with the width found without loading
    shutil, which argparse would import for it at every start-up; a text
    that holds line breaks (the exit statuses) is laid out already."""

    columns: int | None = None

    def __init__(self, prog: str) -> None:
        if Formatter.columns is None:
            Formatter.columns = help_columns()
        super().__init__(prog, width=Formatter.columns - 2)

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        if "\n" in text:
            return "".join(indent + line for line in text.splitlines(keepends=True))
        return super()._fill_text(text, width, indent)


def help_columns() -> int:
    try:
        return int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        pass
    try:
        return os.get_terminal_size(sys.__stdout__.fileno()).columns  # type: ignore[union-attr]
    except (AttributeError, ValueError, OSError):
        return 80


def build_parser() -> argparse.ArgumentParser:
    formatter = Formatter
    parser = argparse.ArgumentParser(
        prog="corvane", description=DESCRIPTION, epilog=EXIT_STATUSES, formatter_class=formatter
    )
    parser.add_argument("--version", action="version", version=f"corvane {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    reading = argparse.ArgumentParser(add_help=False, formatter_class=formatter)
    reading.add_argument(
        "--encoding",
        metavar="ENCODING",
        help="read the input in this encoding instead of naming it from its first bytes",
    )
    reading.add_argument(
        "--max-ratio",
        type=ratio,
        metavar="N",
        help="refuse a compressed input that expands past 64 MiB to more than N times"
        " its size (default: 1000; 0: no limit)",
    )
    reading.add_argument(
        "--no-progress",
        dest="progress",
        action="store_false",
        help="no progress bar on stderr, even for a large file on a terminal",
    )
    parsing = argparse.ArgumentParser(add_help=False, formatter_class=formatter)
    modes = parsing.add_mutually_exclusive_group()
    modes.add_argument("--xml", dest="mode", action="store_const", const="xml", help="parse as XML")
    modes.add_argument(
        "--html",
        dest="mode",
        action="store_const",
        const="html",
        help="parse as HTML: script and style are text, HTML's named references resolve, a page that names"
        " no encoding and is not UTF-8 is read as windows-1252",
    )
    modes.add_argument(
        "--sgml",
        dest="mode",
        action="store_const",
        const="sgml",
        help="parse as plain SGML, with none of HTML's rules (by default the suffix and the first text choose"
        " among the three)",
    )
    parsing.add_argument(
        "--max-entity-expansion",
        type=limit,
        metavar="N",
        help="refuse entities that expand past N characters and past --max-amplification times the input"
        " (default: 8388608; 0 or none: no limit)",
    )
    parsing.add_argument(
        "--max-amplification",
        type=limit,
        metavar="N",
        help="refuse entities that expand past N times the input and past --max-entity-expansion characters"
        " (default: 100; 0 or none: no limit)",
    )

    def command(
        name: str,
        run: Callable[[argparse.Namespace], int],
        text: str,
        parents: list[argparse.ArgumentParser],
        more: str = "",
    ) -> argparse.ArgumentParser:
        sub = commands.add_parser(
            name,
            help=text,
            description=text[0].upper() + text[1:] + "." + (f" {more}" if more else ""),
            parents=parents,
            epilog=SEE_EXIT_STATUSES,
            formatter_class=formatter,
        )
        sub.set_defaults(run=run, usage=sub)
        return sub

    walking = argparse.ArgumentParser(add_help=False, formatter_class=formatter)
    walking.add_argument(
        "--follow-links",
        action="store_true",
        help="in a directory, also read through symbolic links (a FILE named is always read)",
    )
    jobs = argparse.ArgumentParser(add_help=False, formatter_class=formatter)
    jobs.add_argument(
        "--jobs",
        "-j",
        type=positive,
        metavar="N",
        help="read the files with N processes (default: one per core)",
    )

    events_command = command(
        "events",
        events,
        "print the documents' events, one line each",
        [reading, parsing, walking, jobs],
        "Start and end tags, text, references left unresolved, comments, CDATA sections,"
        " processing instructions and declarations, as the parser reported them.",
    )
    events_command.add_argument("files", metavar="FILE", nargs="+", help=FILES)
    events_command.add_argument(
        "--color",
        "--colour",
        choices=("auto", "always", "never"),
        default="auto",
        help="colour the lines: auto (the default) on a terminal unless NO_COLOR is set,"
        " or when FORCE_COLOR is set",
    )
    events_command.add_argument("--json", action="store_true", help="write JSON Lines, one object per event")

    encoding_command = command(
        "encoding",
        encoding,
        "name each file's encoding and how it was found",
        [walking],
        "Prints FILE: NAME (HOW), HOW being byte-order mark, byte pattern, declaration, meta or default,"
        " and the compression if any.",
    )
    encoding_command.add_argument("files", metavar="FILE", nargs="+", help=FILES)

    recode_command = command(
        "recode",
        recode,
        "write the document in another encoding",
        [reading],
        "The XML declaration names the new encoding by its registered name. A character the"
        " encoding cannot hold is an error that says where it is, unless --xmlcharrefs is given.",
    )
    recode_command.add_argument("file", metavar="FILE", help='the document, or "-" for standard input')
    recode_command.add_argument(
        "--to", required=True, metavar="ENCODING", help="the encoding to write, in any of Python's spellings"
    )
    recode_command.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help="where to write (standard output if not given); a file is replaced only once all is written",
    )
    recode_command.add_argument("--in-place", action="store_true", help="replace FILE itself")
    recode_command.add_argument(
        "--xmlcharrefs",
        action="store_true",
        help="write characters the target encoding cannot hold as character references",
    )

    stats_command = command(
        "stats",
        stats,
        "count events and elements, with the time taken",
        [reading, parsing, walking, jobs],
        "For each file: the events by kind, the elements by name, the bytes read, the characters,"
        " the time and the throughput.",
    )
    stats_command.add_argument("files", metavar="FILE", nargs="+", help=FILES)
    stats_command.add_argument("--json", action="store_true", help="one JSON object per file")

    command("demo", demo, "show the native modules at work on bundled samples", [])
    return parser


def demo(args: argparse.Namespace) -> int:
    from .demo import demo as run

    return run(args)


def recode(args: argparse.Namespace) -> int:
    from .recode import recode as run

    return run(args)


def positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a number of processes: {text!r}")
    return value


def ratio(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not value >= 0:
        raise argparse.ArgumentTypeError(f"not a ratio: {text!r}")
    return value


def limit(text: str) -> int:
    """A limit of the layer's: a count, or "none" (or 0) for no limit."""
    if text.lower() == "none":
        return 0
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f'not a limit (a count, or "none"): {text!r}')
    return value


def silence_stdout() -> None:
    # Whatever is still buffered for the closed pipe would fail again when
    # the interpreter flushes it on the way out.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError):
        pass


def parse_arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = build_parser()
    args, unknown = parser.parse_known_args(argv)
    if unknown:
        # Told with the usage of the command they were given to.
        args.usage.error("unrecognized arguments: " + " ".join(unknown))
    if getattr(args, "encoding", None) is not None:
        option_codec(args.encoding, "--encoding")
    return args


def main(argv: Sequence[str] | None = None, ready: Callable[[], object] | None = None) -> int:
    try:
        args = parse_arguments(argv)
        if ready is not None:
            ready()
        status: int = args.run(args)
        writing("<stdout>", sys.stdout.flush)
        return status
    except OutputError as exc:
        silence_stdout()
        report(exc)
        return exc.status
    except CliError as exc:
        report(exc)
        return exc.status
    except KeyboardInterrupt:
        report(CliError("interrupted"))
        return INTERRUPTED
    except BrokenPipeError:
        # The reader has all it wanted, as with `| head`: nothing to say.
        silence_stdout()
        return BROKEN_PIPE
    except OSError as exc:
        where = f"{exc.filename}: " if exc.filename else ""
        report(CliError(f"{where}{exc.strerror or exc}"))
        return FILE_ERROR
