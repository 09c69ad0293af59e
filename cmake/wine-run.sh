#!/bin/sh
# Runs a Windows program under 64-bit Wine: the CMAKE_CROSSCOMPILING_EMULATOR
# for ctest and gtest_discover_tests. Quiet, headless, in its own prefix.
#   cmake/wine-run.sh prog.exe [args]   run a program
#   cmake/wine-run.sh --init            only prepare prefix and server (CI)
#
# Wine's background processes (wineserver, services, winedevice) inherit the
# stdout/stderr of the program that starts them, and ctest/ninja wait until
# every holder of the output pipe has exited: ~2 s per test. So a persistent
# server and the services are started here first, detached from the caller's
# output, and kept alive for WINE_PERSIST seconds after the last program ends.
set -eu

: "${WINEDEBUG:=-all}"
: "${WINEPREFIX:=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/vevaze-wine64}"
: "${WINEARCH:=win64}"
# No Mono/Gecko install prompts.
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
: "${WINE_PERSIST:=15}"
export WINEDEBUG WINEPREFIX WINEARCH WINEDLLOVERRIDES
# Headless: no windows on a developer's X display.
unset DISPLAY || true
# No Windows program needs the code-signing password, and Wine's server and services, which
# this may start, outlive the build that started them.
unset VEVAZERIZIR_SIGN_PASSWORD || true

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
: "${WINESERVER:=$(dirname "$WINE_BIN")/wineserver}"
command -v "$WINESERVER" >/dev/null 2>&1 || WINESERVER=wineserver
export WINELOADER WINESERVER

mkdir -p "$(dirname "$WINEPREFIX")"
# Marker written only after a complete first-time setup, so a setup that was
# interrupted (e.g. by a discovery timeout) is redone on the next call.
ready="$WINEPREFIX/.wine-run-ready"
(
    # One caller at a time sets up the prefix and starts the server, so that
    # parallel runs (ctest -j) do not race. Programs started here get fd 9
    # (the lock) closed, or they would keep holding the lock.
    if command -v flock >/dev/null 2>&1; then flock 9; fi
    if [ ! -f "$ready" ]; then
        "$WINE_BIN" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
        # The registry is written to disk when the server stops.
        "$WINESERVER" -w </dev/null >/dev/null 2>&1 9>&- || true
        if [ -f "$WINEPREFIX/system.reg" ]; then : >"$ready"; fi
    fi
    # Exit status 0: a new server was started (non-zero: one is running),
    # so start Wine's services now, detached from the caller's output.
    if "$WINESERVER" -p"$WINE_PERSIST" </dev/null >/dev/null 2>&1 9>&-; then
        "$WINE_BIN" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$WINEPREFIX.lock"

if [ "${1:-}" = "--init" ]; then exit 0; fi

exec "$WINE_BIN" "$@"
