#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The check of the pages' figures holds the boot times to their tolerance
and every other figure exactly (scripts/doc-figures.py, settle)."""
import importlib.util
import os
import sys
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "doc-figures.py")
spec = importlib.util.spec_from_file_location("doc_figures", SCRIPT)
figures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(figures)


class SettleTest(unittest.TestCase):
    def test_page_stands_only_within_tolerance_and_otherwise_equal(self):
        build = f"| IA-32 | 3924 | {figures.tolerant(10000)} / {figures.tolerant(200)} |\n"
        cases = [
            # page text, text the check settles on
            ("| IA-32 | 3924 | 10000 / 200 |\n", "| IA-32 | 3924 | 10000 / 200 |\n"),
            ("| IA-32 | 3924 | 10500 / 190 |\n", "| IA-32 | 3924 | 10500 / 190 |\n"),
            ("| IA-32 | 3924 | 10501 / 200 |\n", "| IA-32 | 3924 | 10000 / 200 |\n"),
            ("| IA-32 | 3924 | 10000 / 189 |\n", "| IA-32 | 3924 | 10000 / 200 |\n"),
            ("| IA-32 | 3925 | 10000 / 200 |\n", "| IA-32 | 3924 | 10000 / 200 |\n"),
            ("| IA-32 | 3924 | 10000 / 200 | more |\n", "| IA-32 | 3924 | 10000 / 200 |\n"),
            ("| IA-32 | 3924 | — / 200 |\n", "| IA-32 | 3924 | 10000 / 200 |\n"),
        ]
        for page, settled in cases:
            with self.subTest(page=page):
                self.assertEqual(figures.settle(page, build), settled)

    def test_text_without_tolerant_figures_is_the_build_s(self):
        self.assertEqual(figures.settle("| 3264 |\n", "| 3264 |\n"), "| 3264 |\n")
        self.assertEqual(figures.settle("| 3265 |\n", "| 3264 |\n"), "| 3264 |\n")


if __name__ == "__main__":
    sys.exit(unittest.main())
