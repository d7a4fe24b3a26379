#!/usr/bin/env python3
"""Checks that include_floors.py finds a circle of pieces (a header with its
sources), and that its list of known circles must stay exact."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_floors  # noqa: E402


def tree(test, files):
    """A root holding `files` (path: the paths it includes), gone after `test`."""
    root = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, root)
    for path, includes in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.writelines(f'#include "{target}"\n' for target in includes)
    return root


class PieceCircles(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("a source closes a circle through its header", {
                "lua/a.hpp": [], "lua/a.cpp": ["lua/a.hpp", "lua/b.hpp"],
                "lua/b.hpp": [], "lua/b.cpp": ["lua/b.hpp", "lua/a.hpp"],
            }, [{"lua/a", "lua/b"}]),
            ("a source named after a header belongs to it", {
                "lua/a.hpp": [], "lua/a_part.cpp": ["lua/a.hpp", "lua/b.hpp"],
                "lua/b.hpp": [], "lua/b.cpp": ["lua/a.hpp"],
            }, [{"lua/a", "lua/b"}]),
            ("unless a header with a longer name claims it", {
                "lua/a.hpp": [], "lua/a_part.hpp": [], "lua/a_part.cpp": ["lua/a_part.hpp", "lua/b.hpp"],
                "lua/b.hpp": [], "lua/b.cpp": ["lua/a.hpp"],
            }, []),
            ("one way only", {
                "host/a.hpp": [], "host/a.cpp": ["host/b.hpp"], "host/b.hpp": [], "host/b.cpp": ["host/b.hpp"],
            }, []),
        ]
        for name, files, circles in cases:
            with self.subTest(name):
                new, gone = include_floors.piece_breaches(include_floors.include_edges(tree(self, files)), [])
                self.assertEqual(sorted(map(sorted, new)), sorted(map(sorted, circles)))
                self.assertEqual(gone, [])

    def test_known_circles_stay_exact(self):
        files = {"fw/a.hpp": [], "fw/a.cpp": ["fw/b.hpp"], "fw/b.hpp": [], "fw/b.cpp": ["fw/a.hpp"],
                 "fw/c.hpp": ["fw/a.hpp"]}
        edges = include_floors.include_edges(tree(self, files))
        listed = frozenset({"fw/a", "fw/b"})
        self.assertEqual(include_floors.piece_breaches(edges, [listed]), ([], []))
        # Listed with a piece more (or fewer) than the tree has: both the
        # circle and the stale entry are reported.
        stale = frozenset({"fw/a", "fw/b", "fw/c"})
        self.assertEqual(include_floors.piece_breaches(edges, [stale]), ([listed], [stale]))


if __name__ == "__main__":
    unittest.main()
