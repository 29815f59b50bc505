#!/usr/bin/env python3
"""The fenced snippets of README.md and docs/*.md, read from the files themselves so that what
runs is what a reader copies. The comment on the last line before a fence says what becomes of
the snippet:

    <!-- snippet: shell -->             bash, here: in a folder of its own with a settings store
                                        of its own; PORT is the simulator's port
    <!-- snippet: console -->           a transcript: each "$ " line runs here, and every line
                                        shown after it must be in its output
    <!-- snippet: console, output not compared: REASON -->
    <!-- snippet: controller config --> a model: sorvik-controller starts on it, here
    <!-- snippet: python -->            run by the Python lane (python/tests/test_doc_snippets.py)
    <!-- snippet: cpp FILE.cpp -->      built by the install test as FILE.cpp of its host
    <!-- snippet: not run, REASON -->

A fence without such a comment, and a code block shown by indentation, are faults.

    doc_snippets.py marks ROOT
    doc_snippets.py paths ROOT         every link and quoted tree path leads to a file, and
                                       every manual the sources name is there
    doc_snippets.py shell|console|controller-config ROOT --cli PATH --controller PATH
    doc_snippets.py extract-cpp ROOT DIR
    doc_snippets.py self-check
"""

import argparse
import dataclasses
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

MARK = re.compile(r"^<!-- snippet: (.*?) -->$")
FENCE = re.compile(r"^(`{3,}|~{3,})(.*)$")
CPP_NAME = re.compile(r"^cpp ([\w-]+\.cpp)$")
RUN_HERE = ("shell", "console", "controller config")
RUN_ELSEWHERE = ("python",)
# Each snippet, and each command of a transcript, ends within this or fails.
BOUND_SECONDS = 20
START_BOUND_SECONDS = 10
# The simulator of "A first session": LED.Run flips every 700 ms.
SESSION_CHANGE = "LED.Run=Off,On@700"


@dataclasses.dataclass
class Snippet:
    path: str
    line: int  # of the opening fence, 1-based
    mark: str  # what the comment says, "" when there is none
    text: str

    @property
    def where(self):
        return f"{self.path}:{self.line}"

    @property
    def kind(self):
        if self.mark.startswith("console"):
            return "console"
        if CPP_NAME.match(self.mark):
            return "cpp"
        if self.mark.startswith("not run"):
            return "not run"
        return self.mark


def Documents(root):
    return [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))


def Parse(path, markdown):
    """The snippets of one file, and its faults: indented code blocks, marks without a fence."""
    snippets, faults = [], []
    lines = markdown.split("\n")
    i, previous, blank = 0, "", True
    while i < len(lines):
        line = lines[i]
        fence = FENCE.match(line)
        if fence:
            close = re.compile("^" + re.escape(fence.group(1)) + r"\s*$")
            end = next((j for j in range(i + 1, len(lines)) if close.match(lines[j])), len(lines))
            mark = MARK.match(previous)
            snippets.append(Snippet(path, i + 1, mark.group(1) if mark else "",
                                    "\n".join(lines[i + 1:end]) + "\n"))
            previous, blank, i = "", False, end + 1
            continue
        if blank and (line.startswith("    ") or line.startswith("\t")):
            faults.append(f"{path}:{i + 1}: a code block by indentation; fence it and mark it")
        if previous and MARK.match(previous) and line.strip():
            faults.append(f"{path}:{i}: a snippet comment without a fence after it")
        if line.strip():
            previous = line
        blank = not line.strip()
        i += 1
    return snippets, faults


def MarkFaults(snippet):
    mark = snippet.mark
    if not mark:
        return [f"{snippet.where}: no <!-- snippet: ... --> comment before the fence"]
    if mark.startswith("not run"):
        reason = mark[len("not run"):].lstrip(",").strip()
        return [] if reason else [f"{snippet.where}: 'not run' without the reason"]
    if mark.startswith("console, output not compared:"):
        return [] if mark.split(":", 1)[1].strip() else [f"{snippet.where}: no reason"]
    if mark in RUN_HERE or mark in RUN_ELSEWHERE or CPP_NAME.match(mark):
        return []
    return [f"{snippet.where}: unknown snippet comment '{mark}'"]


def ReadAll(root):
    snippets, faults = [], []
    for path in Documents(root):
        with open(path, encoding="utf-8") as f:
            found, more = Parse(os.path.relpath(path, root), f.read())
        snippets += found
        faults += more
    for snippet in snippets:
        faults += MarkFaults(snippet)
    return snippets, faults


def CppFiles(snippets):
    """FILE -> text of every "cpp FILE" snippet; a name used twice is a fault."""
    files, faults = {}, []
    for snippet in snippets:
        name = CPP_NAME.match(snippet.mark)
        if not name:
            continue
        if name.group(1) in files:
            faults.append(f"{snippet.where}: {name.group(1)} again")
        files[name.group(1)] = snippet.text
    return files, faults


# Running -------------------------------------------------------------------------------------

def Run(command, env, cwd, stdin=None):
    """bash -c command in its own process group, which is ended after BOUND_SECONDS."""
    process = subprocess.Popen(["bash", "-c", command], env=env, cwd=cwd, text=True,
                               stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        out, _ = process.communicate(stdin, timeout=BOUND_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, _ = process.communicate()
        return None, out
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)  # what the snippet left in the background
        except ProcessLookupError:
            pass
    return process.returncode, out


class Simulator:
    """sorvik-controller on a free loopback port, always stopped."""

    def __init__(self, program, *args):
        self.process = subprocess.Popen([program, "--bind", "127.0.0.1", "--port", "0", *args],
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        text=True, start_new_session=True)
        self.port = None
        deadline = time.monotonic() + START_BOUND_SECONDS
        line = ""
        while time.monotonic() < deadline and not line:
            line = self.process.stdout.readline()
            if self.process.poll() is not None:
                break
        match = re.match(r"^listening on .*:(\d+)$", line.strip())
        if match:
            self.port = match.group(1)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(START_BOUND_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class Place:
    """A folder laid out as the docs assume (build/debug/tools/...), a settings store of its own,
    and the environment that names both."""

    def __init__(self, programs):
        self.folder = tempfile.TemporaryDirectory(prefix="sorvik-snippet-")
        self.dir = self.folder.name
        bins = []
        for tool, program in programs.items():
            bin_dir = os.path.join(self.dir, "build", "debug", "tools", tool)
            os.makedirs(bin_dir)
            os.symlink(program, os.path.join(bin_dir, os.path.basename(program)))
            bins.append(bin_dir)
        self.env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        self.env.update(SORVIK_REGISTRY=os.path.join(self.dir, "registry.reg"),
                        PATH=":".join(bins + [os.environ["PATH"]]), HOME=self.dir,
                        SNIPPET_DIR=self.dir)
        self.env.setdefault("SORVIK_SYSTEM_REGISTRY", os.path.join(self.dir, "machine.reg"))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.folder.cleanup()


# A line that starts the simulator in the background: its output goes to a file, and the next
# line runs once it listens, with PORT its port.
BACKGROUND_SIMULATOR = re.compile(r"^(\s*)(sorvik-controller\b[^&#]*)&\s*(#.*)?$")
SHELL_PRELUDE = r"""set -euo pipefail
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
snippet_port() {
    for _ in $(seq 200); do
        PORT=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$SNIPPET_DIR/controller.out")
        [ -n "$PORT" ] && return 0
        sleep 0.05
    done
    echo "the snippet's sorvik-controller did not start" >&2
    return 1
}
PORT=${SNIPPET_PORT:-}
"""


def ShellScript(text):
    """The snippet as bash runs it: PORT is a variable, a background simulator is waited for."""
    out = []
    for line in text.split("\n"):
        background = BACKGROUND_SIMULATOR.match(line)
        if background:
            line = (f'{background.group(1)}{background.group(2).rstrip()} '
                    f'>"$SNIPPET_DIR/controller.out" 2>&1 & snippet_port')
        out.append(re.sub(r"\bPORT\b", "$PORT", line))
    return SHELL_PRELUDE + "\n".join(out)


def StartsSimulator(text):
    return any(BACKGROUND_SIMULATOR.match(line) for line in text.split("\n"))


def Session(place, simulator, cli):
    """The store of place registers the module and points Port_New at the simulator."""
    for args in (["register"], ["settings", "set", "Port_New", simulator.port]):
        status, out = Run(" ".join([cli] + args), place.env, place.dir)
        if status != 0:
            return f"sorvik {' '.join(args)}: {out}"
    place.env["SNIPPET_PORT"] = simulator.port
    return ""


def RunShell(snippet, programs):
    with Place(programs) as place:
        if StartsSimulator(snippet.text):
            status, out = Run(ShellScript(snippet.text), place.env, place.dir)
        else:
            with Simulator(programs["controller"], "--change", SESSION_CHANGE) as simulator:
                if simulator.port is None:
                    return "the simulator did not start"
                failed = Session(place, simulator, programs["cli"])
                if failed:
                    return failed
                status, out = Run(ShellScript(snippet.text), place.env, place.dir)
    if status is None:
        return f"did not end within {BOUND_SECONDS} s:\n{out}"
    return "" if status == 0 else f"exit status {status}:\n{out}"


def Transcript(text):
    """[(command, [shown output lines])] of a console snippet."""
    steps = []
    for line in text.rstrip("\n").split("\n"):
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps and line.strip():
            steps[-1][1].append(line)
    return steps


def Normalized(line):
    # Ports differ from run to run; columns are as wide as their values.
    return " ".join(re.sub(r"\b\d{4,5}\b", "PORT", line).split())


def MissingLines(shown, out):
    printed = {Normalized(line) for line in out.split("\n")}
    return [line for line in shown if line.strip() != "..." and Normalized(line) not in printed]


def RunConsole(snippet, programs):
    compare = "output not compared" not in snippet.mark
    with Place(programs) as place, \
            Simulator(programs["controller"], "--change", SESSION_CHANGE) as simulator:
        if simulator.port is None:
            return "the simulator did not start"
        failed = Session(place, simulator, programs["cli"])
        if failed:
            return failed
        for command, shown in Transcript(snippet.text):
            status, out = Run(ShellScript(command), place.env, place.dir)
            if status != 0:
                return f"$ {command}: exit status {status}:\n{out}"
            missing = MissingLines(shown, out) if compare else []
            if missing:
                return f"$ {command}: printed\n{out}without\n" + "\n".join(missing)
    return ""


def RunControllerConfig(snippet, programs):
    with tempfile.TemporaryDirectory(prefix="sorvik-snippet-") as folder:
        model = os.path.join(folder, "model.json")
        with open(model, "w", encoding="utf-8") as f:
            f.write(snippet.text)
        with Simulator(programs["controller"], "--config", model) as simulator:
            return "" if simulator.port else "sorvik-controller did not start on the model"


RUNNERS = {"shell": RunShell, "console": RunConsole, "controller-config": RunControllerConfig}


def RunKind(root, kind, programs):
    snippets, _ = ReadAll(root)
    chosen = [s for s in snippets if s.kind.replace(" ", "-") == kind]
    failures = []
    for snippet in chosen:
        started = time.monotonic()
        failure = RUNNERS[kind](snippet, programs)
        print(f"{snippet.where}: {'FAILED' if failure else 'ok'} "
              f"({time.monotonic() - started:.2f} s)")
        if failure:
            failures.append(f"{snippet.where}: {failure}")
    if not chosen:
        failures.append(f"no {kind} snippet in the docs")
    return failures


# The commands -------------------------------------------------------------------------------

def Marks(root):
    snippets, faults = ReadAll(root)
    faults += CppFiles(snippets)[1]
    counts = {}
    for snippet in snippets:
        kind = snippet.kind or "unmarked"
        counts[kind] = counts.get(kind, 0) + 1
    print(f"{len(snippets)} snippets: " +
          ", ".join(f"{n} {kind}" for kind, n in sorted(counts.items())))
    return faults


# A path in backquotes that starts in one of the tree's folders names a file of the tree.
TREE_FOLDERS = ("bench", "client", "cmake", "docs", "fuzz", "idl", "include", "packaging", "python",
                "scripts", "src", "tests", "tools")
QUOTED_PATH = re.compile(r"`((?:" + "|".join(TREE_FOLDERS) + r")/[\w./-]*)`")
LINK = re.compile(r"\]\(([^)#\s]+)(?:#([^)]*))?\)")


def Anchors(markdown):
    """The anchors of a file's headings, as GitHub makes them."""
    anchors, fence = set(), False
    for line in markdown.split("\n"):
        fence = fence != bool(FENCE.match(line))
        heading = re.match(r"^#+ (.*)$", line)
        if heading and not fence:
            anchors.add(re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-"))
    return anchors


def PathFaults(path, markdown, exists, read):
    """Links and quoted tree paths of one file that lead nowhere: exists(path) and read(path),
    paths relative to the root, tell of the tree."""
    folder = os.path.dirname(path)
    faults = []
    for number, line in enumerate(markdown.split("\n"), 1):
        for target, anchor in LINK.findall(line):
            if "://" in target:
                continue
            linked = os.path.normpath(os.path.join(folder, target))
            if not exists(linked):
                faults.append(f"{path}:{number}: the link {target} leads nowhere")
            elif anchor and anchor not in Anchors(read(linked)):
                faults.append(f"{path}:{number}: {target} has no heading #{anchor}")
        for target in QUOTED_PATH.findall(line):
            if not exists(target.rstrip("/")):
                faults.append(f"{path}:{number}: no {target} in the tree")
    return faults


def ReadText(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# A manual named in the tree's sources (a hint, a comment, a package's file list).
NAMED_MANUAL = re.compile(r"\bdocs/[\w-]+\.md\b")


def NamedManualFaults(root):
    faults = []
    for folder in TREE_FOLDERS:
        for parent, _, files in os.walk(os.path.join(root, folder)):
            if os.path.relpath(parent, root).startswith(os.path.join("tests", "docs")):
                continue  # this checker's own cases name manuals that are not there
            for name in files:
                path = os.path.join(parent, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        faults += [f"{os.path.relpath(path, root)}:{number}: no {manual}"
                                   for manual in NAMED_MANUAL.findall(line)
                                   if not os.path.isfile(os.path.join(root, manual))]
    return faults


def Paths(root):
    faults = NamedManualFaults(root)
    for path in Documents(root):
        with open(path, encoding="utf-8") as f:
            faults += PathFaults(os.path.relpath(path, root), f.read(),
                                 lambda target: os.path.exists(os.path.join(root, target)),
                                 lambda target: ReadText(os.path.join(root, target)))
    return faults


def ExtractCpp(root, folder):
    snippets, faults = ReadAll(root)
    files, more = CppFiles(snippets)
    faults += more
    if not files:
        faults.append("no cpp snippet in the docs")
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    return faults


def SelfCheck():
    """The reader on small files with one fault each, so that the check itself can fail."""
    fence = "```sh\necho hi\n```\n"
    cases = [
        ("marked", "<!-- snippet: shell -->\n" + fence, [], ["shell"]),
        ("not run with a reason", "<!-- snippet: not run, needs Windows -->\n" + fence, [],
         ["not run"]),
        ("blank line between", "<!-- snippet: python -->\n\n" + fence, [], ["python"]),
        ("no comment", "Text.\n\n" + fence, ["d.md:3: no <!-- snippet: ... --> comment"],
         [""]),
        ("comment further up", "<!-- snippet: shell -->\nText.\n\n" + fence,
         ["d.md:1: a snippet comment without a fence", "d.md:4: no <!-- snippet"], [""]),
        ("not run without a reason", "<!-- snippet: not run -->\n" + fence,
         ["d.md:2: 'not run' without the reason"], ["not run"]),
        ("unknown kind", "<!-- snippet: perl -->\n" + fence,
         ["d.md:2: unknown snippet comment 'perl'"], ["perl"]),
        ("indented block", "Text:\n\n    make demo\n", ["d.md:3: a code block by indentation"],
         []),
        ("indented inside a fence", "<!-- snippet: shell -->\n```sh\n\n    make\n```\n", [],
         ["shell"]),
        ("cpp file", "<!-- snippet: cpp host.cpp -->\n```cpp\nint main() {}\n```\n", [],
         ["cpp"]),
        ("cpp without a name", "<!-- snippet: cpp -->\n```cpp\nint main() {}\n```\n",
         ["d.md:2: unknown snippet comment 'cpp'"], ["cpp"]),
    ]
    failures = []
    for name, markdown, expected, kinds in cases:
        snippets, faults = Parse("d.md", markdown)
        for snippet in snippets:
            faults += MarkFaults(snippet)
        got_kinds = [s.kind for s in snippets]
        ok = len(faults) == len(expected) and all(
            fault.startswith(prefix) for fault, prefix in zip(faults, expected))
        if not ok or got_kinds != kinds:
            failures.append(f"{name}: faults {faults}, kinds {got_kinds}")
    transcript = Transcript("$ sorvik get PLC_1 KeySwitch\nATTRIBUTE  VALUE\nValue      RUN\n"
                            "\n$ sorvik set PLC_1 KeySwitch Value=STOP\n")
    if transcript != [("sorvik get PLC_1 KeySwitch", ["ATTRIBUTE  VALUE", "Value      RUN"]),
                      ("sorvik set PLC_1 KeySwitch Value=STOP", [])]:
        failures.append(f"transcript read as {transcript}")
    for shown, out, missing in [
            (["Value      RUN"], "ATTRIBUTE  VALUE\nValue  RUN\n", []),
            (["http://LOCALHOST:40491//x"], "http://LOCALHOST:51234//x\n", []),
            (["...", "LED  Run"], "AutoStart Value\nLED Run\n", []),
            (["Value      RUN"], "Value STOP\n", ["Value      RUN"])]:
        if MissingLines(shown, out) != missing:
            failures.append(f"{shown} against {out!r}: {MissingLines(shown, out)}")
    tree = {"docs/cli.md": "# The `sorvik` command\n```sh\n# not a heading\n```\n"
                           "## Result codes\n",
            "docs/explorer.png": "", "tests/cli": ""}
    for markdown, faults in [
            ("see [cli.md](cli.md#result-codes) and `tests/cli/`", []),
            ("[cli.md](cli.md#the-sorvik-command)", []),
            ("[cli.md](cli.md#codes)", ["docs/d.md:1: cli.md has no heading #codes"]),
            ("[cli.md](cli.md#not-a-heading)",
             ["docs/d.md:1: cli.md has no heading #not-a-heading"]),
            ("![shot](explorer.png), [web](https://x.org/a)", []),
            ("see [gone](gone.md)", ["docs/d.md:1: the link gone.md leads nowhere"]),
            ("\nbuilt as `tests/install/host/example.cpp`",
             ["docs/d.md:2: no tests/install/host/example.cpp in the tree"]),
            ("`sorvik/sorvik.h` and `/etc/sorvik/registry.reg` are no tree paths", [])]:
        got = PathFaults("docs/d.md", markdown, lambda target: target in tree, tree.get)
        if got != faults:
            failures.append(f"paths of {markdown!r}: {got}")
    with tempfile.TemporaryDirectory() as root:
        for name, text in [("docs/cli.md", "# cli\n"),
                           ("tools/cli/failure.cpp", "// docs/cli.md lists\n// docs/gone.md\n")]:
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        named = NamedManualFaults(root)
        if named != ["tools/cli/failure.cpp:2: no docs/gone.md"]:
            failures.append(f"manuals named in the sources: {named}")
    script = ShellScript("sorvik-controller --port 0 &   # prints\n"
                         "sorvik settings set Port_New PORT")
    if '>"$SNIPPET_DIR/controller.out" 2>&1 & snippet_port' not in script or \
            "Port_New $PORT" not in script:
        failures.append(f"shell script:\n{script}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("command", choices=["marks", "paths", "extract-cpp", "self-check",
                                            *RUNNERS])
    parser.add_argument("root", nargs="?")
    parser.add_argument("folder", nargs="?")
    parser.add_argument("--cli")
    parser.add_argument("--controller")
    args = parser.parse_args()
    if args.command == "marks":
        failures = Marks(args.root)
    elif args.command == "paths":
        failures = Paths(args.root)
    elif args.command == "extract-cpp":
        failures = ExtractCpp(args.root, args.folder)
    elif args.command == "self-check":
        failures = SelfCheck()
    else:
        programs = {"cli": os.path.abspath(args.cli),
                    "controller": os.path.abspath(args.controller)}
        failures = RunKind(args.root, args.command, programs)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
