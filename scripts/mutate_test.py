#!/usr/bin/env python3
"""Tests of the mutation tool's own logic: site finding on a small fixture,
planting, and putting the source back. Needs clang's Python bindings, no
build."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutate  # noqa: E402

FIXTURE = """\
#define O_CREAT 0100
#define O_EXCL 0200
#define POSITIVE(x) ((x) > 0)
int open(const char*, int);
int fsync(int);
bool Ready(int a, int b) {
  if (a < b && b != 0) return true;
  // a <= b in a comment stays as it is
  const char* text = "a == b";
  return false;
}
int Create(const char* p) {
  int fd = open(p, O_CREAT | O_EXCL);
  if (!POSITIVE(fd)) return 1;
  fsync(fd);
  while (fd >= 3) fd--;
  return 0;
}
"""


def line_of(source, offset):
    return source.count("\n", 0, offset) + 1


class SiteFindingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.folder.name, "fixture.cc")
        with open(cls.path, "w") as f:
            f.write(FIXTURE)
        cls.sites = mutate.find_sites(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_finds_each_kind_of_site(self):
        found = {(m.line, m.old, m.new) for m in self.sites}
        cases = [
            (7, "<", "<="),                       # relational operator
            (7, "!=", "=="),
            (7, "&&", "||"),                      # logical operator
            (7, "a < b && b != 0", "b != 0"),     # one side of a condition alone
            (7, "a < b && b != 0", "!(a < b && b != 0)"),  # negated condition
            (7, "true", "false"),                 # returned boolean
            (10, "false", "true"),
            (13, "O_CREAT | O_EXCL", "O_CREAT"),  # flag constant dropped
            (14, "!POSITIVE(fd)", "POSITIVE(fd)"),  # negation dropped
            (14, "1", "0"),                       # returned constant
            (15, "fsync(fd)", "(void)0"),         # effect call removed
            (16, ">=", ">"),
            (16, "fd >= 3", "!(fd >= 3)"),        # loop condition
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertIn(case, found)

    def test_never_touches_comments_strings_or_macro_bodies(self):
        for m in self.sites:
            with self.subTest(site=m.describe()):
                self.assertNotIn(m.line, (3, 8, 9))
                # The replaced text is exactly what the file holds there.
                self.assertEqual(FIXTURE.encode()[m.start:m.end].decode(), m.old)

    def test_each_mutant_is_one_edit_listed_once(self):
        keys = [(m.start, m.end, m.new) for m in self.sites]
        self.assertEqual(len(keys), len(set(keys)))
        for m in self.sites:
            planted = mutate.apply(m, FIXTURE.encode()).decode()
            with self.subTest(site=m.describe()):
                self.assertEqual(planted[:m.start], FIXTURE[:m.start])
                self.assertEqual(planted[m.start + len(m.new):], FIXTURE[m.end:])
                self.assertEqual(line_of(FIXTURE, m.start), m.line)


class RestorerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "fixture.cc")
        with open(self.path, "w") as f:
            f.write(FIXTURE)
        self.mutant = next(m for m in mutate.find_sites(self.path) if m.new == "(void)0")

    def tearDown(self):
        self.folder.cleanup()

    def read(self):
        with open(self.path) as f:
            return f.read()

    def test_restore_puts_the_original_back(self):
        restorer = mutate.Restorer(self.folder.name)
        restorer.plant(self.mutant, FIXTURE.encode())
        self.assertIn("(void)0;", self.read())
        restorer.restore()
        self.assertEqual(self.read(), FIXTURE)
        self.assertFalse(os.path.exists(restorer.journal))

    def test_next_run_undoes_a_killed_run(self):
        # A run killed outright never reaches restore(): its journal remains.
        mutate.Restorer(self.folder.name).plant(self.mutant, FIXTURE.encode())
        self.assertNotEqual(self.read(), FIXTURE)
        mutate.Restorer(self.folder.name).recover()
        self.assertEqual(self.read(), FIXTURE)


if __name__ == "__main__":
    unittest.main()
