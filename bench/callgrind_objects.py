"""Prints, for one engine, the instructions per round trip that ran in the module, in libcrypto
and elsewhere: the self cost of every function in two callgrind outputs, summed by object file,
the first output's taken from the second's and divided by the difference of their counts.

    callgrind_objects.py MODULE COUNT FEW.out MANY.out ENGINE
"""
import os
import sys


def costs_by_object(path):
    """The self cost (Ir) of each object file in a callgrind output."""
    names = {}  # compressed "(n)" names of object files
    totals = {}
    current = None
    skip_next = False
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith(("ob=", "cob=")):
            # Either may name a compressed "(n)" first; only ob= changes the current object.
            value = line.split("=", 1)[1]
            name = value
            if value.startswith("("):
                key, _, name = value.partition(")")
                name = name.strip()
                if name:
                    names[key] = name
                name = names.get(key, key)
            if line.startswith("ob="):
                current = name
            continue
        if line.startswith("calls="):
            skip_next = True  # the next cost line is the call's inclusive cost
            continue
        if not line or not (line[0].isdigit() or line[0] in "+-*"):
            continue
        if skip_next:
            skip_next = False
            continue
        fields = line.split()
        if len(fields) >= 2:
            totals[current] = totals.get(current, 0) + int(fields[1])
    return totals


def main():
    module, count, few, many, engine = sys.argv[1:6]
    count = int(count)
    a, b = costs_by_object(few), costs_by_object(many)
    per = {ob: (b.get(ob, 0) - a.get(ob, 0)) / count for ob in set(a) | set(b)}
    mod = sum(v for ob, v in per.items() if os.path.basename(ob) == os.path.basename(module))
    crypto = sum(v for ob, v in per.items() if "libcrypto" in os.path.basename(ob))
    total = sum(per.values())
    print("%-12s %8.0f %10.0f %8.0f %8.0f" % (engine, mod, crypto, total - mod - crypto, total))


main()
