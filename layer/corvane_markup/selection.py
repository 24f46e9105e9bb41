"""The tag= filter of events() and iterparse(): element names, and the
wildcards "*", "{uri}*", "{}*", "{*}name" and "{}name"."""

from __future__ import annotations

from collections.abc import Callable, Iterable

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any


def name_matcher(tag: str | Iterable[str]) -> Callable[[str], bool]:
    """A test of element names against a name or a sequence of names:
    "*" (or "{*}*") takes every element, "{uri}*" those in a namespace,
    "{}*" those in none, "{*}local" one local name in any namespace or
    none, "{}local" that name in none, and any other name that name alone,
    as the events give it."""
    tags = [tag] if isinstance(tag, str) else list(tag)
    exact: set[str] = set()
    local: set[str] = set()
    prefixes: list[str] = []
    bare = False
    for one in tags:
        if not isinstance(one, str):
            raise TypeError(f"tag must be a str or a sequence of str, not one holding {type(one).__name__}")
        if one in ("*", "{*}*"):
            return lambda name: True
        if one == "{}*":
            bare = True
        elif one.startswith("{*}"):
            local.add(one[3:])
        elif one.startswith("{}"):
            exact.add(one[2:])
        elif one.startswith("{") and one.endswith("}*"):
            prefixes.append(one[:-1])
        else:
            exact.add(one)
    starts = tuple(prefixes)

    def matches(name: str) -> bool:
        if name in exact or (starts and name.startswith(starts)):
            return True
        if bare and not name.startswith("{"):
            return True
        return bool(local) and name.rpartition("}")[2] in local

    return matches


class Selected:
    """The items of a reading that a test keeps, with the reading's root
    and close()."""

    def __init__(self, reading: Any, keep: Callable[[Any], bool]) -> None:
        self._reading = reading
        self._kept = filter(keep, reading)

    def __iter__(self) -> Selected:
        return self

    def __next__(self) -> Any:
        return next(self._kept)

    @property
    def root(self) -> Any:
        return self._reading.root

    def close(self) -> None:
        self._reading.close()


def tree_selection(tag: str | Iterable[str]) -> Callable[[tuple[str, Any]], bool]:
    """What a tag filter keeps of iterparse's pairs: the start and end of
    the elements it names, and the namespace events; comments and
    processing instructions name no element and are left out."""
    matches = name_matcher(tag)

    def keep(pair: tuple[str, Any]) -> bool:
        kind, value = pair
        if kind in ("start", "end"):
            return matches(value.tag)
        return kind in ("start-ns", "end-ns")

    return keep


def event_selection(tag: str | Iterable[str]) -> Callable[[tuple[str, str, Any]], bool]:
    """What a tag filter keeps of events(): the start and end events of the
    elements it names."""
    matches = name_matcher(tag)

    def keep(event: tuple[str, str, Any]) -> bool:
        return event[0] in ("start", "end") and matches(event[1])

    return keep
