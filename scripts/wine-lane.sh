# What the Windows lanes' test scripts share, sourced by them: a prefix of the test's own
# ($WINEPREFIX, made from $SORVIK_WINE_TEMPLATE by scripts/wine-prefix), so that tests run side
# by side without meeting in one registry; the loaders of each bitness, a tally of steps, a
# native sorvik-controller ($SORVIK_CONTROLLER) on loopback whose ports go into the settings, and
# registry look-ups in each bitness's view.
: "${WINEPREFIX:?set WINEPREFIX to the test prefix}"
wine64="${WINE64:-/usr/lib/wine/wine64}"
wine32="${WINE32:-/usr/lib/wine/wine}"
wine=$wine64
export WINEDEBUG="${WINEDEBUG:--all}"
lane_scripts=$(dirname "${BASH_SOURCE[0]}")

# The loader of a bitness: its programs (regsvr32, reg, cscript) see that bitness's registry view.
loader() { if [ "$1" = 32 ]; then echo "$wine32"; else echo "$wine64"; fi; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvik-wine.XXXXXX")
simulator=""
stop_simulator() {
    if [ -n "$simulator" ]; then
        kill "$simulator" 2>/dev/null || true
        wait "$simulator" 2>/dev/null || true
        simulator=""
    fi
}
failures=0
# A failed test's prefix stays for a look.
end_lane() {
    stop_simulator
    rm -rf "$work"
    if [ "$failures" -eq 0 ]; then
        "$lane_scripts/wine-prefix" discard
    else
        "$lane_scripts/wine-prefix" stop
    fi
}
trap end_lane EXIT
"$lane_scripts/wine-prefix" start >/dev/null || { echo "the test's Wine prefix did not start" >&2; exit 1; }

step() { # what, command...
    local what=$1
    shift
    local status=0
    "$@" || status=$?
    if [ "$status" -eq 0 ]; then
        echo "ok     $what"
    else
        echo "FAILED $what (exit status $status)"
        failures=$((failures + 1))
    fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Settings written in one import, as one Wine process: lines of a .reg file, see dword().
settings() {
    {
        printf 'Windows Registry Editor Version 5.00\n\n'
        printf '[HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults]\n'
        printf '%s\n' "$@"
    } >"$work/settings.reg"
    "$wine" reg import "$(windows_path "$work/settings.reg")" >/dev/null 2>&1
}
dword() { printf '"%s"=dword:%08x' "$1" "$2"; } # name, number

# Starts the simulator on a free loopback port, answering the discovery datagram sent to
# 127.0.0.1 (never to a group) as "sorvik-wine", and writes its ports into the settings, with
# the lines of lane_settings. Any arguments go to the simulator.
lane_settings=()
start_simulator() {
    local controller=${SORVIK_CONTROLLER:-}
    [ -x "$controller" ] || { echo "       no simulator at '$controller' (SORVIK_CONTROLLER)" >&2; return 1; }
    local answer
    answer=$(free_port)
    : >"$work/listening"
    "$controller" --bind 127.0.0.1 --port 0 --discovery --discovery-listen 127.0.0.1 \
        --discovery-port 0 --answer-port "$answer" --announce sorvik-wine "$@" \
        >"$work/listening" 2>"$work/simulator.err" &
    simulator=$!
    local datagram=""
    port=""
    for _ in $(seq 200); do
        port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/listening")
        datagram=$(sed -n 's/^discovery on .*:\([0-9]*\)$/\1/p' "$work/listening")
        [ -n "$port" ] && [ -n "$datagram" ] && break
        sleep 0.05
    done
    [ -n "$port" ] && [ -n "$datagram" ] || { cat "$work/simulator.err" >&2; return 1; }
    settings "$(dword Port_New "$port")" '"MC_IP_ADDR"="127.0.0.1"' \
        "$(dword MC_REQ_PORT "$datagram")" "$(dword MC_RES_PORT "$answer")" "${lane_settings[@]}"
    echo "       simulator on 127.0.0.1:$port, discovery on 127.0.0.1:$datagram"
}

key_exists() { "$(loader "$1")" reg query "$2" >/dev/null 2>&1; } # bits, key
key_missing() { ! key_exists "$@"; }

clsid='HKCR\CLSID\{254D8A21-0E28-4FFE-8476-71C8BC076A67}'

# The prefix maps Z: to the root, so a Unix path needs no winepath, whose start can fail under
# load and leave an empty path behind.
windows_path() { # unix path
    [ "$(readlink "$WINEPREFIX/dosdevices/z:")" = / ] || { "$wine" winepath -w "$1"; return; }
    local full
    full=$(realpath -m "$1")
    printf 'Z:%s\n' "${full//\//\\}"
}

# The class's server as a host of that bitness finds it: the path of that bitness's DLL.
served_from() { # bits, the DLL's Windows path
    local found want
    found=$("$(loader "$1")" reg query "$clsid\\InprocServer32" /ve 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *(Default) *REG_SZ *//p')
    want=$2
    [ "${found,,}" = "${want,,}" ] || { echo "       $1-bit view: '$found', not '$want'" >&2; return 1; }
}

regsvr32() { # bits, dll, flags...
    local w dll
    w=$(loader "$1")
    dll=$(windows_path "$2")
    shift 2
    "$w" regsvr32 "$@" "$dll"
}
