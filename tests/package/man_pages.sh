#!/usr/bin/env bash
# man_pages.sh MANDIR PROGRAM...: each program's page in MANDIR (NAME.1 or NAME.1.gz) renders
# with man -l, has the sections a reader looks for, and names every option and subcommand that
# the program's --help lists (and for each subcommand, its own --help), so that the page cannot
# fall behind the program.
set -euo pipefail

mandir=$1
shift
sections=(NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES)
failed=0

fail() {
    echo "man pages: $*" >&2
    failed=1
}

# The options and subcommands of one --help text, one a line: "--name" or "command".
help_words() {
    grep -oE '^ +(-[a-zA-Z],)?--[a-z][a-z0-9-]*' <<<"$1" | sed -E 's/^ +(-[a-zA-Z],)?//' || true
    sed -n '/^Subcommands:/,/^$/p' <<<"$1" | grep -oE '^  [a-z][a-z0-9-]*' | tr -d ' ' || true
}

# Every word of the program's help and of its subcommands' helps, to any depth.
all_words() {
    local program=$1
    shift
    local help
    help=$("$program" "$@" --help)
    help_words "$help"
    local sub
    for sub in $(sed -n '/^Subcommands:/,/^$/p' <<<"$help" | grep -oE '^  [a-z][a-z0-9-]*'); do
        all_words "$program" "$@" "$sub"
    done
}

for program in "$@"; do
    name=$(basename "$program")
    page=$mandir/$name.1
    [ -e "$page" ] || page=$page.gz
    [ -e "$page" ] || { fail "$name has no page in $mandir"; continue; }
    text=$(MANWIDTH=200 LC_ALL=C.UTF-8 MAN_KEEP_FORMATTING= man -l "$page" 2>&1) ||
        { fail "man -l $page: $text"; continue; }
    grep -q "^NAME" <<<"$text" || fail "$page does not render: $text"
    for section in "${sections[@]}"; do
        grep -qx "$section" <<<"$text" || fail "$name(1) has no $section section"
    done
    for word in $(all_words "$program" | sort -u); do
        # A whole word: --discovery does not count as --discovery-port.
        grep -qE -- "(^|[^-a-z0-9])${word}([^-a-z0-9]|$)" <<<"$text" ||
            fail "$name(1) does not name '$word' of its --help"
    done
done
exit $failed
