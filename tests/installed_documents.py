"""The XML documents and HTML pages that installed packages keep, found
where the XDG base directory rules say data lives: real input for the
comparisons with expat, ElementTree and html.parser."""

import os
import pathlib

# Where installed packages keep XML documents, below each data directory.
INSTALLED = [
    "mime/packages/*.xml",
    "dbus-1/*.conf",
    "dbus-1/system.d/*.conf",
    "polkit-1/actions/*.policy",
    "fontconfig/conf.avail/*.conf",
    "xml/iso-codes/*.xml",
]
PER_PATTERN = 3
LARGEST = 4 << 20


# Pages are compared whole: a sample of them, each at most this large.
PAGES = 60
LARGEST_PAGE = 1 << 20


def data_dirs():
    # The XDG base directory rules give the data directories and their default.
    dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    return [pathlib.Path(base) for base in dirs.split(":") if base]


def installed_documents():
    found = []
    for pattern in INSTALLED:
        matches = sorted(
            path
            for base in data_dirs()
            for path in base.glob(pattern)
            if path.is_file() and 0 < path.stat().st_size <= LARGEST
        )
        found += matches[:PER_PATTERN]
    return found


def installed_pages():
    """HTML pages of the packages' documentation: every how many-th one in
    name order, so that the sample spans the packages."""
    pages = sorted(
        path
        for base in data_dirs()
        for pattern in ("doc/**/*.html", "doc/**/*.htm")
        for path in base.glob(pattern)
        if path.is_file() and 0 < path.stat().st_size <= LARGEST_PAGE
    )
    step = max(1, len(pages) // PAGES)
    return pages[::step][:PAGES]
