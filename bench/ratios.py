#!/usr/bin/env python3
"""Prints the module / limit ratios of a benchmark result and checks them against the goals.

Usage: ratios.py RESULT.json [--markdown] [--strict]
RESULT.json comes from vz_bench (Linux) or vz_windows_bench (Windows, "platform": "windows" in
its context). The median of the repetitions is used when there are several, the single run
otherwise; a module's run that carries its own ratio to the limit ("limit_ratio", the median of
turns run in alternation with the limit) gives that ratio.
Exit status: 1 when a benchmark reported an error; with --strict, 3 when a goal was missed.
"""
import json
import sys

SIZES = [16, 256, 1024, 16384, 65536, 1 << 20]
OPS = ["Transform", "Restore", "RoundTrip"]
# Each engine beside its limit comes from the result's context: "engines", "label:limit" pairs
# joined by commas, as the benchmark programs write them from the engines' table.
CALLS = ["Log/LogTraceClosed.Startup", "Log/ExportCallFloor.SupportsPluginStreaming",
         "Log/ObjectCallFloor.FreeBuffer"]


def goal_for(platform, engine, op, size):
    """The least ratio wanted, or None."""
    if platform == "windows":
        if engine == "CNG" and op == "RoundTrip":
            return 0.95 if size >= 16384 else {1024: 0.90, 16: 0.75}.get(size)
        return None
    if engine in ("CNG", "CryptoAPI") and op == "RoundTrip":
        if size >= 16384:
            return 0.95
        return {1024: 0.88, 16: 0.65}.get(size)
    if engine == "PassThrough" and op in ("Transform", "RoundTrip") and size == 65536:
        return 0.90
    return None


def size_text(size):
    if size >= 1 << 20:
        return "%d MiB" % (size >> 20)
    if size >= 1024:
        return "%d KiB" % (size >> 10)
    return "%d B" % size


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs, errors, singles = {}, [], {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors.append("%s: %s" % (name, b.get("error_message", "error")))
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                runs[name] = b
        else:
            singles.setdefault(name, b)
    for name, b in singles.items():
        runs.setdefault(name, b)
    reps = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)
    return data.get("context", {}), runs, errors, reps


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    markdown = "--markdown" in argv
    strict = "--strict" in argv
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    context, runs, errors, reps = load(args[0])
    platform = context.get("platform", "linux")
    if "engines" not in context:
        print("%s: no engines in the context; run a newer benchmark program" % args[0],
              file=sys.stderr)
        return 2
    engines = [tuple(pair.split(":", 1)) for pair in context["engines"].split(",")]

    def rate(name):
        b = runs.get(name)
        return b.get("bytes_per_second") if b else None

    def ratio(module, limit):
        if module in runs and "limit_ratio" in runs[module]:
            return runs[module]["limit_ratio"]
        m, l = rate(module), rate(limit)
        return m / l if m and l else None

    def fmt(r, goal=None):
        if r is None:
            return "-"
        text = "%.3f" % r
        if goal is not None and r < goal:
            text += " (<%.2f)" % goal
        return text

    def table(header, rows):
        if markdown:
            print("| " + " | ".join(header) + " |")
            print("|" + "|".join(" --- " for _ in header) + "|")
            for row in rows:
                print("| " + " | ".join(row) + " |")
        else:
            widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
            for row in [header] + rows:
                print("  ".join(str(x).rjust(w) for x, w in zip(row, widths)))
        print()

    print("Module / limit, %s; limit: %s.\n" %
          ("median of %d repetitions" % reps if reps > 1 else "one run",
           ", ".join("%s for %s" % (limit, engine) for engine, limit in engines)))
    missed, checked = [], 0
    for op in OPS:
        print("%s:" % op)
        header = ["size"] + ["%s/%s" % e for e in engines]
        rows = []
        for size in SIZES:
            row = [size_text(size)]
            present = False
            for engine, limit in engines:
                r = ratio("%s/%s/%d" % (engine, op, size), "%s/%s/%d" % (limit, op, size))
                goal = goal_for(platform, engine, op, size)
                if r is not None:
                    present = True
                    if goal is not None:
                        checked += 1
                        if r < goal:
                            missed.append("%s %s %s: %.3f < %.2f" %
                                          (engine, op, size_text(size), r, goal))
                row.append(fmt(r, goal))
            if present:
                rows.append(row)
        table(header, rows)

    thread_rows = []
    for size in [1024, 65536]:
        for threads in [1, 2, 4, 8]:
            suffix = "/%d/real_time/threads:%d" % (size, threads)
            own, shared, evp = (rate("Threads/%s%s" % (k, suffix))
                                for k in ("CNG.Own", "CNG.Shared", "EVP"))
            if not (own or shared or evp):
                continue
            mb = lambda v: "%.0f" % (v / 1e6) if v else "-"
            thread_rows.append([size_text(size), str(threads), mb(own), mb(shared), mb(evp),
                                fmt(own / evp if own and evp else None),
                                fmt(shared / evp if shared and evp else None)])
    if thread_rows:
        print("Round trips on threads, CNG engine (MB/s of plain text, all threads together):")
        table(["size", "threads", "own objects", "shared object", "EVP", "own/EVP",
               "shared/EVP"], thread_rows)

    log_rows = []
    for name in CALLS:
        b = runs.get(name)
        if b:
            log_rows.append([name.split("/", 1)[1], "%.2f %s" % (b["real_time"], b["time_unit"])])
    if log_rows:
        print("Calls without work (log closed):")
        table(["call", "time per call"], log_rows)

    if checked:
        print("Goals: %d checked, %d missed" % (checked, len(missed)))
        for m in missed:
            print("  missed: " + m)
    for e in errors:
        print("error: " + e, file=sys.stderr)
    if errors:
        return 1
    return 3 if strict and missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
