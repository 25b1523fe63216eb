#!/usr/bin/env python3
"""Tests of check_layers.py on small trees of three layers:

  layer 0  low
  layer 10 low/deep     links low (a nested package)
           mid          links low
  layer 20 top          links mid; its program links top and low
"""

import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

TABLE = """# test layers
layer 0
low        the bottom

layer 10
low/deep   a nested package
mid        the middle

layer 20
top        the top
"""

CMAKE = {
    "low": "quillmar_package()\n",
    "low/deep": "quillmar_package(DEPS quillmar_low)\n",
    "mid": "# links low\nquillmar_package(DEPS quillmar_low TEST_LIBS quillmar_top)\n",
    "top": ("quillmar_package(\n  DEPS quillmar_mid)\n"
            "add_executable(tool main.cc)\n"
            "target_link_libraries(tool PRIVATE quillmar_top quillmar_low)\n"),
}

SOURCES = {
    "low/low.h": "#pragma once\n#include <string>\n",
    "low/deep/deep.h": '#include "low/low.h"\n',
    "mid/mid.h": '#include "low/low.h"\n#include "mid/other.h"\n',
    "mid/mid_test.cc": '#include "top/top.h"\n#include "testing/x.h"\n',
    "top/top.h": '#include "mid/mid.h"\n',
    "top/main.cc": '#include "top/top.h"\n#include "low/low.h"\n',
}


class CheckLayersTest(unittest.TestCase):
    def make_tree(self, table=TABLE, cmake=None, sources=None, readme=True):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        cmake = dict(CMAKE, **(cmake or {}))
        for path, text in cmake.items():
            os.makedirs(os.path.join(root, "src", path), exist_ok=True)
            with open(os.path.join(root, "src", path, "CMakeLists.txt"), "w") as f:
                f.write(text)
        for path, text in dict(SOURCES, **(sources or {})).items():
            with open(os.path.join(root, "src", path), "w") as f:
                f.write(text)
        with open(os.path.join(root, "src", "layers.txt"), "w") as f:
            f.write(table)
        with open(os.path.join(root, "README.md"), "w") as f:
            if readme:
                f.write(f"# x\n\n{check_layers.README_BEGIN}\n{check_layers.README_END}\n\nrest\n")
        if readme:
            check_layers.check(root, write_readme=True)
        return root

    def test_a_tree_that_keeps_its_layers_passes(self):
        root = self.make_tree()
        self.assertEqual(check_layers.check(root), [])
        with open(os.path.join(root, "README.md")) as f:
            readme = f.read()
        self.assertIn("Layer 0:\n- `low`: the bottom\n\nLayer 10:\n- `low/deep`: a nested package\n",
                      readme)
        self.assertTrue(readme.endswith(f"{check_layers.README_END}\n\nrest\n"))

    def test_findings(self):
        # Each case changes the good tree and names texts its one finding holds.
        cases = [
            ("planted upward include",
             {"sources": {"low/low.h": '#include "mid/mid.h"\n'}},
             ['src/low/low.h:1: includes "mid/mid.h"', "mid (layer 10) is not below low (layer 0)"]),
            ("include of a package linked only through another",
             {"sources": {"top/top.h": '#include "mid/mid.h"\n#include "low/low.h"\n',
                          "top/top.cc": '#include "low/low.h"\n'}},
             ['src/top/top.cc:1: includes "low/low.h" (and 1 more) of low, which top does not '
              'link directly: add quillmar_low to DEPS in src/top/CMakeLists.txt']),
            ("an include of a nested package is not one of its parent",
             {"sources": {"top/top.h": '#include "low/deep/deep.h"\n'}},
             ['includes "low/deep/deep.h" of low/deep', "add quillmar_low_deep to DEPS"]),
            ("a nested package's includes are its own",
             {"sources": {"low/deep/deep.h": '#include "mid/mid.h"\n'}},
             ["src/low/deep/deep.h:1", "mid (layer 10) is not below low/deep (layer 10)"]),
            ("upward link",
             {"cmake": {"low": "quillmar_package(DEPS quillmar_mid)\n"}},
             ["src/low/CMakeLists.txt: low (layer 0) links mid (layer 10), which is not below it"]),
            ("link within one layer",
             {"cmake": {"low/deep": "quillmar_package()\n"
                                    "target_link_libraries(quillmar_low_deep PUBLIC quillmar_mid)\n"}},
             ["low/deep (layer 10) links mid (layer 10), which is not below it"]),
            ("a program links only lower layers",
             {"cmake": {"mid": "quillmar_package(DEPS quillmar_low)\nadd_executable(m main.cc)\n"
                               "target_link_libraries(m PRIVATE quillmar_mid quillmar_top)\n"}},
             ["mid (layer 10) links into its program m top (layer 20)"]),
            ("a program's source includes only what the program links",
             {"sources": {"top/main.cc": '#include "mid/mid.h"\n'}},
             ["src/top/main.cc:1", "which its program does not link directly",
              "to the program's target_link_libraries"]),
            ("a library source may not include its test libraries",
             {"sources": {"mid/mid.h": '#include "top/top.h"\n'}},
             ["top (layer 20) is not below mid (layer 10)"]),
            ("a test includes only what its binary links",
             {"sources": {"mid/mid_test.cc": '#include "low/deep/deep.h"\n'}},
             ["which its tests do not link directly",
              "add quillmar_low_deep to TEST_LIBS (or DEPS) in src/mid/CMakeLists.txt"]),
            ("package missing from the table",
             {"cmake": {"side": "quillmar_package(DEPS quillmar_mid)\n"}},
             ['src/side is a package (it has a CMakeLists.txt) but src/layers.txt gives it no '
              'layer: add the line "side  <what it is, in one line>" under layer 20']),
            ("package above the top layer",
             {"cmake": {"side": "quillmar_package(DEPS quillmar_top)\n"}},
             ['under a new layer above layer 20 (a line "layer 30" at the end)']),
            ("table names a folder that is no package",
             {"table": TABLE + "gone       removed\n"},
             ["src/layers.txt: gone is not a package (no src/gone/CMakeLists.txt)"]),
            ("layers out of order",
             {"table": TABLE.replace("layer 20", "layer 5")},
             ["layer 5 after layer 10"]),
            ("package listed twice",
             {"table": TABLE + "mid        again\n"},
             ["src/layers.txt:11: mid is listed again (first on line 7)"]),
            ("package without a description",
             {"table": TABLE.replace("top        the top", "top")},
             ["top needs one line on what it is"]),
        ]
        for name, change, wants in cases:
            with self.subTest(name):
                errors = check_layers.check(self.make_tree(**change))
                self.assertTrue(errors, "no finding")
                text = "\n".join(errors)
                for want in wants:
                    self.assertIn(want, text)

    def test_includes_that_name_no_package_are_ignored(self):
        root = self.make_tree(sources={
            "top/top.h": '#include "mid/mid.h"\n#include "dtl/dtl.hpp"\n#include "local.h"\n'
                         '#include <low/low.h>\n// #include "low/low.h" in a comment line\n'})
        self.assertEqual(check_layers.check(root), [])

    def test_readme_follows_the_table(self):
        root = self.make_tree()
        with open(os.path.join(root, "src", "layers.txt"), "a") as f:
            f.write("side       a new package\n")
        os.makedirs(os.path.join(root, "src", "side"))
        with open(os.path.join(root, "src", "side", "CMakeLists.txt"), "w") as f:
            f.write("quillmar_package(DEPS quillmar_mid)\n")
        self.assertEqual(check_layers.check(root), [
            f"README.md: the package list differs from src/layers.txt: run "
            f"{check_layers.WRITE_README}"])
        self.assertEqual(check_layers.check(root, write_readme=True), [])
        self.assertEqual(check_layers.check(root), [])

        no_list = self.make_tree(readme=False)
        self.assertIn("README.md: no package list", "\n".join(check_layers.check(no_list)))


if __name__ == "__main__":
    # Silent when every test passes: make test runs this before each build.
    out = io.StringIO()
    program = unittest.main(exit=False, testRunner=unittest.TextTestRunner(stream=out))
    if not program.result.wasSuccessful():
        sys.stderr.write(out.getvalue())
        sys.exit(1)
