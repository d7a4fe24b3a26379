#!/usr/bin/env python3
"""Checks the shape of the include graph of the project's own sources.

Four rules, each a way to keep the graph free of circles:

1. No file includes itself through any path (a circle of headers).
2. No piece includes itself through any path. A piece is a header with the
   sources that implement it: X.hpp (or X.h) with X.cpp, and with X_*.cpp
   beside it unless a header with a longer name claims them; a source no
   header claims is a piece of its own. A piece includes what any of its
   files includes. The circles the tree still has are listed in
   KNOWN_CIRCLES, each with its pieces exactly: a new circle, or a known
   one that grew, shrank or went, is a breach, so the list stays true.
3. The module stands in floors, and a file includes only from its own floor
   or the ones below it:
     contract  module/zym_host.h, the host's C interface, and zym_unwind.hpp
     trees     maps/, the red-black trees and ordered maps
     pattern   module/fw_*, what every class is written with
     classes   fw/ and ds/, the framework's classes and the data map
     entry     module/zym_glintwork*, start-up, registration, the message block
   A class may use another class of its floor; the pattern never names a
   class, and no class reaches up to the entry layer.
4. The tools (tools/) stand above both the host and the module: they may
   include either, and no file of host/ or of the module includes them.

Prints every breach and exits 1 if there is one.

Usage: include_floors.py ROOT
"""
import os
import re
import sys

DIRS = ["include", "module", "maps", "fw", "ds", "host", "tools", "lua", "tests", "bench", "examples"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
EXTENSIONS = (".hpp", ".cpp", ".h", ".c")
FLOORS = ["contract", "trees", "pattern", "classes", "entry"]
HEADERS = (".hpp", ".h")

# The piece circles left, each a set of pieces (paths without extension).
KNOWN_CIRCLES = [
    # The framework's classes of one floor that call each other: a handler
    # runs its behaviours and a behaviour places itself with its handler.
    frozenset("fw/" + name for name in ["fw_behavior", "fw_hashndlr", "fw_message", "fw_messhndlr", "fw_places"]),
]


def floor_of(path):
    if path.startswith(("module/zym_host", "module/zym_unwind")):
        return "contract"
    if path.startswith("maps/"):
        return "trees"
    if path.startswith("module/fw_"):
        return "pattern"
    if path.startswith(("fw/", "ds/")):
        return "classes"
    if path.startswith("module/zym_glintwork"):
        return "entry"
    return None


def include_edges(root):
    edges = {}
    for d in DIRS:
        for folder, _, files in os.walk(os.path.join(root, d)):
            for name in sorted(files):
                if not name.endswith(EXTENSIONS):
                    continue
                rel = os.path.relpath(os.path.join(folder, name), root)
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                targets = edges.setdefault(rel, [])
                for target in INCLUDE.findall(text):
                    # A path from the root, or one beside the including file.
                    for candidate in (target, os.path.normpath(os.path.join(os.path.dirname(rel), target))):
                        if os.path.isfile(os.path.join(root, candidate)):
                            targets.append(candidate)
                            break
    return edges


def file_circles(edges):
    """Every include that closes a circle, found by a depth-first walk."""
    found, state = [], {}

    def visit(v, path):
        state[v] = 1
        for w in edges.get(v, ()):
            if state.get(w) == 1:
                found.append(path[path.index(w):] + [w])
            elif w not in state:
                visit(w, path + [w])
        state[v] = 2

    for v in sorted(edges):
        if v not in state:
            visit(v, [v])
    return found


def piece_of(path, headers):
    """The piece a file belongs to, named by its path without extension."""
    stem = os.path.splitext(path)[0]
    if path.endswith(HEADERS):
        return stem
    folder = os.path.dirname(stem)
    claims = [h for h in headers if os.path.dirname(h) == folder and (stem == h or stem.startswith(h + "_"))]
    return max(claims, key=len) if claims else stem


def piece_edges(edges):
    headers = {os.path.splitext(p)[0] for p in edges if p.endswith(HEADERS)}
    pieces = {}
    for source, targets in edges.items():
        own = piece_of(source, headers)
        out = pieces.setdefault(own, set())
        out.update(t for t in (piece_of(target, headers) for target in targets) if t != own)
    return pieces


def strong_parts(graph):
    """The sets of nodes that reach each other, of two or more (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.add(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(frozenset(part))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def piece_breaches(edges, known):
    """Circles of pieces not known, and known ones no longer as listed."""
    circles = strong_parts(piece_edges(edges))
    new = [c for c in circles if c not in known]
    gone = [c for c in known if c not in circles]
    return new, gone


def floor_breaches(edges):
    found = []
    for source, targets in sorted(edges.items()):
        below = floor_of(source)
        if below is None:
            continue
        for target in targets:
            above = floor_of(target)
            if above is not None and FLOORS.index(above) > FLOORS.index(below):
                found.append((source, below, target, above))
    return found


def tools_breaches(edges):
    found = []
    for source, targets in sorted(edges.items()):
        if not (source.startswith("host/") or floor_of(source) is not None):
            continue
        found.extend((source, target) for target in targets if target.startswith("tools/"))
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    edges = include_edges(sys.argv[1])
    circles = file_circles(edges)
    new_pieces, gone_pieces = piece_breaches(edges, KNOWN_CIRCLES)
    breaches = floor_breaches(edges)
    below_tools = tools_breaches(edges)
    for circle in circles:
        print("include circle: " + " -> ".join(circle))
    for part in new_pieces:
        print("pieces that include each other: " + ", ".join(sorted(part)))
    for part in gone_pieces:
        print("a known circle is no longer as listed (mend KNOWN_CIRCLES): " + ", ".join(sorted(part)))
    for source, below, target, above in breaches:
        print(f"{source} ({below}) includes {target} ({above}), a floor above it")
    for source, target in below_tools:
        print(f"{source} includes {target}: the tools stand above the host and the module")
    return 1 if circles or new_pieces or gone_pieces or breaches or below_tools else 0


if __name__ == "__main__":
    sys.exit(main())
