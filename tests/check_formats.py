#!/usr/bin/env python3
"""Checks that every format the tools hand to a formatter is one that dos/real/format.cpp handles.

Usage: python3 tests/check_formats.py SOURCE_DIR
       python3 tests/check_formats.py --planted FILE

On Linux the tools format through the C library, which takes any conversion; in the DOS build
they format through dos/real/format.cpp, which takes %s and %u, each with an optional width of
blanks, and %%, and fails the call on anything else. So a %d or a %lu that every Linux test
passes would print nothing on DOS. This reads the sources of the tools and their libraries,
finds every call of a formatter (snprintf, vsnprintf, and each function that takes a format and
then ... or a va_list, such as print_out) and checks the format it passes: string literals, with
the PRIu32 that the 32-bit build spells "u" as well, or the format parameter of the function the
call is in, itself a formatter whose callers are checked. Anything else is reported.

With --planted it checks one file whose faulty lines carry the comment "caught", and passes
when exactly those lines are reported.
"""

import os
import re
import sys

TOOL_FOLDERS = ["lister", "sorter", "deleter", "volume", "names"]

# The formatters of the C library, by the index of their format argument.
LIBRARY_FORMATTERS = {"snprintf": 2, "vsnprintf": 2}

# The <cinttypes> macros a format may hold, as both builds spell them.
FORMAT_MACROS = {"PRIu32": "u", "PRIu16": "u", "PRIu8": "u"}

# What dos/real/format.cpp takes: %%, or %s or %u after an optional width that starts with 1 to 9.
CONVERSION = re.compile(r"%(?:%|(?:[1-9][0-9]*)?[su])")
ANY_CONVERSION = re.compile(r"%[-+ #0]*[0-9*]*(?:\.[0-9*]*)?(?:hh|h|ll|l|j|z|t|L)?.?")

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<directive>^[ \t]*\#[^\n]*)
  | (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])*')
  | (?P<name>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<number>[0-9][0-9A-Za-z_.']*)
  | (?P<ellipsis>\.\.\.)
  | (?P<scope>::)
  | (?P<punct>[^\sA-Za-z_0-9])
""", re.S | re.M | re.X)

OPEN = {"(": ")", "[": "]", "{": "}"}
NOT_A_TYPE = {"return", "else", "case", "do"}


def tokens(text):
    """(kind, text, line) of each token; comments and preprocessor lines are dropped."""
    out = []
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("comment", "directive"):
            continue
        out.append((kind, m.group(), text.count("\n", 0, m.start()) + 1))
    return out


def closing(toks, i):
    """Index of the bracket that closes the one at i."""
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j][1]
        if t in OPEN:
            depth += 1
        elif t in OPEN.values():
            depth -= 1
            if depth == 0:
                return j
    return len(toks) - 1


def opening(toks, i):
    """Index of the bracket that opens the one that closes at i."""
    depth = 0
    for j in range(i, -1, -1):
        t = toks[j][1]
        if t in OPEN.values():
            depth += 1
        elif t in OPEN:
            depth -= 1
            if depth == 0:
                return j
    return 0


def split_arguments(toks, start, end):
    """The comma-separated items between the brackets at start and end, as token lists."""
    items, item, depth = [], [], 0
    for t in toks[start + 1:end]:
        if t[1] in OPEN:
            depth += 1
        elif t[1] in OPEN.values():
            depth -= 1
        if t[1] == "," and depth == 0:
            items.append(item)
            item = []
        else:
            item.append(t)
    if item:
        items.append(item)
    return items


def format_parameter(parameters):
    """Index of the format among a function's parameters (a const char* before ... or a
    va_list), or None."""
    texts = [[t[1] for t in p] for p in parameters]
    if not texts or not (texts[-1] == ["..."] or "va_list" in texts[-1]):
        return None
    for index, p in enumerate(texts[:-1]):
        if p[:3] == ["const", "char", "*"] and len(p) == 4:
            return index
    return None


def declared_formatters(all_toks):
    """Every function of the sources that takes a format, by the index of the format."""
    found = {}
    for toks in all_toks:
        for i in range(1, len(toks) - 1):
            if toks[i][0] == "name" and toks[i + 1][1] == "(" and toks[i - 1][0] == "name":
                end = closing(toks, i + 1)
                index = format_parameter(split_arguments(toks, i + 1, end))
                if index is not None:
                    found[toks[i][1]] = index
    return found


def enclosing_format(toks, i, formatters):
    """The name of the format parameter of the formatter whose body holds token i, or None."""
    depth = 0
    for j in range(i, 0, -1):
        if toks[j][1] == "}":
            depth += 1
        elif toks[j][1] == "{" and depth > 0:
            depth -= 1
        elif toks[j][1] == "{" and toks[j - 1][1] == ")":
            k = opening(toks, j - 1)
            name = toks[k - 1][1]
            if name not in formatters:
                return None
            parameter = split_arguments(toks, k, j - 1)[formatters[name]]
            return parameter[-1][1]
    return None


def check_literal(text, where, problems):
    for m in ANY_CONVERSION.finditer(text):
        if not CONVERSION.fullmatch(m.group()):
            problems.append("%s: '%s' is not one dos/real/format.cpp takes (%%s, %%u, either "
                            "after a width, and %%%%)" % (where, m.group()))


def check_call(toks, i, end, formatters, path, problems):
    index = formatters[toks[i][1]]
    arguments = split_arguments(toks, i + 1, end)
    line = toks[i][2]
    where = "%s:%d: %s" % (path, line, toks[i][1])
    if index >= len(arguments):
        problems.append("%s: no format argument" % where)
        return
    argument = arguments[index]
    if all(t[0] == "string" or t[1] in FORMAT_MACROS for t in argument):
        text = "".join(FORMAT_MACROS.get(t[1], t[1][1:-1]) for t in argument)
        check_literal(text, where, problems)
    elif len(argument) == 1 and argument[0][1] == enclosing_format(toks, i, formatters):
        pass  # the format of a formatter, handed on: its callers are checked
    else:
        problems.append("%s: the format is neither a literal nor a formatter's own format: %s"
                        % (where, " ".join(t[1] for t in argument)))


def check_files(paths, formatters, all_toks):
    """The problems found, and how many calls were checked."""
    problems = []
    calls = 0
    for path, toks in zip(paths, all_toks):
        for i in range(len(toks) - 1):
            name = toks[i][1]
            if toks[i][0] != "name" or name not in formatters or toks[i + 1][1] != "(":
                continue
            before = toks[i - 1] if i > 0 else ("punct", ";", 0)
            if before[1] == "::":
                before = toks[i - 3] if i > 2 else ("punct", ";", 0)
            if before[0] == "name" and before[1] not in NOT_A_TYPE:
                continue  # a declaration or a definition
            check_call(toks, i, closing(toks, i + 1), formatters, path, problems)
            calls += 1
    return problems, calls


def sources(root):
    for folder in TOOL_FOLDERS:
        for dirpath, _, names in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(dirpath, name)


def check(paths):
    all_toks = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            all_toks.append(tokens(f.read()))
    formatters = dict(LIBRARY_FORMATTERS)
    formatters.update(declared_formatters(all_toks))
    return check_files(paths, formatters, all_toks)


def main(argv):
    if len(argv) == 3 and argv[1] == "--planted":
        problems, _ = check([argv[2]])
        with open(argv[2], encoding="utf-8") as f:
            marked = {n for n, line in enumerate(f, 1) if "// caught" in line}
        reported = {int(p.split(":")[1]) for p in problems}
        for p in problems:
            print(p)
        if reported != marked:
            print("check_formats.py: lines %s reported, lines %s marked"
                  % (sorted(reported), sorted(marked)))
            return 1
        return 0
    if len(argv) != 2:
        sys.stderr.write("usage: python3 tests/check_formats.py SOURCE_DIR | --planted FILE\n")
        return 2
    paths = list(sources(argv[1]))
    problems, calls = check(paths)
    for p in problems:
        print(p)
    if problems:
        return 1
    print("check_formats.py: the formats of %d calls in %d files are all in the DOS formatter's "
          "subset" % (calls, len(paths)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
