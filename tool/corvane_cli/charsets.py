"""The names other readers know Python's codecs by.

An XML declaration names its encoding for every reader, not only Python's:
the name written there is the one registered with IANA (its preferred MIME
name where it has one), whatever spelling the command was given. Only names
that every supported Python looks up to the same codec again are used, so
that the output reads back here too: IBM01140, IBM00858, windows-874 and
Windows-31J are left out for that, and such codecs, like those never
registered, are written under Python's own name.
"""

# Keyed by the codec's own name, codecs.lookup(...).name.
REGISTERED = {
    "ascii": "US-ASCII",
    "big5": "Big5",
    "big5hkscs": "Big5-HKSCS",
    "cp037": "IBM037",
    "cp1026": "IBM1026",
    "cp273": "IBM273",
    "cp424": "IBM424",
    "cp437": "IBM437",
    "cp500": "IBM500",
    "cp775": "IBM775",
    "cp850": "IBM850",
    "cp852": "IBM852",
    "cp855": "IBM855",
    "cp857": "IBM857",
    "cp860": "IBM860",
    "cp861": "IBM861",
    "cp862": "IBM862",
    "cp863": "IBM863",
    "cp864": "IBM864",
    "cp865": "IBM865",
    "cp866": "IBM866",
    "cp869": "IBM869",
    **{f"cp125{n}": f"windows-125{n}" for n in range(9)},
    "euc_jp": "EUC-JP",
    "euc_kr": "EUC-KR",
    "gb18030": "GB18030",
    "gb2312": "GB2312",
    "gbk": "GBK",
    "hp-roman8": "hp-roman8",
    "hz": "HZ-GB-2312",
    "iso2022_jp": "ISO-2022-JP",
    "iso2022_jp_2": "ISO-2022-JP-2",
    "iso2022_kr": "ISO-2022-KR",
    # ISO-8859-11 was never registered (TIS-620 differs from it by one byte).
    **{f"iso8859-{n}": f"ISO-8859-{n}" for n in (*range(1, 11), 13, 14, 15, 16)},
    "koi8-r": "KOI8-R",
    "koi8-u": "KOI8-U",
    "kz1048": "KZ-1048",
    "mac-roman": "macintosh",
    "ptcp154": "PTCP154",
    "shift_jis": "Shift_JIS",
    "tis-620": "TIS-620",
    "utf-7": "UTF-7",
    "utf-8": "UTF-8",
    # The byte-order mark says which; the declaration names the encoding.
    "utf-8-sig": "UTF-8",
    "utf-16": "UTF-16",
    "utf-16-be": "UTF-16BE",
    "utf-16-le": "UTF-16LE",
    "utf-32": "UTF-32",
    "utf-32-be": "UTF-32BE",
    "utf-32-le": "UTF-32LE",
}


def registered_name(codec_name: str) -> str | None:
    """The registered name of the codec called `codec_name`, if it has one."""
    return REGISTERED.get(codec_name)
