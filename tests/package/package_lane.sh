#!/usr/bin/env bash
# The Debian packages as a user meets them: installed with apt, then a fresh account with no
# settings store of its own browses the simulator on loopback, builds docs/cpp.md's C++ hosts
# against sorvik-dev (pkg-config and CMake) and imports the Python package; then the packages are
# purged and nothing of theirs may be left. On the way it checks what a Debian user meets
# besides: pkg-config without search paths into system folders, libraries with versioned
# SONAMEs that export only their API, manual pages that name every option, the docs, and a
# package build without -Werror. Everything it installs or creates is undone on any exit. It
# needs root and dpkg, and is skipped with the reason elsewhere. PACKAGE_BUILD (relative to the
# tree, as make has it) picks the build folder of `make package`.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
export PACKAGE_BUILD=${PACKAGE_BUILD:-build/package}
build=$root/$PACKAGE_BUILD
debs=$build/debs
packages=(sorvik sorvik-dev sorvik-controller sorvik-gateway sorvik-explorer python3-sorvik)
ours=(/etc/sorvik /etc/sorvik-gateway)

skip() {
    echo "== lane package skipped: $1"
    exit 0
}
[ "$(id -u)" -eq 0 ] || skip "installing packages needs root"
command -v dpkg >/dev/null && command -v apt-get >/dev/null || skip "no dpkg or apt-get here"
for p in "${packages[@]}"; do
    # A machine's own installation is not ours to purge.
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        skip "$p is installed on this machine already"
    fi
done
for path in "${ours[@]}"; do
    [ ! -e "$path" ] || skip "$path exists already"
done

started=$SECONDS
make -C "$root" --no-print-directory package >/dev/null

work=$(mktemp -d /tmp/sorvik-package-XXXXXX)
chmod 755 "$work"
user=sorviklane$$
simulator=""

cleanup() {
    local status=$?
    trap - EXIT
    [ -z "$simulator" ] || kill "$simulator" 2>/dev/null || true
    installed=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed" && installed+=("$p")
    done
    if [ ${#installed[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${installed[@]}" >/dev/null 2>&1 ||
            dpkg --purge "${installed[@]}" >/dev/null 2>&1 || true
    fi
    id "$user" >/dev/null 2>&1 && userdel --remove "$user" >/dev/null 2>&1 || true
    # They were not there before: what a failed purge left is ours.
    rm -rf "$work" "${ours[@]}"
    exit $status
}
trap cleanup EXIT

fail() {
    echo "lane package: $*" >&2
    exit 1
}

# As the new user, with nothing of this process's environment (no SORVIK_* variables).
as_user() {
    runuser -u "$user" -- env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        sh -c "cd || exit 1; $1"
}

# The user's command succeeds and prints a line that matches the pattern.
expect() {
    local out
    out=$(as_user "$1" 2>&1) || fail "$1 failed: $out"
    grep -Eq "$2" <<<"$out" || fail "$1 does not say $2: $out"
}

echo "== lane package: apt-get install of ${packages[*]}"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$debs"/*.deb >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install failed"; }
# dpkg -L names directories that other packages share; our files and our own folders go.
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$work/files"
grep -q "InprocServer32" /etc/sorvik/registry.reg || fail "postinst wrote no registration"

useradd --create-home --home-dir "$work/home" --shell /bin/sh "$user"
[ -z "$(as_user 'ls -A .config 2>/dev/null')" ] || fail "the new user has a settings store"

as_user "sorvik-controller --port 0 >sim.log 2>&1 & echo \$! >sim.pid"
simulator=$(cat "$work/home/sim.pid")
for _ in $(seq 100); do
    grep -q "listening on" "$work/home/sim.log" 2>/dev/null && break
    sleep 0.1
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/home/sim.log" | head -1)
[ -n "$port" ] || fail "the simulator did not start: $(cat "$work/home/sim.log")"

echo "== lane package: sorvik as a fresh user, the simulator on port $port"
expect "sorvik settings" '^Sorvik.IPLC +/usr/lib/.*libsorvik.so +/etc/sorvik/registry.reg$'
as_user "sorvik settings set Port_New $port"
expect "sorvik browse" 'PLC_1'
expect "sorvik get PLC_1 KeySwitch" '^Value +(RUN|STOP)'
expect "sorvik doctor" 'registered in /etc/sorvik/registry.reg'

echo "== lane package: the libraries, the pages and the docs"
# A host linked against a system folder finds the libraries through ld.so's cache; a search
# path into that folder would only outrank what the administrator set.
libs=$(as_user 'pkg-config --libs sorvik-client sorvik')
! grep -q -- '-rpath' <<<"$libs" || fail "pkg-config gives an rpath into a system folder: $libs"
libraries=$(grep -E '/libsorvik_(runtime|client)\.so\.[0-9.]+$' "$work/files") || true
[ "$(wc -w <<<"$libraries")" -eq 2 ] || fail "the packages' libraries are not versioned: $libraries"
"$root/tests/package/library_abi.sh" $libraries || fail "the libraries' ABI"
"$root/tests/package/man_pages.sh" /usr/share/man/man1 /usr/bin/sorvik /usr/bin/sorvik-controller \
    /usr/bin/sorvik-gateway /usr/bin/sorvik-explorer || fail "the manual pages"
as_user 'man -w sorvik-gateway' >/dev/null || fail "man does not find sorvik-gateway(1)"
for doc in sorvik/README.md sorvik/docs/cli.md sorvik/docs/explorer.png sorvik/README.Debian sorvik-gateway/examples/example.toml \
    "${packages[@]/%//changelog.gz}"; do
    [ -s "/usr/share/doc/$doc" ] || fail "no /usr/share/doc/$doc"
done
! grep -q -- '-Werror' "$build/compile_commands.json" || fail "the packages are built with -Werror"

echo "== lane package: docs/cpp.md's hosts against sorvik-dev, with pkg-config and CMake"
cp -r "$root/tests/install/host" "$work/home/host"
/usr/bin/python3 "$root/tests/docs/doc_snippets.py" extract-cpp "$root" "$work/home/host" ||
    fail "the C++ examples of docs/cpp.md"
chown -R "$user" "$work/home/host"
as_user 'g++ -std=c++20 host/client_example.cpp -o client-example \
    $(pkg-config --cflags --libs sorvik-client)'
as_user 'g++ -std=c++20 host/host.cpp -o pc-host $(pkg-config --cflags --libs sorvik) && ./pc-host'
as_user 'cmake -S host -B cmake-host -G Ninja >/dev/null && cmake --build cmake-host >/dev/null &&
    cmake-host/host'

echo "== lane package: the Python package"
as_user "python3 -c 'import sorvik; names = [c.name for c in sorvik.Plc.registered().browse()];
assert \"PLC_1\" in names, names; assert sorvik.Plc().browse(), \"no controller\"'" ||
    fail "the Python package does not browse"

kill "$simulator"
simulator=""
echo "== lane package: apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get purge failed"; }
left=()
while read -r path; do
    [ -e "$path" ] && [ ! -d "$path" ] && left+=("$path")
done <"$work/files"
for path in "${ours[@]}" $(grep -E '/(sorvik|Sorvik|sorvik-[a-z]+|python3-sorvik)$' "$work/files"); do
    [ -e "$path" ] && left+=("$path")
done
found=$(find /etc /usr /lib /var/lib/dpkg/info -path /usr/local -prune -o -iname '*sorvik*' -print)
[ ${#left[@]} -eq 0 ] && [ -z "$found" ] || fail "left behind: ${left[*]} $found"
echo "== lane package passed in $((SECONDS - started)) s"
