"""The installed type stubs agree with the installed modules, and type checkers
find them."""

import ast
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

MODULES = ["_lumet", "_vexil", "corvane", "_sheaf"]


@pytest.mark.parametrize("name", MODULES)
def test_stub_matches_module(name):
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--ignore-missing-stub", name],
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr


USAGE = Path(__file__).with_name("typed_usage.py")


def test_the_modules_and_the_layer_are_typed(tmp_path):
    """mypy finds the stubs of the modules and the layer's own annotations
    where they are installed, with nothing of the source tree in its path."""
    script = tmp_path / USAGE.name
    script.write_text(USAGE.read_text())
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(script)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.parametrize(
    "line, told",
    [
        ('cm.iterparse(b"<a/>", ("start", "begin"))', 'Argument 2 to "iterparse" has incompatible type'),
        # Events read without positions have none.
        ('[e.line for e in cm.events(b"<a/>")]', '"Event" has no attribute "line"'),
    ],
)
def test_a_misuse_is_a_type_error(tmp_path, line, told):
    script = tmp_path / "misuse.py"
    script.write_text(f"import corvane_markup as cm\n\n{line}\n")
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(script)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    assert run.returncode == 1 and told in run.stdout, run.stdout


def test_the_layer_and_the_tool_check_strictly():
    """Their annotations agree with each other and with the modules' stubs:
    a wrong one hides a fault from every user's type checker."""
    repo = Path(__file__).parent.parent
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "layer/corvane_markup", "tool/corvane_cli"],
        capture_output=True,
        text=True,
        cwd=repo,
    )
    assert run.returncode == 0, run.stdout + run.stderr


NATIVE_PAGE = Path(__file__).resolve().parents[1] / "docs" / "reference" / "native.md"


@pytest.mark.parametrize("name", ["_lumet", "_vexil", "corvane"])
def test_the_native_reference_shows_the_stubs_signatures(name):
    stub = Path(sysconfig.get_path("purelib")) / f"{name}-stubs" / "__init__.pyi"
    # Compared without white space, which the page and ast.unparse lay out apart.
    shown = {
        re.sub(r"\s", "", line)
        for line in re.findall(r"^`{3,4}\{py:(?:function|method)\} (.*)$", NATIVE_PAGE.read_text("utf-8"), re.M)
    }
    for node in ast.walk(ast.parse(stub.read_text(encoding="utf-8"))):
        if isinstance(node, ast.FunctionDef):
            arguments = ast.unparse(node.args).removeprefix("self").removeprefix(", ")
            signature = f"{node.name}({arguments})->{ast.unparse(node.returns)}"
            assert re.sub(r"\s", "", signature) in shown, signature
