#!/usr/bin/env bash
# Builds the documentation site with Sphinx into build/docs, every warning an
# error, then runs every example of every page, of README.md and of the
# library's docstrings as a doctest, the way a reader would run them. The
# package and the pinned tools of docs/requirements.txt are installed into
# .venv/docs, for the newest CPython 3.12+ found.
set -euo pipefail
source "$(dirname "$0")/common.sh"

read -r version exe <<<"$(newest_python)"
py=$(make_env "$version" "$exe" docs)
"$py" -m pip install -q -r "$repo/docs/requirements.txt"

cd "$repo"
rm -rf build/docs
# -P: the pages document the installed package, not the source tree.
"$py" -P -m sphinx -W --keep-going -q -b html docs build/docs
"$py" -P -m pytest -q -p no:cacheprovider --doctest-glob='*.md' README.md docs \
    --doctest-modules --pyargs corvane_markup
echo "documentation: build/docs/index.html"
