#!/usr/bin/env python3
"""Holds the packages of src/ to the layer table of src/layers.txt.

Every folder below src/ with a CMakeLists.txt is a package (nested ones such
as provider/openai too), and the table gives each one a layer. The check
fails when
- a package is missing from the table, or the table names a folder that is
  not a package;
- a package links (DEPS, or target_link_libraries of its library or its
  programs) a package that is not of a lower layer;
- a source file includes a package that its target does not link directly:
  a library's sources may include what the library links, a test's sources
  also its TEST_LIBS and the testing packages, a program's main.cc what the
  program links. An include that works only because some linked package
  links the included one breaks as soon as that package drops the link.
- the package list of README.md is not the one the table gives.

Only quoted includes whose first folder is a package count; <...> includes
are outside libraries.

Usage: check_layers.py [--root DIR] [--write-readme]
  --root DIR      the checkout (default: the one holding this script)
  --write-readme  rewrite README.md's package list from the table, then check
Exit status 1 when the check fails; each finding says what to change.
"""

import argparse
import os
import re
import sys

TABLE = "src/layers.txt"
README = "README.md"
README_BEGIN = "<!-- packages by layer: written by scripts/check_layers.py --write-readme -->"
README_END = "<!-- end of packages by layer -->"
WRITE_README = "python3 scripts/check_layers.py --write-readme"

# Linked into every test binary by quillmar_package.
TEST_PACKAGES = ("testing", "testing/noflush")

SOURCE_SUFFIXES = (".h", ".cc", ".hpp", ".inc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
# Test sources: x_test.cc, and the helpers only tests include (x_test_util.h,
# x_test_support.h).
TEST_SOURCE = re.compile(r"(_test\.cc|_test_\w+\.h)$")
CALL = re.compile(r"\b(quillmar_package|target_link_libraries|add_executable)\s*\(")
KEYWORDS = {"DEPS", "LIBS", "TEST_LIBS", "TEST_SHARDS"}
SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}


class Package:
    def __init__(self, path):
        self.path = path  # below src/, with "/"
        self.links = set()  # packages the library links
        self.test_links = set()  # packages the test binary links besides
        self.programs = {}  # program name -> (source names, linked packages)


def target_name(path):
    return "quillmar_" + path.replace("/", "_")


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def calls(text):
    """Yields (command, argument words) of the calls CALL names."""
    for match in CALL.finditer(text):
        depth, start = 1, match.end()
        end = start
        while end < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        yield match.group(1), text[start:end - 1].split()


def find_packages(src):
    packages = {}
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        if folder != src and "CMakeLists.txt" in files:
            path = os.path.relpath(folder, src).replace(os.sep, "/")
            packages[path] = Package(path)
    return packages


def read_links(src, packages):
    by_target = {target_name(p): p for p in packages}
    for package in packages.values():
        with open(os.path.join(src, package.path, "CMakeLists.txt")) as f:
            text = strip_comments(f.read())
        library = target_name(package.path)
        linked = {}  # target -> packages named by target_link_libraries
        for command, words in calls(text):
            if command == "quillmar_package":
                section = None
                for word in words:
                    if word in KEYWORDS:
                        section = word
                    elif word in by_target and section in ("DEPS", "LIBS"):
                        package.links.add(by_target[word])
                    elif word in by_target and section == "TEST_LIBS":
                        package.test_links.add(by_target[word])
            elif command == "target_link_libraries" and words:
                named = {by_target[w] for w in words[1:] if w in by_target}
                linked.setdefault(words[0], set()).update(named)
            elif command == "add_executable" and words:
                sources = {os.path.basename(w) for w in words[1:] if w.endswith(".cc")}
                package.programs[words[0]] = (sources, set())
        package.links |= linked.pop(library, set())
        package.test_links |= linked.pop(library + "_test", set())
        for name, (sources, links) in package.programs.items():
            links |= linked.get(name, set())


def read_table(root, errors):
    """The layers in table order: a list of (number, [(package, description)])."""
    layers = []
    seen = {}
    path = os.path.join(root, TABLE)
    if not os.path.exists(path):
        errors.append(f"{TABLE} is missing: it gives every package of src/ its layer")
        return layers
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            where = f"{TABLE}:{number}"
            words = line.split(None, 1)
            if words[0] == "layer":
                if len(words) != 2 or not words[1].strip().isdigit():
                    errors.append(f'{where}: a layer line is "layer <number>"')
                    continue
                layer = int(words[1])
                if layers and layer <= layers[-1][0]:
                    errors.append(f"{where}: layer {layer} after layer {layers[-1][0]}: "
                                  "layers go bottom up, each number larger than the last")
                layers.append((layer, []))
                continue
            if not layers:
                errors.append(f'{where}: "{words[0]}" comes before the first "layer" line')
                continue
            if len(words) < 2:
                errors.append(f"{where}: {words[0]} needs one line on what it is after its name")
            if words[0] in seen:
                errors.append(f"{where}: {words[0]} is listed again (first on line {seen[words[0]]})")
                continue
            seen[words[0]] = number
            layers[-1][1].append((words[0], words[1].strip() if len(words) > 1 else ""))
    return layers


def package_of(include, packages):
    """The package an include path names: the longest folder prefix that is one."""
    parts = include.split("/")
    for end in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:end])
        if candidate in packages:
            return candidate
    return None


def suggest_layer(package, layer_of, layers):
    below = [layer_of[p] for p in package.links if p in layer_of]
    for _, links in package.programs.values():
        below += [layer_of[p] for p in links if p in layer_of]
    floor = max(below, default=-1)
    for number, _ in layers:
        if number > floor:
            return f"under layer {number}"
    return f"under a new layer above layer {floor} (a line \"layer {floor + 10}\" at the end)"


def check_sources(src, package, packages, layer_of, errors):
    folder = os.path.join(src, package.path)
    program_links = {}
    for sources, links in package.programs.values():
        for source in sources:
            program_links.setdefault(source, set()).update(links)
    cmake = f"src/{package.path}/CMakeLists.txt"
    found = {}  # (who, included) -> [(where, include, fix)], in file order
    for name in sorted(os.listdir(folder)):
        if not name.endswith(SOURCE_SUFFIXES) or not os.path.isfile(os.path.join(folder, name)):
            continue
        if name in program_links:
            allowed, who = program_links[name], "its program does"
            fix = f"add quillmar_{{}} to the program's target_link_libraries in {cmake}"
        elif TEST_SOURCE.search(name):
            allowed = package.links | package.test_links | set(TEST_PACKAGES)
            who, fix = "its tests do", f"add quillmar_{{}} to TEST_LIBS (or DEPS) in {cmake}"
        else:
            allowed, who = package.links, f"{package.path} does"
            fix = f"add quillmar_{{}} to DEPS in {cmake}"
        with open(os.path.join(folder, name), errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            included = package_of(match.group(1), packages)
            if included is None or included == package.path or included in allowed:
                continue
            line = text.count("\n", 0, match.start()) + 1
            where = f"src/{package.path}/{name}:{line}"
            found.setdefault((who, included), []).append((where, match.group(1), fix))

    # One finding per package and included package, at its first include.
    for (who, included), places in found.items():
        where, include, fix = places[0]
        more = f" (and {len(places) - 1} more)" if len(places) > 1 else ""
        mine, theirs = layer_of.get(package.path), layer_of.get(included)
        if mine is not None and theirs is not None and theirs >= mine and who != "its tests do":
            errors.append(
                f'{where}: includes "{include}"{more}, but {included} (layer {theirs}) is not '
                f"below {package.path} (layer {mine}): a package uses only packages of lower "
                f"layers; move what it needs down, or {package.path} up in {TABLE}")
        else:
            errors.append(
                f'{where}: includes "{include}"{more} of {included}, which {who} not link '
                f"directly: {fix.format(included.replace('/', '_'))}")


def render_readme(layers):
    lines = [README_BEGIN]
    for number, entries in layers:
        lines.append("")
        lines.append(f"Layer {number}:")
        lines.extend(f"- `{package}`: {description}" for package, description in entries)
    lines.append("")
    lines.append(README_END)
    return "\n".join(lines)


def readme_section(text):
    begin, end = text.find(README_BEGIN), text.find(README_END)
    if begin < 0 or end < begin:
        return None
    return begin, end + len(README_END)


def check_readme(root, layers, write, errors):
    path = os.path.join(root, README)
    with open(path) as f:
        text = f.read()
    span = readme_section(text)
    if span is None:
        errors.append(f'{README}: no package list: put the lines "{README_BEGIN}" and '
                      f'"{README_END}" where it goes, then run {WRITE_README}')
        return
    want = render_readme(layers)
    if text[span[0]:span[1]] == want:
        return
    if write:
        with open(path, "w") as f:
            f.write(text[:span[0]] + want + text[span[1]:])
        return
    errors.append(f"{README}: the package list differs from {TABLE}: run {WRITE_README}")


def check(root, write_readme=False):
    """The findings, one text each; empty when the tree holds to the table."""
    errors = []
    src = os.path.join(root, "src")
    packages = find_packages(src)
    read_links(src, packages)
    layers = read_table(root, errors)
    layer_of = {p: number for number, entries in layers for p, _ in entries}

    for path in sorted(set(layer_of) - set(packages)):
        errors.append(f"{TABLE}: {path} is not a package (no src/{path}/CMakeLists.txt): "
                      "remove its line")
    for path in sorted(set(packages) - set(layer_of)):
        errors.append(f"src/{path} is a package (it has a CMakeLists.txt) but {TABLE} gives it "
                      f'no layer: add the line "{path}  <what it is, in one line>" '
                      f"{suggest_layer(packages[path], layer_of, layers)}, then run "
                      f"{WRITE_README}")

    for path in sorted(packages):
        package = packages[path]
        mine = layer_of.get(path)
        links = [(link, "links") for link in sorted(package.links)]
        for name, (_, program_links) in sorted(package.programs.items()):
            links += [(link, f"links into its program {name}")
                      for link in sorted(program_links) if link != path]
        for link, how in links:
            theirs = layer_of.get(link)
            if mine is None or theirs is None or theirs < mine:
                continue
            errors.append(
                f"src/{path}/CMakeLists.txt: {path} (layer {mine}) {how} {link} "
                f"(layer {theirs}), which is not below it: a package links only packages of "
                f"lower layers; move what it needs down, or {path} up in {TABLE}")
        check_sources(src, package, packages, layer_of, errors)

    if not any(e.startswith(TABLE) for e in errors):
        check_readme(root, layers, write_readme, errors)
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--write-readme", action="store_true")
    args = parser.parse_args()
    errors = check(args.root, args.write_readme)
    for error in errors:
        print(f"layering: {error}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
