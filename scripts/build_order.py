"""Prints the given targets of a Ninja build, those with the fewest objects
still to compile first, so that a build cut short has finished as many of
them as it could.

    build_order.py <build dir> <target>...
"""
import os
import sys


def read_graph(build):
    """Maps each output of build.ninja to the inputs it is built from."""
    inputs = {}
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as f:
        for line in f:
            if not line.startswith("build ") or ":" not in line:
                continue
            # Paths escape ':' and ' ' with '$'; a plain ": " ends the outputs.
            outs, _, rest = line[6:].rstrip("\n").replace("$ ", "\0").partition(": ")
            deps = rest.split("||")[0].replace("|", " ").split()[1:]
            deps = [d.replace("\0", " ") for d in deps]
            for out in outs.split():
                inputs[out.replace("\0", " ")] = deps
    return inputs


def left_to_compile(target, inputs, build):
    """The objects that `target` needs and that do not exist yet."""
    seen, todo = set(), [target]
    while todo:
        node = todo.pop()
        if node in seen:
            continue
        seen.add(node)
        todo.extend(inputs.get(node, []))
    return sum(1 for n in seen
               if n.endswith(".o") and not os.path.exists(os.path.join(build, n)))


def main():
    build, targets = sys.argv[1], sys.argv[2:]
    inputs = read_graph(build)
    # Targets are named by their phony names; ninja maps them to paths.
    named = {}
    for out, deps in inputs.items():
        if out in targets and len(deps) == 1:
            named[out] = deps[0]
    left = {t: left_to_compile(named.get(t, t), inputs, build) for t in targets}
    for target in sorted(targets, key=lambda t: (left[t], t)):
        print(target)


if __name__ == "__main__":
    main()
