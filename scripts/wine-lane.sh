# What the Windows lane's scripts share, sourced by them inside the prefix that scripts/wine-prefix
# made: the loaders of each bitness, a tally of steps, a native sorvik-controller on loopback
# whose ports go into the settings, and registry look-ups in each bitness's view.
# Needs $controller (the simulator) set before it is sourced.
: "${WINEPREFIX:?set WINEPREFIX to the prefix of the lane}"
wine64="${WINE64:-/usr/lib/wine/wine64}"
wine32="${WINE32:-/usr/lib/wine/wine}"
wine=$wine64
export WINEDEBUG="${WINEDEBUG:--all}"
[ -x "$controller" ] || { echo "$(basename "$0"): no simulator at $controller" >&2; exit 1; }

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
trap 'stop_simulator; rm -rf "$work"' EXIT

failures=0
step() { # what, command...
    local what=$1
    shift
    if "$@"; then echo "ok     $what"; else echo "FAILED $what"; failures=$((failures + 1)); fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the simulator on a free loopback port, answering the discovery datagram sent to
# 127.0.0.1 (never to a group) as "sorvik-wine", and writes its ports into the settings. Any
# arguments go to the simulator.
start_simulator() {
    local answer
    answer=$(free_port)
    : >"$work/listening"
    "$controller" --bind 127.0.0.1 --port 0 --discovery --discovery-listen 127.0.0.1 \
        --discovery-port 0 --answer-port "$answer" --announce sorvik-wine "$@" \
        >"$work/listening" 2>"$work/simulator.err" &
    simulator=$!
    local port="" datagram=""
    for _ in $(seq 100); do
        port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/listening")
        datagram=$(sed -n 's/^discovery on .*:\([0-9]*\)$/\1/p' "$work/listening")
        [ -n "$port" ] && [ -n "$datagram" ] && break
        sleep 0.1
    done
    [ -n "$port" ] && [ -n "$datagram" ] || { cat "$work/simulator.err" >&2; return 1; }
    setting Port_New REG_DWORD "$port"
    setting MC_IP_ADDR REG_SZ 127.0.0.1
    setting MC_REQ_PORT REG_DWORD "$datagram"
    setting MC_RES_PORT REG_DWORD "$answer"
    echo "       simulator on 127.0.0.1:$port, discovery on 127.0.0.1:$datagram"
}

setting() { # name, type, value
    "$wine" reg add 'HKCU\SOFTWARE\Orvane\Merivox\General\Defaults' /v "$1" /t "$2" /d "$3" /f \
        >/dev/null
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
