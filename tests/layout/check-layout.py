#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""docs/layout.md's target table against the build's target graph.

The graph is CMake's own (--graphviz of a scratch configure of the source
tree with the host preset's options); every project target in it must have
a row, and each row's links must be the targets it links or depends on, no
more and no fewer. Rows whose links column starts with "runs" are build
steps (custom targets, which the graph leaves out), and a links column
without target names (such as "what they test") is not compared.
Failures say which edge or row to add or remove.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

OURS = re.compile(r"^tovan([-_].*)?$")


def graph_edges(cmake, source):
    """Targets of the project and the direct edges between them."""
    with tempfile.TemporaryDirectory() as build:
        dot = os.path.join(build, "targets.dot")
        subprocess.run([cmake, "-S", source, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "--graphviz=" + dot],
                       check=True, stdout=subprocess.DEVNULL)
        with open(dot, encoding="utf-8") as file:
            text = file.read()
    names = {node: label.split("\\n")[0]
             for node, label in re.findall(r'"(node\d+)" \[ label = "([^"]*)"', text)}
    targets = {name for name in names.values() if OURS.match(name)}
    edges = {}
    for start, end in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        From, To = names[start], names[end]
        if From != To and From in targets and To in targets:
            edges.setdefault(From, set()).add(To)
    return targets, edges


def documented_rows(doc):
    """(targets, links or None when not compared, is a build step) per row."""
    with open(doc, encoding="utf-8") as file:
        text = file.read()
    section = text.split("\n## Targets", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3 or cells[0] in ("target", "---"):
            continue
        targets = re.findall(r"`(tovan[^`]*)`", cells[0])
        links = cells[2]
        step = links.startswith("runs")
        named = re.findall(r"`(tovan[^`]*)`", links.split("runs", 1)[0])
        if named or links == "nothing":
            rows.append((targets, set(named), step))
        else:
            rows.append((targets, None, step))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    arguments = parser.parse_args()
    doc = os.path.join(arguments.source, "docs", "layout.md")
    targets, edges = graph_edges(arguments.cmake, arguments.source)
    problems = []
    seen = set()
    for row_targets, links, step in documented_rows(doc):
        for target in row_targets:
            seen.add(target)
            if target not in targets:
                if not step:
                    problems.append(f"remove `{target}` from its row: the build has no such "
                                    "target (or, for a build step, begin its links with \"runs\")")
                continue
            if links is None:
                continue
            actual = edges.get(target, set())
            for missing in sorted(actual - links):
                problems.append(f"add `{missing}` to the links of `{target}` "
                                f"(the edge {target} -> {missing})")
            for extra in sorted(links - actual):
                problems.append(f"remove `{extra}` from the links of `{target}` "
                                f"(no edge {target} -> {extra})")
    for target in sorted(targets - seen):
        links = ", ".join(f"`{name}`" for name in sorted(edges.get(target, set()))) or "nothing"
        problems.append(f"add a row for `{target}`, which links {links}")
    if problems:
        print("docs/layout.md's target table differs from the build's target graph:",
              file=sys.stderr)
        for problem in problems:
            print("  - " + problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
