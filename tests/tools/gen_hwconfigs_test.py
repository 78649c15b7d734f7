#!/usr/bin/env python3
"""Checks of the hardware-configuration table generator: bad data files stop it, naming the line.

Usage: gen_hwconfigs_test.py SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = sys.argv[1]
GENERATOR = os.path.join(SOURCE_DIR, "tools", "gen_hwconfigs.py")
DATA = os.path.join(SOURCE_DIR, "hwconfigcommon", "hwconfigs.txt")

ROW_347 = "row 2 KV347_B | false | two | 1 2 3 4 5 6 7 8 9 10 | 0 0 0 0 0 0 0 0 0 0"
INACTIVE = "row 128 CPU2_INACTIVE | false | inactive | - | -"
VALUES_388 = " ".join(["0"] * 16)
GOOD = "\n".join([
    "board KV347 10", ROW_347, INACTIVE,
    "board KV388 16", f"row 1 KV388_A | false | one | {VALUES_388} | {VALUES_388}",
    "model 197-052 KV347 2", ""])


class Generator(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_on(self, text):
        path = os.path.join(self.tmp, "data.txt")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
        return subprocess.run([sys.executable, GENERATOR, path, os.path.join(self.tmp, "out")],
                              capture_output=True, text=True)

    def test_the_project_data_file_and_a_small_one_generate(self):
        out = os.path.join(self.tmp, "real")
        done = subprocess.run([sys.executable, GENERATOR, DATA, out], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        done = self.run_on(GOOD)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tmp, "out", "hwconfigspecs.cpp"), encoding="utf-8") as fh:
            code = fh.read()
        self.assertIn('{2, false, "two",\n     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},', code)
        self.assertIn('{"197-052", &KV347_HW_CONFIGS.at(2)}', code)

    def test_bad_rows_stop_the_generator_with_their_line(self):
        cases = [
            (ROW_347, ROW_347.replace(" 10 |", " |"), "9 values, board KV347 has 10"),
            (ROW_347, ROW_347.replace("| 0 0 0 0 0 0 0 0 0 0", "| -"), "only the CPU2-inactive row"),
            (INACTIVE, INACTIVE.replace("| - | -", "| 0 | -"), "the CPU2-inactive row has no values"),
            (ROW_347, ROW_347.replace("1 2 3", "1 256 3"), "256 outside 0..255"),
            (ROW_347, ROW_347 + "\n" + ROW_347.replace("KV347_B", "KV347_C"), "id 2 repeated"),
            (ROW_347, ROW_347.replace("false", "yes"), "SAFE must be true or false"),
            (ROW_347, ROW_347.replace("two", 'tw"o'), "plain printable text"),
            (ROW_347, ROW_347.replace("KV347_B", "KV388_B"), "not of board KV347"),
            (INACTIVE, INACTIVE.replace("128", "127"), "CPU2_INACTIVE is 128"),
            ("model 197-052 KV347 2", "model 197-052 KV347 3", "no row 3 in board KV347"),
            ("board KV388 16", "board KV399 16", "unknown or repeated board"),
        ]
        for old, new, message in cases:
            with self.subTest(message):
                text = GOOD.replace(old, new, 1)
                done = self.run_on(text)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                line = text.split("\n").index(new.split("\n")[-1]) + 1
                self.assertIn(f"data.txt:{line}:", done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
