#!/usr/bin/env python3
"""The house check on tiny trees and tool outputs: each kind of fault is caught, and what only
looks like one is not."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import house_check  # noqa: E402

# label, files of the tree, the faults expected (exact lines, in order)
TREE_ROWS = [
    (
        "a clean tree",
        {"src/a.h": "namespace n {\nstruct CA {};\n}", "tools/b.cpp": "class CB {};"},
        [],
    ),
    (
        "one class in two folders",
        {"src/a.h": "struct CA {\n};", "tools/x/a.cpp": "struct CA {};"},
        ["class defined twice: CA in src/a.h, tools/x/a.cpp"],
    ),
    (
        "final and a base list over lines",
        {
            "a/x.cpp": "class CA final\n    : public IOne,\n      public ITwo {\n};",
            "b/y.cpp": "class CA final {};",
        },
        ["class defined twice: CA in a/x.cpp, b/y.cpp"],
    ),
    (
        "a class in a namespace of its own is still the same name",
        {
            "a/x.h": "namespace one { class CLink {}; }",
            "b/y.h": "namespace two {\nclass CLink : public I {};\n}",
        },
        ["class defined twice: CLink in a/x.h, b/y.h"],
    ),
    (
        "declarations, nested out-of-line bodies, enums, comments and strings are no definitions",
        {
            "a/x.h": "class CA;\nstruct CB;\nfriend class CC;\nenum class CD { kOne };\n"
            "class CE {};",
            "b/y.cpp": "struct CE::CA {\n};\n// class CB {\n/* struct CC {} */\n"
            'const char* t = "class CD {";\nconst char* r = R"x(struct CE {)x";\nstruct CF {};',
            "c/z.cpp": "struct CF::CInner { int a; };\nenum struct CG { kA };\n"
            "enum CH : int { kB };",
            "d/w.cpp": "struct CG {};\nstruct CH {};",
        },
        [],
    ),
    (
        "a seam class per platform counts once",
        {
            "src/platform/sync.h": "class CEvent;",
            "src/platform/posix/event.h": "class CEvent {};",
            "src/platform/win32/event.h": "class CEvent {};",
        },
        [],
    ),
    (
        "a platform's class beside one that both builds see",
        {
            "src/platform/posix/event.cpp": "class CEvent {};",
            "src/plc/event.cpp": "class CEvent {};",
        },
        ["class defined twice: CEvent in src/platform/posix/event.cpp, src/plc/event.cpp"],
    ),
    (
        "tests may repeat names and headers",
        {
            "src/a.cpp": "struct CRow {};",
            "tests/a/a_test.cpp": "struct CRow {};",
            "tests/b/a.cpp": "struct CRow {};",
        },
        [],
    ),
    (
        "a header name in two folders",
        {"tools/gateway/config.h": "", "tools/explorer/config.h": "", "tools/cli/config.cpp": ""},
        ["header name twice: config.h at tools/explorer/config.h, tools/gateway/config.h"],
    ),
    (
        "a seam header per platform, and one in tests",
        {
            "src/platform/posix/file.h": "",
            "src/platform/win32/file.h": "",
            "tests/support/file.h": "",
        },
        [],
    ),
    (
        "core headers open a named namespace",
        {
            "src/messaging/a.h": "#pragma once\nnamespace sorvik::core {\n}",
            "src/plc/b.h": "// namespace sorvik {\nstruct CB {};",
            "src/notification/c.h": "namespace {\n}",
            "src/connection/c.cpp": "int x;",
            "src/server/d.h": "struct CD {};",
            "src/platform/e.h": "struct CE {};",
        },
        [
            "header opens no namespace: src/notification/c.h",
            "header opens no namespace: src/plc/b.h",
        ],
    ),
]

NM_CLEAN = """0000000000002c9c77 T DllCanUnloadNow
00000000002c9a46 T DllGetClassObject
"""
NM_FAULT = NM_CLEAN + "00000000002e0915 T SorvikTestUseTimings\n"
OBJDUMP = """The Export Tables (interpreted .edata section contents)

Export Flags \t\t\t0
[Ordinal/Name Pointer] Table -- Ordinal Base 1
\t[   0] DllCanUnloadNow
\t[   1] DllGetClassObject
{extra}

The Function Table (interpreted .pdata section contents)
\t[   9] NotAnExportTestName
"""

# label, reader, tool output, the faults expected
EXPORT_ROWS = [
    ("nm, no test entry", house_check.elf_exports, NM_CLEAN, []),
    (
        "nm, a test entry",
        house_check.elf_exports,
        NM_FAULT,
        ["test entry exported: SorvikTestUseTimings by m"],
    ),
    ("objdump, no test entry", house_check.pe_exports, OBJDUMP.format(extra=""), []),
    (
        "objdump, a test entry",
        house_check.pe_exports,
        OBJDUMP.format(extra="\t[   2] SorvikTestUseTimings"),
        ["test entry exported: SorvikTestUseTimings by m"],
    ),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class HouseCheckTest(unittest.TestCase):
    def test_tree_rows(self):
        for label, files, expected in TREE_ROWS:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                make_tree(root, files)
                self.assertEqual(house_check.tree_faults(root), expected)
                self.assertEqual(house_check.main(["--tree", root]), 1 if expected else 0)

    def test_export_rows(self):
        for label, reader, output, expected in EXPORT_ROWS:
            with self.subTest(label):
                self.assertEqual(house_check.export_faults("m", reader(output)), expected)

    def test_a_built_library_with_a_test_entry_fails_the_check(self):
        compiler = shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            self.skipTest("no C compiler")
        with tempfile.TemporaryDirectory() as root:
            source = os.path.join(root, "m.c")
            with open(source, "w", encoding="utf-8") as f:
                f.write("void SorvikTestUseTimings(void) {}\nvoid DllCanUnloadNow(void) {}\n")
            library = os.path.join(root, "libm.so")
            subprocess.run([compiler, "-shared", "-fPIC", "-o", library, source], check=True)
            self.assertEqual(house_check.main(["--elf", library]), 1)
            self.assertEqual(house_check.main(["--tree", root]), 0)
            self.assertEqual(house_check.main(["--elf", os.path.join(root, "missing.so")]), 1)


if __name__ == "__main__":
    unittest.main()
