"""What the tool reads and how it names it: a directory's regular files
only, symbolic links only when asked, compressed input within its ratio, and
names and labels escaped alike in every output."""

import gzip
import json
import os

import pytest

from cli_support import corvane, failed_with, parsing, posix_only, vexil  # noqa: F401  (fixtures)


@pytest.fixture
def tree(tmp_path):
    """A directory with a document, and outside it a secret one."""
    (tmp_path / "tree" / "sub").mkdir(parents=True)
    (tmp_path / "tree" / "a.xml").write_text("<a>one</a>")
    (tmp_path / "secret.xml").write_text("<secret/>")
    return tmp_path / "tree"


def read_files(result):
    assert "Traceback" not in result.stderr.decode()
    return [json.loads(line)["file"] for line in result.stdout.decode().splitlines()]


@posix_only
def test_a_walk_reads_regular_files_and_follows_links_only_when_asked(parsing, tree):
    os.mkfifo(tree / "fifo.xml")
    (tree / "zero.xml").symlink_to("/dev/zero")
    (tree / "out.xml").symlink_to(tree.parent / "secret.xml")
    (tree / "sub" / "loop").symlink_to(tree)
    (tree / "broken.xml").symlink_to(tree / "missing.xml")
    plain = corvane("stats", "--json", tree)
    # Neither the FIFO nor the device is opened: the run would hang.
    assert plain.returncode == 0
    assert read_files(plain) == [str(tree / "a.xml")]
    assert plain.stderr.decode().splitlines() == [
        f"corvane: warning: {tree / 'fifo.xml'}: skipped: not a regular file"
    ]
    followed = corvane("stats", "--json", "--follow-links", tree)
    assert followed.returncode == 0
    assert read_files(followed) == [str(tree / "a.xml"), str(tree / "out.xml")]
    assert sorted(followed.stderr.decode().splitlines()) == [
        f"corvane: warning: {tree / 'broken.xml'}: skipped: No such file or directory",
        f"corvane: warning: {tree / 'fifo.xml'}: skipped: not a regular file",
        f"corvane: warning: {tree / 'zero.xml'}: skipped: not a regular file",
    ]
    # Named on the command line, a link or a pipe is read as given.
    given = corvane("events", tree / "out.xml")
    assert given.returncode == 0 and b"<secret>" in given.stdout


def test_names_and_labels_are_escaped_alike_in_every_output(parsing, tmp_path):
    name = "a\x1b]0;title\x07\x7f\x9b.xml"
    (tmp_path / name).write_text("<r\x1b\x9b><r\x7f/></r\x1b\x9b>")
    path = str(tmp_path / name)
    shown = str(tmp_path) + "/a&#27;]0;title&#7;&#127;&#155;.xml"
    stats = corvane("stats", tmp_path).stdout.decode()
    assert stats.splitlines()[0] == shown
    assert "elements    r&#27;&#155; 1, r&#127; 1" in stats
    assert corvane("encoding", tmp_path).stdout.decode().startswith(shown + ": utf-8")
    events = corvane("events", tmp_path, tmp_path).stdout.decode()
    assert events.splitlines()[0] == "file    " + shown
    for command in (["stats", "--json"], ["events", "--json"]):
        out = corvane(*command, tmp_path, tmp_path).stdout.decode()
        # JSON's own escapes, for DEL and C1 as for C0: no control is raw.
        assert not any(ch < " " or "\x7f" <= ch <= "\x9f" for ch in out.replace("\n", ""))
        assert "\\u007f\\u009b" in out and "r\\u001b\\u009b" in out
        assert path in {json.loads(line).get("file", json.loads(line).get("name")) for line in out.splitlines()}
    missing = tmp_path / "gone\x1b[2J.xml"
    assert failed_with(corvane("stats", missing), 3).startswith("corvane: " + str(tmp_path) + "/gone&#27;[2J.xml")


def test_max_ratio(parsing, tmp_path):
    bomb = tmp_path / "bomb.xml.gz"
    bomb.write_bytes(gzip.compress(b"<a>" + b" " * (80 << 20) + b"</a>", 9))
    line = failed_with(corvane("stats", bomb), 1, "gzip", "(the limit is --max-ratio)")
    assert "expands more than 1000 times" in line
    assert corvane("stats", "--max-ratio", "0", bomb).returncode == 0
    assert corvane("stats", "--max-ratio", "2000", bomb).returncode == 0
    wrong = corvane("events", "--max-ratio", "many", bomb)
    assert wrong.returncode == 2 and b"--max-ratio: not a ratio: 'many'" in wrong.stderr
