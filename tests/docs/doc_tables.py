#!/usr/bin/env python3
"""The docs' tables against the programs they describe: the settings of docs/settings.md with the
defaults `sorvik --json settings` shows in an empty store, the commands of docs/cli.md with
`sorvik --help`, and every option a program's --help lists with the program's manual.

    doc_tables.py settings ROOT --cli PATH
    doc_tables.py commands ROOT --cli PATH
    doc_tables.py options ROOT --cli PATH --controller PATH --gateway PATH --explorer PATH
    doc_tables.py self-check
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

BOUND_SECONDS = 20
# (program, its manual)
MANUALS = [("cli", "docs/cli.md"), ("controller", "docs/simulator.md"),
           ("gateway", "docs/gateway.md"), ("explorer", "docs/explorer.md")]


def Table(markdown, header):
    """The rows (lists of cells) of the table whose header row is `header`."""
    lines = markdown.split("\n")
    if header not in lines:
        return None
    rows = []
    for line in lines[lines.index(header) + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip("|"))])
    return rows


def SettingFaults(markdown, shown):
    """What docs/settings.md's table says otherwise than `shown` (name -> default)."""
    rows = Table(markdown, "| setting | default | what it sets |")
    if rows is None:
        return ["no table of settings"]
    documented = {}
    faults = []
    for row in rows:
        name = row[0].strip("`")
        if name in documented:
            faults.append(f"{name}: two rows")
        documented[name] = row[1]
    for name, value in shown.items():
        if name not in documented:
            faults.append(f"{name}: no row")
        elif documented[name] != str(value):
            faults.append(f"{name}: the table says {documented[name]}, sorvik shows {value}")
    faults += [f"{name}: a row, but sorvik shows no such setting"
               for name in documented if name not in shown]
    return faults


def CommandFaults(markdown, helped):
    """The commands of docs/cli.md's table against those `sorvik --help` lists."""
    rows = Table(markdown, "| command | what it does |")
    if rows is None:
        return ["no table of commands"]
    documented = [re.match(r"[\w-]+", quoted).group(0)
                  for row in rows for quoted in re.findall(r"`([^`]+)`", row[0])]
    faults = [f"{name}: no row" for name in helped if name not in documented]
    return faults + [f"{name}: a row, but sorvik has no such command"
                     for name in documented if name not in helped]


def HelpCommands(text):
    section = text.split("Subcommands:", 1)[1] if "Subcommands:" in text else ""
    return re.findall(r"^  ([\w-]+) ", section, re.M)


def HelpOptions(text):
    options = re.findall(r"^\s+(?:-\w,)?(--[\w-]+)", text, re.M)
    return [option for option in options if option != "--help"]


def OptionFaults(manual, markdown, options):
    return [f"{manual}: no {option}" for option in options
            if not re.search(re.escape(option) + r"(?![\w-])", markdown)]


def Output(command, store_dir):
    env = dict(os.environ, SORVIK_REGISTRY=os.path.join(store_dir, "registry.reg"),
               SORVIK_SYSTEM_REGISTRY=os.path.join(store_dir, "machine.reg"))
    done = subprocess.run(command, env=env, capture_output=True, text=True,
                          timeout=BOUND_SECONDS, stdin=subprocess.DEVNULL)
    return done.stdout


def Read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def Settings(root, programs, store_dir):
    rows = json.loads(Output([programs["cli"], "--json", "settings"], store_dir))
    shown = {row["name"]: row["value"] for row in rows if row["source"] == "default"}
    if not shown:
        return ["sorvik --json settings shows no default"]
    return SettingFaults(Read(root, "docs/settings.md"), shown)


def Commands(root, programs, store_dir):
    helped = HelpCommands(Output([programs["cli"], "--help"], store_dir))
    if not helped:
        return ["sorvik --help lists no command"]
    return CommandFaults(Read(root, "docs/cli.md"), helped)


def Options(root, programs, store_dir):
    faults = []
    for program, manual in MANUALS:
        options = HelpOptions(Output([programs[program], "--help"], store_dir))
        if not options:
            faults.append(f"{program} --help lists no option")
        faults += OptionFaults(manual, Read(root, manual), options)
    return faults


def SelfCheck():
    """The checks on small tables with one fault each, so that they can fail."""
    settings = "| setting | default | what it sets |\n|---|---|---|\n" \
               "| `Port_New` | 32512 | the port |\n| `PageDir` | /goform/Request | the page |\n"
    commands = "| command | what it does |\n|---|---|\n| `browse [HOST...]` | lists |\n" \
               "| `register [MODULE]`, `unregister` | writes |\n"
    shown = {"Port_New": 32512, "PageDir": "/goform/Request"}
    helped = ["browse", "register", "unregister"]
    cases = [
        ("settings as shown", SettingFaults(settings, shown), []),
        ("other default", SettingFaults(settings.replace("32512", "32513"), shown),
         ["Port_New: the table says 32513, sorvik shows 32512"]),
        ("setting missing", SettingFaults(settings, {**shown, "SendRetries": 10}),
         ["SendRetries: no row"]),
        ("setting gone", SettingFaults(settings, {"Port_New": 32512}),
         ["PageDir: a row, but sorvik shows no such setting"]),
        ("no settings table", SettingFaults("text", shown), ["no table of settings"]),
        ("commands as helped", CommandFaults(commands, helped), []),
        ("command missing", CommandFaults(commands, helped + ["doctor"]), ["doctor: no row"]),
        ("command gone", CommandFaults(commands, ["browse", "register"]),
         ["unregister: a row, but sorvik has no such command"]),
        ("help commands", HelpCommands("Options:\n  --json  x\nSubcommands:\n  browse   list\n"
                                       "  get      read\n"), ["browse", "get"]),
        ("help options", HelpOptions("  -h,--help  Print\n  --bind TEXT=1  x\n"
                                     "                              see --fault below\n"
                                     "  --discovery-port UINT  y\n"),
         ["--bind", "--discovery-port"]),
        ("option named", OptionFaults("m.md", "`--discovery-port N`", ["--discovery-port"]), []),
        ("option only as a prefix", OptionFaults("m.md", "`--discovery-port N`", ["--discovery"]),
         ["m.md: no --discovery"]),
    ]
    return [f"{name}: {got}, not {expected}" for name, got, expected in cases if got != expected]


CHECKS = {"settings": Settings, "commands": Commands, "options": Options}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("check", choices=[*CHECKS, "self-check"])
    parser.add_argument("root", nargs="?")
    for program, _ in MANUALS:
        parser.add_argument(f"--{program}")
    args = parser.parse_args()
    if args.check == "self-check":
        failures = SelfCheck()
    else:
        programs = {program: getattr(args, program) for program, _ in MANUALS}
        with tempfile.TemporaryDirectory(prefix="sorvik-tables-") as store_dir:
            failures = CHECKS[args.check](args.root, programs, store_dir)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
