#!/usr/bin/env python3
"""Wall time of the model's command-line program (a timed script, not a test).

Three command lines, each run 5 times in a fresh temporary directory; the
median is reported:
  help      Pomvik2_PomvikFlat -help                        (start-up alone)
  default   Pomvik2_PomvikFlat -s=rungekutta                (500 intervals)
  million   Pomvik2_PomvikFlat -s=rungekutta -override=stepSize=1e-6
                                                            (10^6 intervals)
and the cost of one output row: (million - default) / (10^6 - 500).

Usage: driver_benchmark.py PROGRAM [REPEATS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time


def timed_run(program, args):
    with tempfile.TemporaryDirectory(prefix="crv_driver_bench_") as directory:
        start = time.perf_counter()
        done = subprocess.run([program] + args, cwd=directory, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("%s %s failed with status %d: %s"
                     % (program, " ".join(args), done.returncode, done.stderr.decode(errors="replace")))
        return elapsed


def median_of(program, args, repeats):
    return statistics.median(timed_run(program, args) for _ in range(repeats))


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    program = os.path.abspath(argv[1])
    repeats = int(argv[2]) if len(argv) > 2 else 5
    rows = {"help": (["-help"], 0), "default": (["-s=rungekutta"], 500),
            "million": (["-s=rungekutta", "-override=stepSize=1e-6"], 1000000)}
    medians = {}
    for name, (args, intervals) in rows.items():
        medians[name] = median_of(program, args, repeats)
        print("%-8s %-48s median of %d: %9.4f s" % (name, " ".join(args), repeats, medians[name]))
    per_row = (medians["million"] - medians["default"]) / (rows["million"][1] - rows["default"][1])
    print("per output row: %.3f us (10^6 intervals against 500)" % (per_row * 1e6))
    print("run beyond start-up (default - help): %.4f s" % (medians["default"] - medians["help"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
