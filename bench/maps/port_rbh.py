#!/usr/bin/env python3
"""Writes the heap tree's algorithm over plain memory, the heap map
benchmark's anchor: the steps of maps/rbh.cpp (and the search of
maps/rbh.hpp) as they stand, with every node looked up in plain_store.hpp's
array of 128-byte records instead of the host's heap. Made at build time,
so that the anchor is always the tree the heap map runs.

    port_rbh.py maps/rbh.cpp maps/rbh.hpp out/plain_rbh.hpp
"""
import re
import sys

cpp_path, hpp_path, out_path = sys.argv[1:4]
cpp = open(cpp_path).read().split("\n")
hpp = open(hpp_path).read().split("\n")


def block(lines, start, end):
    """The lines from the one starting with `start` to the next starting with `end`."""
    try:
        s = next(i for i, l in enumerate(lines) if l.startswith(start))
        e = next(i for i, l in enumerate(lines) if i > s and l.startswith(end))
    except StopIteration:
        sys.exit(f"port_rbh.py: no block from {start!r} to {end!r}: the tree's code has moved")
    return lines[s:e]


steps = block(cpp, "// ---- the leaf list", "// ---- printing")
search = block(hpp, "template <class Compare>", "}  // namespace rbh_detail")
trees = block(cpp, "zym_hvid map_make_rbh()", "zym_hvid map_rbh_find_gkey_n")
insert = block(cpp, "zym_hvid map_rbh_insert_b", "zym_hvid map_rbh_insert_a")
delete = block(cpp, "void map_rbh_delete_node", "zym_hvid map_rbh_val")
next_leaf = block(cpp, "zym_hvid map_rbh_next_leaf", "void map_rbh_append_leaves")

body = "\n".join(steps).replace("using rbh_detail::find;", "\n".join(search))
body += "\n" + "\n".join(next_leaf + trees + insert + delete)
for pattern, replacement in [
    (r"rbh_detail::(list_changes|is_leaf)", r"\1"),
    (r"prefetch_slot\(", "prefetch("),
    (r"slot\(table, ([^()]+?)\)", r"\1"),
    (r"node_in\([^,()]+, ([^,()]+), def\)", r"N(\1)"),  # a slot is the index
    (r"peek\(([^,]+), heap_table, node_def\)", r"N(\1)"),
    (r"node\(([^,()]+), table, def\)", r"N(\1)"),
    (r"  zym_heapvar\* const\* const table = heap_table;\n", ""),
    (r"  const zym_structdef\* const def = node_def;\n", ""),
    (r"ZYM_HeapVarDelete\(([^,]+), 0, 0\)", r"release(\1)"),
    (r"map_rbh_new\(\)", "make_node()"),
    (r"map_rbh_deref\(", "N("),
    (r".*HeapVarGuard .*\n", ""),
    (r".*_guard\.keep\(\);\n", ""),
    (r"ZYM_MAP_RBH_NODE\*", "Node*"),
    (r"^(void|zym_hvid|int|bool|char|int32_t) ", r"inline \1 "),
    (r"constexpr HvidOrder hvid_order;", "inline constexpr HvidOrder hvid_order;"),
]:
    body = re.sub(pattern, replacement, body, flags=re.M)
for host_word in ("heap_table", "node_def", "ZYM_", "HeapVar", "rbh_detail"):
    if host_word in body:
        sys.exit(f"port_rbh.py: the port still names {host_word!r}: the tree's code has changed")

# A step the port calls but does not hold would be the heap tree's own,
# run on the port's indices.
defined = set(re.findall(r"^inline \w+\*? (map_\w+)\(", body, flags=re.M))
for called in sorted(set(re.findall(r"\b(map_\w+)\(", body)) - defined):
    sys.exit(f"port_rbh.py: the port calls {called} without holding it: the tree's code has moved")

with open(out_path, "w") as out:
    out.write("// plain_rbh.hpp -- made by bench/maps/port_rbh.py from maps/rbh.cpp; do not edit.\n")
    out.write("#pragma once\n\n#include \"bench/maps/plain_store.hpp\"\n\nnamespace plain_rbh {\n\n")
    out.write(body)
    out.write("\n}  // namespace plain_rbh\n")
