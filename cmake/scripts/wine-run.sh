#!/bin/sh
# Runs a Windows program under 64-bit Wine: the CMAKE_CROSSCOMPILING_EMULATOR
# for ctest and gtest_discover_tests. Quiet, headless, in its own prefix.
#   cmake/scripts/wine-run.sh prog.exe [args]   run a program
#   cmake/scripts/wine-run.sh --init            only prepare prefix and server, and forget
#                                               the server deaths written down so far (CI)
#   cmake/scripts/wine-run.sh --deaths          name each server death since --init; exit
#                                               status 1 if there was one (CI)
#
# Wine's background processes (wineserver, services, winedevice) inherit the
# stdout/stderr of the program that starts them, and ctest/ninja wait until
# every holder of the output pipe has exited: ~2 s per test. So a persistent
# server and the services are started here first, detached from the caller's
# output, and kept alive for WINE_PERSIST seconds after the last program ends.
#
# Every server is started and watched by cmake/scripts/wine-server.sh. A server that
# dies takes its programs with it (some hang, most end with status 0 and their
# output cut), so a program whose server died while it ran is ended and fails,
# whatever its own status, with the death named: "wine-run.sh: wineserver died
# (signal 11): ...".
set -eu

# Quiet, but for the memory manager's errors: a loader that cannot start a program says why.
: "${WINEDEBUG:=-all,err+virtual}"
: "${WINEPREFIX:=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/vevaze-wine64}"
: "${WINEARCH:=win64}"
# No Mono/Gecko install prompts.
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
: "${WINE_PERSIST:=15}"
export WINEDEBUG WINEPREFIX WINEARCH WINEDLLOVERRIDES WINE_PERSIST
# Headless: no windows on a developer's X display.
unset DISPLAY || true
# No Windows program needs the code-signing password, and Wine's server and services, which
# this may start, outlive the build that started them.
unset VEVAZERIZIR_SIGN_PASSWORD || true
# Debian's 64-bit Wine has no preloader, so nothing holds Windows' fixed addresses before its
# loader (linked at 0x7d000000) runs, and the kernel puts the loader's heap anywhere in the
# 1 GiB above it: about once in 7,000 starts on the page of the shared user data (0x7ffe0000),
# and the loader then ends with status 1 before the program starts ("failed to map the shared
# user data"). Without address randomization, which every process started from here inherits
# (servers, wineboot, programs and the programs they start), the heap follows the loader. Where
# the system forbids that (some container profiles), the script runs as it is, and such a start
# fails with the loader's line.
if [ "$(($(printf '0x%s' "$(cat /proc/self/personality)") & 0x40000))" = 0 ] &&
    setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
    exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
fi

# Debian keeps the 64-bit loader in /usr/lib/wine; /usr/bin/wine there wants
# wine32 or prints a hint. Use the 64-bit loader directly.
WINE_BIN=
for c in "${WINE64:-}" /usr/lib/wine/wine64 /usr/lib64/wine/wine64 wine64 wine; do
    [ -n "$c" ] || continue
    if command -v "$c" >/dev/null 2>&1; then WINE_BIN=$(command -v "$c"); break; fi
done
if [ -z "$WINE_BIN" ]; then
    echo "wine-run.sh: no 64-bit wine found (scripts/install-deps.sh windows)" >&2
    exit 127
fi
: "${WINELOADER:=$WINE_BIN}"
# The server itself (for -w here and for wine-server.sh); Wine's clients get
# wine-server.sh as theirs, which starts it under watch.
watch=$(cd "$(dirname "$0")" && pwd)/wine-server.sh
case "${WINESERVER:-}" in "" | "$watch") WINESERVER=$(dirname "$WINE_BIN")/wineserver ;; esac
command -v "$WINESERVER" >/dev/null 2>&1 || WINESERVER=wineserver
WINE_RUN_SERVER=$WINESERVER
WINESERVER=$watch
# What wine-server.sh writes down of each server, beside the prefix.
WINE_RUN_SERVERS=$WINEPREFIX.servers
export WINELOADER WINESERVER WINE_RUN_SERVER WINE_RUN_SERVERS
deaths=$WINE_RUN_SERVERS/deaths

mkdir -p "$(dirname "$WINEPREFIX")" "$WINE_RUN_SERVERS"
: >>"$deaths"
if [ "${1:-}" = "--deaths" ]; then
    if [ -s "$deaths" ]; then
        sed 's/^/wine-run.sh: /' "$deaths" >&2
        exit 1
    fi
    exit 0
fi
# Marker written only after a complete first-time setup, so a setup that was
# interrupted (e.g. by a discovery timeout) is redone on the next call.
ready="$WINEPREFIX/.wine-run-ready"
{
    # One caller at a time sets up the prefix and starts the server, so that
    # parallel runs (ctest -j) do not race. Programs started here get fd 9
    # (the lock) closed, or they would keep holding the lock.
    if command -v flock >/dev/null 2>&1; then flock 9; fi
    if [ "${1:-}" = "--init" ]; then : >"$deaths"; fi
    if [ ! -f "$ready" ]; then
        # The registry is written to disk when the server stops: at once here.
        WINE_PERSIST=0 "$WINE_BIN" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
        "$WINE_RUN_SERVER" -w </dev/null >/dev/null 2>&1 9>&- || true
        if [ -f "$WINEPREFIX/system.reg" ]; then : >"$ready"; fi
    fi
    # The server that this program's clients will meet: one of wine-server.sh's,
    # running (a new one, whose start exits with 0, gets Wine's services now,
    # detached from the caller's output). A server that a Wine client of this
    # prefix is starting through wine-server.sh at the same moment holds the lock
    # before it is written down as current, so the look goes on for up to 10 s;
    # another server, which nothing watches, is refused.
    server=
    tries=0
    while [ "$tries" -lt 100 ]; do
        if "$WINESERVER" </dev/null >/dev/null 2>&1 9>&-; then
            "$WINE_BIN" wineboot </dev/null >/dev/null 2>&1 9>&- || true
        fi
        server=$(cat "$WINE_RUN_SERVERS/current" 2>/dev/null || true)
        if [ -n "$server" ] && [ ! -e "$WINE_RUN_SERVERS/$server.end" ]; then break; fi
        server=
        sleep 0.1
        tries=$((tries + 1))
    done
} 9>"$WINEPREFIX.lock"
if [ -z "$server" ]; then
    echo "wine-run.sh: a wineserver that wine-run.sh did not start serves $WINEPREFIX," \
        "so its death would go unseen; end it (wineserver -k) and run again" >&2
    exit 125
fi

if [ "${1:-}" = "--init" ]; then exit 0; fi

# The program in a session of its own, so that it ends together with the
# Windows programs that it started; with this script's standard input (an
# asynchronous command would get /dev/null).
before=$(wc -c <"$deaths")
if [ -e /proc/self/fd/0 ]; then exec 3<&0; else exec 3</dev/null; fi
setsid "$WINE_BIN" "$@" <&3 3<&- &
program=$!
exec 3<&-
trap 'kill -s TERM -- "-$program" 2>/dev/null || kill -s TERM "$program" 2>/dev/null || true' \
    INT TERM HUP
# Its guard: ends it once its server has ended (a program whose server died
# may wait for ever).
(
    trap 'kill "$nap" 2>/dev/null; wait "$nap"; exit 0' TERM
    while [ -e "$WINE_RUN_SERVERS/$server.pid" ] && [ ! -e "$WINE_RUN_SERVERS/$server.end" ]; do
        sleep 0.5 &
        nap=$!
        wait "$nap"
    done
    if [ "$(wc -c <"$deaths")" != "$before" ]; then kill -s KILL -- "-$program"; fi
) </dev/null >/dev/null 2>&1 &
guard=$!
status=0
wait "$program" || status=$?
while kill -0 "$program" 2>/dev/null; do wait "$program" || status=$?; done
kill "$guard" 2>/dev/null || true
wait "$guard" 2>/dev/null || true

# A server that died as the program ended is written down a moment later.
pid=$(cat "$WINE_RUN_SERVERS/$server.pid" 2>/dev/null || true)
tries=0
while [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null &&
    [ ! -e "$WINE_RUN_SERVERS/$server.end" ] && [ "$tries" -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
if [ "$(wc -c <"$deaths")" != "$before" ]; then
    tail -c +"$((before + 1))" "$deaths" | sed 's/^/wine-run.sh: /' >&2
    exit 125
fi
exit "$status"
