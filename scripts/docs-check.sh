#!/usr/bin/env bash
# Renders the front page and the library's reference page of the site that
# `make docs` built with headless Chromium, into build/docs-check/*.png, and
# checks from the pixels and the rendered DOM that the layout holds (see
# scripts/docs_check.py). Chromium comes from Debian's packages, installed
# when missing.
set -euo pipefail
source "$(dirname "$0")/common.sh"

site="$repo/build/docs"
py="$repo/.venv/docs/bin/python"
if [ ! -f "$site/index.html" ] || [ ! -x "$py" ]; then
    echo "error: no built site in build/docs: run make docs first" >&2
    exit 1
fi
if ! command -v chromium >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "=== installing chromium" >&2
        { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium \
            || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
                apt-get install -y -qq --no-install-recommends chromium; }; } >&2
    else
        echo "error: headless Chromium is needed (Debian: apt-get install chromium)" >&2
        exit 1
    fi
fi
"$py" -m pip install -q -r "$repo/docs/requirements.txt"
"$py" "$repo/scripts/docs_check.py" "$site" "$repo/build/docs-check"
