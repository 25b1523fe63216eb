#!/usr/bin/env python3
"""Flags locks the thread-safety analysis cannot see.

Every lock in the tree is a base::Mutex, base::SharedMutex or
base::RecursiveMutex, waited on with base::CondVar, so that the members it
guards can be declared GUARDED_BY it and clang checks every access
(base/thread_annotations.h). The standard library's and POSIX's lock types
carry no annotations: state behind one is guarded only by a comment. This
check fails on any use of them outside the base headers that wrap them.
std::once_flag and std::call_once are not locks and pass.

It reads tokens: comments, string literals and preprocessor lines are
skipped, so an #include <mutex> (needed for std::once_flag) passes.

Usage: check_locks.py DIR... (exit status 1 when something is flagged).
"""

import os
import re
import sys

TOKENS = re.compile(
    r"""(?P<raw>\b(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\([\s\S]*?\)(?P=delim)")"""
    r"""|(?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")"""
    r"""|(?P<chr>'(?:\\.|[^'\\\n])+')"""
    r"""|(?P<comment>//[^\n]*|/\*[\s\S]*?\*/)"""
    r"""|(?P<pp>^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)"""
    r"""|(?P<code>\w+|[^"'/#\w]+|[\s\S])""",
    re.M,
)

STD_LOCKS = (
    "mutex", "recursive_mutex", "timed_mutex", "recursive_timed_mutex",
    "shared_mutex", "shared_timed_mutex", "condition_variable",
    "condition_variable_any", "lock_guard", "unique_lock", "scoped_lock",
    "shared_lock",
)
RAW_LOCK = re.compile(
    r"\bstd\s*::\s*(?:" + "|".join(STD_LOCKS) + r")\b"
    r"|\bpthread_(?:mutex|cond|rwlock|spin)\w*"
)

# The wrappers themselves (paths relative to the repository's root).
WRAPPERS = {
    "src/base/mutex.h",
    "src/base/shared_mutex.h",
    "src/base/recursive_mutex.h",
    "src/base/cond_var.h",
}


def code_of(text):
    """text with comments, literals and preprocessor lines blanked, line
    breaks kept so that offsets still give line numbers."""
    out = []
    for match in TOKENS.finditer(text):
        piece = match.group(0)
        if match.group("code") is not None:
            out.append(piece)
        else:
            out.append(re.sub(r"[^\n]", " ", piece))
    return "".join(out)


def flagged(text):
    code = code_of(text)
    for match in RAW_LOCK.finditer(code):
        line = code.count("\n", 0, match.start()) + 1
        yield line, re.sub(r"\s+", "", match.group(0))


def main(dirs, root="."):
    found = 0
    for top in dirs:
        for folder, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cc", ".inc")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                if rel in WRAPPERS:
                    continue
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for line, what in flagged(text):
                    print(f"{rel}:{line}: '{what}' is a lock the thread-safety analysis cannot "
                          "see (use base::Mutex, base::SharedMutex or base::CondVar and declare "
                          "what it guards with GUARDED_BY)")
                    found += 1
    if found:
        print(f"check_locks: {found} raw locks", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["src", "bench"]))
