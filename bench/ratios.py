#!/usr/bin/env python3
"""Prints the module's ratios to the limit, the old baseline and the bound of a benchmark
result, its times, and checks the ratios to the limit against the goals.

Usage: ratios.py RESULT.json [RESULT.json ...] [--markdown] [--strict]
RESULT.json comes from vz_bench (Linux) or vz_windows_bench (Windows, "platform": "windows" in
its context). The median of the repetitions is used when there are several, the single run
otherwise; a run that carries its own ratios to the other sides of its case ("ratios", the
medians of turns run in alternation) gives those. With several results (of the same program),
each figure is the median of the results' figures with their least and greatest beside it, and
the goals are checked on the medians.
Exit status: 1 when a benchmark reported an error; with --strict, 3 when a goal was missed.
"""
import json
import statistics
import sys

SIZES = [16, 256, 1024, 16384, 65536, 1 << 20, 4 << 20]
OPS = ["Transform", "Restore", "RoundTrip"]
# What each engine is compared with comes from the result's context, as "label:name" pairs
# joined by commas, which the benchmark programs write from the engines' table: "engines" the
# limit (the goals are against it), "baselines" the old baseline beside it (Linux),
# "bounds" the bound (AES-NI).
CALLS = ["Log/LogTraceClosed.Startup", "Log/ExportCallFloor.SupportsPluginStreaming",
         "Log/ObjectCallFloor.FreeBuffer"]


# An object's construction, once the key is derived, at most this share of a derivation: none
# is made per object.
CONSTRUCT_OF_DERIVE = 0.01


def goal_for(platform, engine, op, size):
    """The least ratio to the limit wanted, or None."""
    if engine == "GCM":
        if op == "RoundTrip":
            return 0.95 if size >= 1024 else {16: 0.80}.get(size)
        return None
    if platform == "windows":
        aes, small = engine == "CNG", 0.85
    else:
        aes, small = engine in ("CNG", "CryptoAPI"), 0.75
    if aes and op == "RoundTrip":
        return 0.97 if size >= 16384 else {1024: 0.95, 16: small}.get(size)
    if (platform != "windows" and engine == "PassThrough" and op in ("Transform", "RoundTrip")
            and size == 65536):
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
                runs.setdefault(name, b)
        else:
            singles.setdefault(name, b)
    for name, b in singles.items():
        runs.setdefault(name, b)
    reps = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)
    return data.get("context", {}), runs, errors, reps


def pairs(text):
    return [tuple(pair.split(":", 1)) for pair in text.split(",") if pair]


def rate(runs, name):
    b = runs.get(name)
    return b.get("bytes_per_second") if b else None


def ratio(runs, module, other):
    b = runs.get(module)
    if b and other in b.get("ratios", {}):
        return b["ratios"][other]
    m, o = rate(runs, module), rate(runs, other)
    return m / o if m and o else None


def nanoseconds(runs, name):
    b = runs.get(name)
    if not b or "real_time" not in b:
        return None
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def main(argv):
    paths = [a for a in argv[1:] if not a.startswith("--")]
    markdown = "--markdown" in argv
    strict = "--strict" in argv
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    results = [load(p) for p in paths]
    context = results[0][0]
    platform = context.get("platform", "linux")
    if "engines" not in context:
        print("%s: no engines in the context; run a newer benchmark program" % paths[0],
              file=sys.stderr)
        return 2
    engines = pairs(context["engines"])
    baselines = dict(pairs(context.get("baselines", "")))
    bounds = dict(pairs(context.get("bounds", "")))

    def across(get):
        """The median, least and greatest of a figure over the results, or None."""
        values = [v for v in (get(runs) for _, runs, _, _ in results) if v is not None]
        if not values:
            return None
        return statistics.median(values), min(values), max(values)

    def fmt(v, digits=3, goal=None, unit=None):
        """A figure, its least and greatest over several results, and a missed goal."""
        if v is None:
            return "-"
        scale, suffix = 1, ""
        if unit == "time":  # nanoseconds, shown in the unit of the median
            scale, suffix = next((s, u) for s, u in ((1e6, " ms"), (1e3, " µs"), (1, " ns"))
                                 if v[0] >= s or s == 1)
        median, least, greatest = (x / scale for x in v)
        if unit == "time":  # three figures, or as many as the integer part has
            number = lambda x: "%.*f" % (0 if x >= 100 else 1 if x >= 10 else 2, x)
        else:
            number = lambda x: "%.*f" % (digits, x)
        missed = goal is not None and v[0] < goal
        text = ("**%s**" if missed and markdown else "%s") % number(median)
        if len(results) > 1:
            text += " (%s-%s)" % (number(least), number(greatest))
        text += suffix
        if missed:
            text += " <%.2f" % goal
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

    reps = results[0][3]
    print("%s; limit: %s%s%s.\n" % (
        "%d results, median (least-greatest)" % len(results) if len(results) > 1 else
        "median of %d repetitions" % reps if reps > 1 else "one run",
        ", ".join("%s for %s" % (limit, engine) for engine, limit in engines),
        "; old baseline: " + ", ".join("%s for %s" % (b, e) for e, b in baselines.items())
        if baselines else "",
        "; bound: " + ", ".join("%s for %s" % (b, e) for e, b in bounds.items())
        if bounds else ""))
    # The columns of a ratio table: each engine against its limit, old baseline and bound.
    columns = []
    for engine, limit in engines:
        columns.append((engine, limit, True))
        for other in (baselines.get(engine), bounds.get(engine)):
            if other:
                columns.append((engine, other, False))
    # The columns of a time table: the engines, then each limit, baseline and bound once.
    sides = [engine for engine, _ in engines]
    for _, limit in engines:
        sides.append(limit)
    sides += list(baselines.values()) + list(bounds.values())
    sides = list(dict.fromkeys(sides))

    missed, checked = [], 0
    for op in OPS:
        rows, time_rows = [], []
        for size in SIZES:
            row, times = [size_text(size)], [size_text(size)]
            present = False
            for engine, other, is_limit in columns:
                module, name = "%s/%s/%d" % (engine, op, size), "%s/%s/%d" % (other, op, size)
                v = across(lambda runs: ratio(runs, module, name))
                goal = goal_for(platform, engine, op, size) if is_limit else None
                if v is not None:
                    present = True
                    if goal is not None:
                        checked += 1
                        if v[0] < goal:
                            missed.append("%s %s %s: %.3f < %.2f" %
                                          (engine, op, size_text(size), v[0], goal))
                row.append(fmt(v, goal=goal))
            for side in sides:
                name = "%s/%s/%d" % (side, op, size)
                times.append(fmt(across(lambda runs: nanoseconds(runs, name)), unit="time"))
            if present:
                rows.append(row)
                time_rows.append(times)
        if not rows:
            continue
        print("%s, module / each:" % op)
        table(["size"] + ["%s/%s" % (e, o) for e, o, _ in columns], rows)
        print("%s, time per call:" % op)
        table(["size"] + sides, time_rows)

    thread_rows = []
    for size in [1024, 65536]:
        for threads in [1, 2, 4, 8]:
            suffix = "/%d/real_time/threads:%d" % (size, threads)
            names = ["Threads/%s%s" % (k, suffix) for k in ("CNG.Own", "CNG.Shared", "EVP")]
            own, shared, evp = (across(lambda runs, n=n: rate(runs, n)) for n in names)
            if not (own or shared or evp):
                continue
            mb = lambda v: fmt(tuple(x / 1e6 for x in v), digits=0) if v else "-"
            thread_rows.append([size_text(size), str(threads), mb(own), mb(shared), mb(evp),
                                fmt(across(lambda runs: ratio(runs, names[0], names[2]))),
                                fmt(across(lambda runs: ratio(runs, names[1], names[2])))])
    if thread_rows:
        print("Round trips on threads, CNG engine (MB/s of plain text, all threads together):")
        table(["size", "threads", "own objects", "shared object", "EVP", "own/EVP",
               "shared/EVP"], thread_rows)

    object_rows = []
    for engine, _ in engines:
        construct = across(lambda runs: nanoseconds(runs, "Objects/%s.Construct" % engine))
        derive = across(lambda runs: nanoseconds(runs, "Objects/%s.Derive" % engine))
        if not construct:
            continue
        share = across(lambda runs: (nanoseconds(runs, "Objects/%s.Construct" % engine) or 0) /
                       nanoseconds(runs, "Objects/%s.Derive" % engine)
                       if nanoseconds(runs, "Objects/%s.Derive" % engine) else None)
        if share is not None:
            checked += 1
            if share[0] > CONSTRUCT_OF_DERIVE:
                missed.append("%s construction: %.4f of a derivation > %.2f" %
                              (engine, share[0], CONSTRUCT_OF_DERIVE))
        object_rows.append([engine, fmt(tuple(x / 1e3 for x in construct), digits=2) + " us",
                            fmt(tuple(x / 1e6 for x in derive), digits=1) + " ms"
                            if derive else "-",
                            fmt(share, digits=5) if share else "-"])
    if object_rows:
        print("Objects: CreatePluginInterface and its destruction with the key ready, and the "
              "first object of a new password (the key's derivation):")
        table(["engine", "object", "new password", "object/new password"], object_rows)

    log_rows = []
    for name in CALLS:
        v = across(lambda runs: nanoseconds(runs, name))
        if v:
            log_rows.append([name.split("/", 1)[1], fmt(v, unit="time")])
    if log_rows:
        print("Calls without work (log closed):")
        table(["call", "time per call"], log_rows)

    if checked:
        print("Goals (module / limit): %d checked, %d missed" % (checked, len(missed)))
        for m in missed:
            print("  missed: " + m)
    errors = [e for _, _, errs, _ in results for e in errs]
    for e in errors:
        print("error: " + e, file=sys.stderr)
    if errors:
        return 1
    return 3 if strict and missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
