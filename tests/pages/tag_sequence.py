#!/usr/bin/env python3
"""Compares the markup of two HTML pages token by token, text aside.

    tag_sequence.py [--subsequence] [--show N] FIRST SECOND

Markup tokens are start and end tags, comments, doctypes and other declarations, processing instructions,
CDATA sections, and the contents of script and style elements, each as its exact bytes. A tag ends at the
first ">" outside a quoted attribute value; a quote opens a value only right after "=" (spaces between
allowed), as browsers read it. Text between tokens, entities included, is not compared.

Pages are read as bytes and decoded as Latin-1, so any charset (UTF-8, GB18030, ...) round-trips and the
ASCII markup reads the same. The one difference allowed is the charset name declared by
<meta charset=...>, <meta http-equiv="Content-Type" content="...; charset=..."> and
<?xml ... encoding="..."?>, which a translation rewrites to the charset it writes; the name must still be
a plain ASCII charset name.

Without --subsequence both pages must have the same tokens. With --subsequence (bilingual output) every
token of FIRST must appear in SECOND in order, which may hold more (the copies of paragraphs, a style rule);
the <html> tag's lang and xml:lang may differ too.

Prints the token counts and how many of FIRST's tokens are not kept (and, without --subsequence, how many
SECOND adds), then the first differences; exit status 0 when the markup
matches, 1 when it does not, 2 on a usage or reading error.
"""

import argparse
import bisect
import collections
import difflib
import re
import sys

COMMENT, DECLARATION, PROCESSING, CDATA, START, END, RAW = (
    "comment", "declaration", "processing instruction", "CDATA", "start tag", "end tag", "raw text")

# Elements whose content is not markup: script and style are compared as they are; title and textarea hold
# text with no tags in it.
RAW_ELEMENTS = ("script", "style")
TEXT_ONLY_ELEMENTS = ("title", "textarea")

_NAME = re.compile(r"[^\s/>]*")
_CHARSET = re.compile(r"""(charset\s*=\s*["']?)([A-Za-z0-9._:-]+)(?=["'\s;/>]|$)""", re.IGNORECASE)
_ENCODING = re.compile(r"""(encoding\s*=\s*(["']))([A-Za-z0-9._:-]+)(?=\2)""", re.IGNORECASE)
_LANGUAGE = re.compile(r"""\s(?:xml:)?lang\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]*)""", re.IGNORECASE)


class Token:
    __slots__ = ("kind", "text", "offset", "name")

    def __init__(self, kind, text, offset, name=""):
        self.kind = kind
        self.text = text
        self.offset = offset
        self.name = name

    def __repr__(self):
        return f"Token({self.kind!r}, {self.text!r})"


def _tag_end(page, start):
    """Index just past the ">" that ends the tag opened at `start`, or the page's end."""
    size = len(page)
    i = start + 1
    while i < size:
        c = page[i]
        if c == ">":
            return i + 1
        i += 1
        if c == "=":
            while i < size and page[i] in " \t\n\r\f":
                i += 1
            if i < size and page[i] in "\"'":
                close = page.find(page[i], i + 1)
                if close < 0:
                    return size
                i = close + 1
    return size


def _end_of(page, start, closing):
    found = page.find(closing, start)
    return len(page) if found < 0 else found + len(closing)


def _closing_tag(page, start, name):
    """Where "</name" followed by a space, "/" or ">" begins at or after `start` (any case), or the page's end."""
    pattern = re.compile(r"</" + re.escape(name) + r"[\s/>]", re.IGNORECASE)
    found = pattern.search(page, start)
    return len(page) if found is None else found.start()


def tokens(page):
    """The markup tokens of a page decoded as Latin-1."""
    result = []
    size = len(page)
    i = 0
    while True:
        i = page.find("<", i)
        if i < 0 or i + 1 >= size:
            return result
        following = page[i + 1]
        if page.startswith("<!--", i):
            end, kind = _end_of(page, i + 2, "-->"), COMMENT
        elif page.startswith("<![CDATA[", i):
            end, kind = _end_of(page, i + 9, "]]>"), CDATA
        elif following == "!":
            end, kind = _end_of(page, i + 2, ">"), DECLARATION
        elif following == "?":
            end, kind = _end_of(page, i + 2, ">"), PROCESSING
        elif following == "/" and i + 2 < size and page[i + 2].isascii() and page[i + 2].isalpha():
            end, kind = _tag_end(page, i + 1), END
        elif following == "/":
            # "</" not followed by a letter: browsers take it up to ">" as a comment.
            end, kind = _end_of(page, i + 2, ">"), DECLARATION
        elif following.isascii() and following.isalpha():
            end, kind = _tag_end(page, i), START
        else:
            i += 1
            continue
        name = ""
        if kind in (START, END):
            name = _NAME.match(page, i + (1 if kind == START else 2)).group(0).lower()
        result.append(Token(kind, page[i:end], i, name))
        i = end
        if kind == START and name in RAW_ELEMENTS + TEXT_ONLY_ELEMENTS and not result[-1].text.endswith("/>"):
            close = _closing_tag(page, i, name)
            if name in RAW_ELEMENTS and close > i:
                result.append(Token(RAW, page[i:close], i, name))
            i = close


def comparable(token, ignore_language=False):
    """The token's text with what may differ between an original and its translation replaced by a mark."""
    text = token.text
    if token.kind == START and token.name == "meta":
        return _CHARSET.sub(lambda m: m.group(1) + "*", text)
    if token.kind == PROCESSING and text[2:5].lower() == "xml":
        return _ENCODING.sub(lambda m: m.group(1) + "*", text)
    if ignore_language and token.kind == START and token.name == "html":
        return _LANGUAGE.sub("", text)
    return text


def _unique_anchors(a, b, a0, a1, b0, b1):
    """Pairs (i, j) of tokens that occur once in a[a0:a1] and once in b[b0:b1], the longest run of them that is in
    order in both (patience diff's anchors)."""
    seen_a = collections.Counter(a[a0:a1])
    seen_b = collections.Counter(b[b0:b1])
    where_b = {b[j]: j for j in range(b0, b1) if seen_b[b[j]] == 1}
    pairs = [(i, where_b[a[i]]) for i in range(a0, a1) if seen_a[a[i]] == 1 and a[i] in where_b]
    # Longest increasing run of j, by patience sorting.
    tops, tails, previous = [], [], [None] * len(pairs)
    for k, (_, j) in enumerate(pairs):
        pile = bisect.bisect_left(tops, j)
        if pile == len(tops):
            tops.append(j)
            tails.append(k)
        else:
            tops[pile] = j
            tails[pile] = k
        previous[k] = tails[pile - 1] if pile > 0 else None
    run = []
    k = tails[-1] if tails else None
    while k is not None:
        run.append(pairs[k])
        k = previous[k]
    return run[::-1]


def _match(a, b, a0, a1, b0, b1, matched):
    """Appends to `matched` the pairs (i, j) of equal tokens that line a[a0:a1] up with b[b0:b1], in order."""
    while a0 < a1 and b0 < b1 and a[a0] == b[b0]:
        matched.append((a0, b0))
        a0, b0 = a0 + 1, b0 + 1
    tail = []
    while a0 < a1 and b0 < b1 and a[a1 - 1] == b[b1 - 1]:
        a1, b1 = a1 - 1, b1 - 1
        tail.append((a1, b1))
    if a0 < a1 and b0 < b1:
        anchors = _unique_anchors(a, b, a0, a1, b0, b1)
        if anchors:
            for i, j in anchors:
                _match(a, b, a0, i, b0, j, matched)
                matched.append((i, j))
                a0, b0 = i + 1, j + 1
            _match(a, b, a0, a1, b0, b1, matched)
        elif (a1 - a0) * (b1 - b0) <= 4_000_000:
            # No anchor: a plain longest-match alignment, quadratic, so only for short stretches.
            blocks = difflib.SequenceMatcher(None, a[a0:a1], b[b0:b1], autojunk=False).get_matching_blocks()
            for block in blocks:
                matched.extend((a0 + block.a + k, b0 + block.b + k) for k in range(block.size))
    matched.extend(reversed(tail))


def compare_equal(first, second):
    """Pairs (index in first or None, index in second or None) of tokens that differ, lined up the way a diff
    lines up lines: each stretch between equal tokens pairs its tokens in order, the longer side's rest alone."""
    a = [comparable(t) for t in first]
    b = [comparable(t) for t in second]
    matched = []
    _match(a, b, 0, len(a), 0, len(b), matched)
    differences = []
    previous_i, previous_j = -1, -1
    for i, j in matched + [(len(a), len(b))]:
        gap_a, gap_b = i - previous_i - 1, j - previous_j - 1
        for k in range(max(gap_a, gap_b)):
            differences.append((previous_i + 1 + k if k < gap_a else None, previous_j + 1 + k if k < gap_b else None))
        previous_i, previous_j = i, j
    return differences


def compare_subsequence(first, second):
    """Pairs (index in first, None) of tokens of first that second lacks in order."""
    a = [comparable(t, ignore_language=True) for t in first]
    b = [comparable(t, ignore_language=True) for t in second]
    # Taking each token at its first place after the previous one finds the tokens in order whenever they are.
    j = 0
    for wanted in a:
        while j < len(b) and b[j] != wanted:
            j += 1
        if j == len(b):
            break
        j += 1
    else:
        return []
    # They are not: the ones missing are those a diff does not line up.
    matched = []
    _match(a, b, 0, len(a), 0, len(b), matched)
    kept = {i for i, _ in matched}
    return [(i, None) for i in range(len(a)) if i not in kept]


def _line(page, offset):
    return page.count("\n", 0, offset) + 1


def _shown(text, limit=160):
    raw = text.encode("latin-1")
    shortened = raw[:limit]
    for charset in ("utf-8", "gb18030"):
        try:
            shown = shortened.decode(charset)
            break
        except UnicodeDecodeError:
            # The cut may have split a character.
            try:
                shown = shortened[:-3].decode(charset)
                break
            except UnicodeDecodeError:
                continue
    else:
        shown = shortened.decode("utf-8", "backslashreplace")
    return shown.replace("\n", "\\n") + ("..." if len(raw) > limit else "")


def main(argv=None):
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 100_000))
    parser = argparse.ArgumentParser(description="Compares the markup tokens of two HTML pages.")
    parser.add_argument("--subsequence", action="store_true",
                        help="every token of FIRST must appear in SECOND in order")
    parser.add_argument("--show", type=int, default=5, metavar="N", help="differences shown (default 5)")
    parser.add_argument("first")
    parser.add_argument("second")
    arguments = parser.parse_args(argv)
    pages = []
    for path in (arguments.first, arguments.second):
        try:
            with open(path, "rb") as f:
                pages.append(f.read().decode("latin-1"))
        except OSError as error:
            print(f"tag_sequence: {error}", file=sys.stderr)
            return 2
    first, second = tokens(pages[0]), tokens(pages[1])
    counts = f"first: {len(first)} tokens; second: {len(second)} tokens;"
    if arguments.subsequence:
        differences = compare_subsequence(first, second)
        print(f"{counts} {len(differences)} of the first's missing from the second in order")
    else:
        differences = compare_equal(first, second)
        added = sum(1 for i, _ in differences if i is None)
        print(f"{counts} {len(differences) - added} of the first's changed or missing, {added} added")
    for i, j in differences[:arguments.show]:
        if i is not None:
            print(f"  first, line {_line(pages[0], first[i].offset)}, {first[i].kind}: {_shown(first[i].text)}")
        if j is not None:
            print(f"  second, line {_line(pages[1], second[j].offset)}, {second[j].kind}: {_shown(second[j].text)}")
    return 0 if not differences else 1


if __name__ == "__main__":
    sys.exit(main())
