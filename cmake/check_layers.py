#!/usr/bin/env python3
"""Checks the build's layering.

1. Include direction: a file of a runtime layer includes headers of its own
   layer and of the layers below it only. A layer is its folders:
       util  <-  tavrel
       util, math-support  <-  simulation  <-  simulation/solver
       <-  simulation/solver/initialization  <-  driver  <-  fmi1, model
       simulation  <-  simulation/results (the result writers)  <-  driver
       simulation  <-  linearization  <-  driver
   The driver is the folders interactive/ and optimization/, and the few files
   of lower folders named in DRIVER_FILES, each with its reason.
2. Source lists: every .c/.cpp file below src/, tests/ and bench/ is named in a
   CMakeLists.txt or .cmake file, so that nothing is built by accident of a glob
   and nothing is silently left out.

Usage: check_layers.py SOURCE_ROOT. Prints each violation; exit status 1 when
there is one.
"""

import os
import re
import sys

# Layer -> the layers whose headers it may include. Listed most specific first,
# so that a path takes the first layer it starts with.
LAYERS = [
    ("simulation/solver/initialization",
     {"util", "math-support", "simulation", "simulation/solver", "simulation/solver/initialization"}),
    ("simulation/solver", {"util", "math-support", "simulation", "simulation/solver"}),
    ("simulation/results", {"util", "simulation", "simulation/results"}),
    ("simulation", {"util", "simulation"}),
    ("linearization", {"util", "simulation", "linearization"}),
    ("tavrel", {"util", "tavrel"}),
    ("math-support", {"math-support"}),
    ("util", {"util"}),
]
LAYER_NAMES = [name for name, _ in LAYERS]

# The driver's folders: they may include every layer, and no layer includes them.
DRIVER_FOLDERS = ("interactive", "optimization")

# Files that sit in a lower folder, where the program's layout puts them, yet
# belong to the driver.
DRIVER_FILES = {
    # The program's entry and driver: it reads the flags, builds DATA and runs
    # the batch run, linearization or the interactive server.
    "simulation/simulation_entry.h": "the program's entry, run by the driver",
    "simulation/simulation_runtime.cpp": "the driver runs every layer",
    "simulation/simulation_runtime.h": "the driver runs every layer",
    # The integration loop and its methods sit with the solvers, yet call the
    # initialization, dynamic optimization and the result writers.
    "simulation/solver/solver_main.cpp": "the integration loop runs the initialization and optimization",
    "simulation/solver/solver_main.h": "the integration loop runs the initialization and optimization",
    "simulation/solver/perform_simulation.h": "the time loop over the integration loop",
    "simulation/solver/dassl.cpp": "dassl emits the result rows of its output points: the writers sit above the solvers",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(relative_path):
    if relative_path in DRIVER_FILES or relative_path.startswith(tuple(f + "/" for f in DRIVER_FOLDERS)):
        return "driver"
    for name in LAYER_NAMES:
        if relative_path == name or relative_path.startswith(name + "/"):
            return name
    return None


def header_layer(include):
    """The layer of an included header, or None for headers outside the runtime
    layers (the model's own and generated headers)."""
    directory = os.path.dirname(include)
    if not directory:
        return None
    return layer_of(include)


def check_includes(src_root, problems):
    for directory, _, files in os.walk(src_root):
        for name in sorted(files):
            if not name.endswith((".h", ".c", ".cpp")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, src_root)
            own = layer_of(relative)
            if own is None or own == "driver":
                continue  # the driver, fmi1, model and other top layers may include any layer
            allowed = dict(LAYERS)[own]
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = header_layer(m.group(1))
                    if target is None:
                        if "/" not in m.group(1):
                            problems.append("%s:%d: layer %s includes \"%s\", a header outside the runtime layers"
                                            % (relative, number, own, m.group(1)))
                        continue
                    if target not in allowed:
                        problems.append("%s:%d: layer %s includes \"%s\" of the higher layer %s"
                                        % (relative, number, own, m.group(1), target))


def check_source_lists(root, problems):
    listed = ""
    for directory, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(os.path.join(directory, name), encoding="utf-8") as f:
                    listed += f.read()
    for top in ("src", "tests", "bench"):
        base = os.path.join(root, top)
        for directory, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith((".c", ".cpp")):
                    continue
                relative = os.path.relpath(os.path.join(directory, name), base)
                if not re.search(r"(^|[\s/(])" + re.escape(relative) + r"(\s|\)|$)", listed, re.M):
                    problems.append("%s/%s is in no source list" % (top, relative))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_layers.py SOURCE_ROOT\n")
        return 2
    root = argv[1]
    problems = []
    check_includes(os.path.join(root, "src"), problems)
    check_source_lists(root, problems)
    for p in problems:
        print(p)
    print("%d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
