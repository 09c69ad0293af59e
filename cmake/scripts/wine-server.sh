#!/bin/sh
# Starts a wineserver for cmake/scripts/wine-run.sh and keeps watch over it. wine-run.sh runs
# this before each program (Wine 8's own clients start Debian's wineserver script instead, never
# $WINESERVER), so the server that a program meets is one of these.
# Exits as wineserver does: 0 once the new server holds the prefix's lock (its clients then
# connect), 2 when another server holds it. A server's death (a signal, or any exit but that of
# its idle timeout) becomes a line of $WINE_RUN_SERVERS/deaths, "wineserver died (signal 11):
# ...", which wine-run.sh reports; then its end, in $WINE_RUN_SERVERS/<id>.end.
set -eu

dir=$WINE_RUN_SERVERS
mkdir -p "$dir"
record=$dir/$(date -u +%Y%m%dT%H%M%S)-$$

# The server runs in the foreground of a shell that waits for it, in a session of its own and
# away from the caller's output, so that it outlives the caller and nobody waits for it. A core
# limit below one page writes no core file and keeps wineserver from catching SIGSEGV itself
# (it does when core dumps are off, and then exits with 1), so its death names the signal.
# shellcheck disable=SC2016 # expanded by the inner shell
setsid sh -c '
    ulimit -c 1
    "$WINE_RUN_SERVER" -f -p"$WINE_PERSIST" 2>"$1.err" &
    echo $! >"$1.pid"
    status=0
    wait $! || status=$?
    case $status in
        0 | 2) ;; # its idle timeout; another server held the lock
        *)
            if [ "$status" -gt 128 ]; then cause="signal $((status - 128))"; else cause="exit $status"; fi
            echo "wineserver died ($cause): pid $(cat "$1.pid"), $(date -u +%FT%TZ)" >>"$2"
            ;;
    esac
    echo "$status" >"$1.end"
' sh "$record" "$dir/deaths" </dev/null >/dev/null 2>&1 &

# Ready once the server holds the lock and has made its socket (what a client looks for).
tries=0
while [ "$tries" -lt 1000 ]; do
    if [ -s "$record.end" ]; then
        status=$(cat "$record.end")
        rm -f "$record".*
        [ "$status" = 2 ] && exit 2
        echo "wine-server.sh: wineserver ended at its start: exit $status" >&2
        exit 1
    fi
    pid=$(cat "$record.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && [ -S "/proc/$pid/cwd/socket" ] &&
        grep -qs "POSIX *ADVISORY *WRITE *$pid " /proc/locks; then
        basename "$record" >"$dir/current"
        # The records of servers that ended a while ago.
        find "$dir" -name '*.end' -mmin +1 | while read -r end; do rm -f "${end%.end}".*; done
        exit 0
    fi
    sleep 0.01
    tries=$((tries + 1))
done
echo "wine-server.sh: wineserver did not start within 10 s" >&2
exit 1
