#!/usr/bin/env python3
"""The house rules that a compiler does not see, checked on the built programs and the tree.

  exports   the shipped module and CLI export nothing with "Test" in its name (nm -D of an ELF
            file, the export table of a PE file as objdump -p prints it)
  classes   no class or struct name is defined twice outside tests/, in either build (a file
            under a posix/ folder is never built beside one under a win32/ folder)
  headers   no header name twice outside tests/, in either build
  namespace every header of the core's subsystems opens a named namespace

Each fault is one line on stdout; the exit status is 1 when there is any.

  house_check.py [--tree DIR] [--elf FILE]... [--pe FILE]... [--objdump TOOL]
"""

import argparse
import os
import re
import subprocess
import sys
from collections import defaultdict

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
HEADER_SUFFIXES = (".h", ".hpp")
# Folders that are not the product's sources: the tests, build trees, fetched or generated parts.
SKIPPED_FOLDERS = {"tests", "build", "node_modules", "__pycache__"}
NAMESPACED_FOLDERS = ("messaging", "automation", "features", "notification", "connection", "plc")
PLATFORM_FOLDERS = {"posix": "win32", "win32": "posix"}

# Comments, string and character literals (raw strings first), which may hold anything.
_NOISE = re.compile(
    r'R"(?P<delim>[^(\s]{0,16})\(.*?\)(?P=delim)"'
    r"|//[^\n]*|/\*.*?\*/"
    r'|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\.|[^'\\\n])*'",
    re.S,
)
# A definition: the name is not qualified, a base list or "final" may follow, then the body.
_DEFINITION = re.compile(
    r"(?<![\w:])(?P<enum>enum\s+)?(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?"
    r"(?:alignas\s*\([^)]*\)\s*)?(?:[A-Z][A-Z0-9_]*\s+)?"
    r"(?P<name>(?!final\b)[A-Za-z_]\w*)\s*(?:final\s*)?(?::(?!:)[^;{}()]*)?\{"
)
_NAMESPACE = re.compile(r"\bnamespace\s+[A-Za-z_][\w:]*\s*\{")


def strip_noise(text):
    """The text with comments and literals blanked, newlines kept."""
    return _NOISE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def defined_classes(text):
    """The class and struct names that the text defines (enums and nested X::Y left out)."""
    return {m.group("name") for m in _DEFINITION.finditer(strip_noise(text)) if not m.group("enum")}


def opens_namespace(text):
    return _NAMESPACE.search(strip_noise(text)) is not None


def product_files(tree):
    """The source files outside tests/, as paths relative to the tree, in a stable order."""
    found = []
    for folder, subfolders, files in os.walk(tree):
        subfolders[:] = sorted(
            d for d in subfolders if d not in SKIPPED_FOLDERS and not d.startswith(".")
        )
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), tree))
    return found


def platform_of(path):
    """posix or win32 when the path lies in a folder of that name, else None (both builds)."""
    parts = set(path.split(os.sep))
    for platform in PLATFORM_FOLDERS:
        if platform in parts:
            return platform
    return None


def twice_in_a_build(places):
    """For a name -> files map, the names that one build (POSIX or Windows) sees in two files."""
    faults = {}
    for name, paths in places.items():
        for platform in PLATFORM_FOLDERS:
            seen = sorted(p for p in paths if platform_of(p) != PLATFORM_FOLDERS[platform])
            if len(seen) > 1:
                faults[name] = seen
                break
    return faults


def class_faults(tree, files):
    places = defaultdict(set)
    for path in files:
        with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as source:
            for name in defined_classes(source.read()):
                places[name].add(path)
    return [
        f"class defined twice: {name} in {', '.join(paths)}"
        for name, paths in sorted(twice_in_a_build(places).items())
    ]


def header_faults(files):
    places = defaultdict(set)
    for path in files:
        if path.endswith(HEADER_SUFFIXES):
            places[os.path.basename(path)].add(path)
    return [
        f"header name twice: {name} at {', '.join(paths)}"
        for name, paths in sorted(twice_in_a_build(places).items())
    ]


def namespace_faults(tree, files):
    faults = []
    for path in files:
        parts = path.split(os.sep)
        if len(parts) < 3 or parts[0] != "src" or parts[1] not in NAMESPACED_FOLDERS:
            continue
        if not path.endswith(HEADER_SUFFIXES):
            continue
        with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as header:
            if not opens_namespace(header.read()):
                faults.append(f"header opens no namespace: {path}")
    return faults


def tree_faults(tree):
    files = product_files(tree)
    return class_faults(tree, files) + header_faults(files) + namespace_faults(tree, files)


def elf_exports(nm_output):
    """The names of the defined dynamic symbols in the output of nm -D --defined-only."""
    return [line.split()[-1] for line in nm_output.splitlines() if len(line.split()) >= 3]


def pe_exports(objdump_output):
    """The names of the export table in the output of objdump -p."""
    names = []
    in_table = False
    for line in objdump_output.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            fields = line.split()
            if not fields:
                break
            names.append(fields[-1])
    return names


def export_faults(path, names):
    return [f"test entry exported: {name} by {path}" for name in names if "Test" in name]


def exports_of(path, command, reader):
    """The faults of one binary's exports; one that cannot be read is a fault too."""
    try:
        output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        return [f"exports not readable: {path}: {getattr(e, 'stderr', None) or e}".strip()]
    return export_faults(path, reader(output))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", help="the source tree whose files are checked")
    parser.add_argument("--elf", action="append", default=[],
                        help="a shipped ELF program or library")
    parser.add_argument("--pe", action="append", default=[], help="a shipped PE program or DLL")
    parser.add_argument("--objdump", default="objdump", help="the objdump that reads the PE files")
    args = parser.parse_args(argv)
    faults = []
    for path in args.elf:
        faults += exports_of(path, ["nm", "-D", "--defined-only", path], elf_exports)
    for path in args.pe:
        faults += exports_of(path, [args.objdump, "-p", path], pe_exports)
    if args.tree:
        faults += tree_faults(args.tree)
    for fault in faults:
        print(fault)
    checked = len(args.elf) + len(args.pe)
    print(f"house check: {len(faults)} faults ({checked} binaries"
          + (", the tree)" if args.tree else ")"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
