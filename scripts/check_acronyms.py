#!/usr/bin/env python3
"""Flags identifiers under the given folders that spell an acronym in capitals.

The naming scheme writes acronyms as words (HttpClient, Url, Json, kMaxJsonDepth,
TurnId). clang-tidy's CamelCase accepts "HttpID" and "HTTPClient", so `make lint`
runs this check beside it. It reads tokens, not declarations: string literals,
comments and preprocessor lines are skipped, and so are the names of the C
libraries we call (SSL_new, EVP_sha256: an upper-case prefix and an underscore)
and the few mixed-case library names listed below.

Usage: check_acronyms.py DIR... (exit status 1 when something is flagged).
"""

import os
import re
import sys

TOKENS = re.compile(
    r"""(?P<raw>\b(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)")"""
    r"""|(?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")"""
    r"""|(?P<chr>'(?:\\.|[^'\\\n])+')"""
    r"""|(?P<comment>//[^\n]*|/\*(?:.|\n)*?\*/)"""
    r"""|(?P<pp>^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)"""
    r"""|(?P<num>\.?\d(?:[\w.]|'(?=\w))*)"""
    r"""|(?P<id>[A-Za-z_]\w*)""",
    re.M,
)

# Two capitals not followed by a lower-case letter ("TurnID", "IsOK"), or three
# in a row ("HTTPClient": HTTP then Client), or two capitals with a plural "s"
# that ends the word ("JobIDs", "IDsFor"). "AValid" (a one-letter word, then a
# word) passes.
ACRONYM = re.compile(r"[A-Z]{3,}|[A-Z]{2}(?![a-z])|[A-Z]{2}s(?![a-z])")

# C library names: an upper-case prefix, then an underscore (SSL_CTX_new).
C_LIBRARY = re.compile(r"^[A-Z][A-Z0-9]*_")

# Names of the libraries we call, and proper names that are written this way.
ALLOWED = {
    "CURLcode", "CURLMcode", "CURLMsg", "CURLUcode", "CURLUPart",  # libcurl
    "LLVMFuzzerTestOneInput",  # libFuzzer's entry point
    "EncodingUTF8",  # RE2::Options
}


def flagged(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for match in TOKENS.finditer(text):
        name = match.group("id")
        if not name or name in ALLOWED or C_LIBRARY.match(name):
            continue
        # All capitals (and digits, underscores) is a macro or a system
        # constant (EINTR, O_CLOEXEC), never one of our declarations.
        if not re.search("[a-z]", name):
            continue
        if ACRONYM.search(name):
            line = text.count("\n", 0, match.start()) + 1
            yield line, name


def main(dirs):
    found = 0
    for top in dirs:
        for root, subdirs, files in os.walk(top):
            subdirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cc", ".inc")):
                    continue
                path = os.path.join(root, name)
                for line, ident in flagged(path):
                    print(f"{path}:{line}: '{ident}' spells an acronym in capitals "
                          "(write it as a word: HttpClient, TurnId)")
                    found += 1
    if found:
        print(f"check_acronyms: {found} identifiers", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["src"]))
