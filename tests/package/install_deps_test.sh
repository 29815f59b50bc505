#!/usr/bin/env bash
# install_deps_test.sh ROOT: what scripts/install-deps would install for `make check` and for
# `make test` on a machine that has none of the packages, with apt-get, dpkg and dpkg-query
# replaced by stand-ins that only write down what they were asked. make check must ask for the
# POSIX build's packages and nothing of Wine, mingw or Chromium; make test for every lane's.
set -euo pipefail

root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get dpkg; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/asked"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin"/*

failed=0
fail() {
    echo "install-deps: $*" >&2
    failed=1
}

# The packages that make TARGET's install-deps line asks apt-get to install, one a line.
asked_by() {
    local plan line
    plan=$(make -C "$root" -n --no-print-directory "$1")
    line=$(grep -m1 '^scripts/install-deps' <<<"$plan") ||
        { fail "make $1 runs no scripts/install-deps"; return; }
    rm -f "$work/asked"
    (cd "$root" && PATH="$work/bin:$PATH" bash -c "$line") >/dev/null
    grep '^apt-get install' "$work/asked" | tr ' ' '\n' | grep -v '^-' | tail -n +3
    sed -n 's/^dpkg --add-architecture /arch:/p' "$work/asked"
}

# target, packages it must ask for, packages it must not ask for
cases=(
    "check|cmake g++ libgtest-dev libcurl4-openssl-dev mosquitto|wine64 wine32:i386 g++-mingw-w64-x86-64-posix nsis chromium chromium-driver python3-selenium lintian vde2 arch:i386"
    "test|cmake wine64 wine32:i386 g++-mingw-w64-i686-posix chromium python3-selenium lintian vde2 pybind11-dev clang arch:i386|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r target wanted unwanted <<<"$row"
    asked=$(asked_by "$target")
    for p in $wanted; do
        grep -qx -- "$p" <<<"$asked" || fail "make $target does not ask for $p"
    done
    for p in $unwanted; do
        ! grep -qx -- "$p" <<<"$asked" || fail "make $target asks for $p"
    done
done
exit $failed
