#!/usr/bin/env python3
"""Tests of check_locks.py: what it flags in code, what it leaves alone, and
the wrappers it exempts, on a small tree in a temporary folder."""

import io
import os
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_locks  # noqa: E402


class FlaggedTest(unittest.TestCase):
    def test_cases(self):
        # (source, the flagged (line, name) pairs)
        cases = [
            ("std::mutex mu_;\n", [(1, "std::mutex")]),
            ("int a;\nstd::lock_guard lock(mu_);\n", [(2, "std::lock_guard")]),
            ("mutable std::shared_mutex mu;\nstd::shared_lock l(mu);\n",
             [(1, "std::shared_mutex"), (2, "std::shared_lock")]),
            ("std :: condition_variable cv;\n", [(1, "std::condition_variable")]),
            ("std::condition_variable_any cv;\n", [(1, "std::condition_variable_any")]),
            ("std::recursive_mutex m;\n", [(1, "std::recursive_mutex")]),
            ("std::unique_lock<std::mutex> l;\n",
             [(1, "std::unique_lock"), (1, "std::mutex")]),
            ("std::scoped_lock both(a, b);\n", [(1, "std::scoped_lock")]),
            ("pthread_mutex_t m;\npthread_cond_wait(&c, &m);\n",
             [(1, "pthread_mutex_t"), (2, "pthread_cond_wait")]),
            # Not locks, or not code.
            ("#include <mutex>\nstd::once_flag once;\nstd::call_once(once, f);\n", []),
            ("// std::mutex carries no annotations\n", []),
            ("/* a std::mutex\n   std::lock_guard */ int x;\n", []),
            ('const char* s = "std::mutex";\n', []),
            ('auto r = R"(std::mutex\n)";\n', []),
            ("base::Mutex mu_;\nbase::MutexLock lock(mu_);\n", []),
            ("my::mutex m; std::mutexes_seen n;\n", []),
            # A literal before the lock does not hide its line.
            ('auto s = "a\\"b";\n\nstd::mutex m;\n', [(3, "std::mutex")]),
        ]
        for source, want in cases:
            with self.subTest(source=source):
                self.assertEqual(list(check_locks.flagged(source)), want)


class MainTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def run_main(self, dirs):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            code = check_locks.main(dirs, root=self.root)
        return code, out.getvalue()

    def test_clean_tree_passes(self):
        self.write("src/base/mutex.h", "class Mutex { std::mutex mutex_; };\n")
        self.write("src/base/cond_var.h", "std::condition_variable cv_;\n")
        self.write("src/pkg/a.cc", "base::Mutex mu_;\n")
        self.write("src/pkg/notes.txt", "std::mutex\n")
        self.assertEqual(self.run_main(["src"]), (0, ""))

    def test_raw_lock_outside_the_wrappers_fails(self):
        self.write("src/base/mutex.h", "class Mutex { std::mutex mutex_; };\n")
        # base itself is not exempt beyond its wrappers.
        self.write("src/base/timer.cc", "\nstd::mutex mu_;\n")
        self.write("src/pkg/deep/b.h", "std::condition_variable cv_;\n")
        self.write("bench/c.cc", "std::lock_guard l(m);\n")
        code, out = self.run_main(["src", "bench"])
        self.assertEqual(code, 1)
        flagged = [line.split(": ")[0] for line in out.splitlines()]
        self.assertEqual(flagged, [
            os.path.join("src", "base", "timer.cc") + ":2",
            os.path.join("src", "pkg", "deep", "b.h") + ":1",
            os.path.join("bench", "c.cc") + ":1",
        ])


if __name__ == "__main__":
    unittest.main()
