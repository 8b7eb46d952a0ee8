#!/usr/bin/python3
"""The library root kel-photos-backup finds, for each case of tests/data/library_locations.jsonl;
the tool is checked against the same table (library_location_test.cpp), so that the two cannot
drift apart.

Run by ctest; by hand: python3 tests/location/library_location_test.py
"""
import json
import os
import pwd
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the command in the source tree
SOURCE = os.environ.get("KEL_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")


def load_backup_command():
    """The backup command's module that finds the library, from the source tree."""
    sys.path.insert(0, os.path.join(SOURCE, "backup"))
    from kel_photos_backup import location

    return location


class LibraryLocation(unittest.TestCase):
    def test_every_case_of_the_shared_table(self):
        command = load_backup_command()
        account = pwd.getpwuid(os.getuid()).pw_dir
        with open(os.path.join(SOURCE, "tests", "data", "library_locations.jsonl")) as table:
            cases = [json.loads(line) for line in table if line.strip()]
        self.assertTrue(cases)
        for case in cases:
            with self.subTest(case["case"]), tempfile.TemporaryDirectory() as temp:
                def filled_in(text):
                    return text.replace("{tmp}", temp).replace("{account}", account)

                environ = {name: filled_in(case[name])
                           for name in ("HOME", "XDG_PICTURES_DIR", "XDG_CONFIG_HOME")
                           if name in case}
                if "userDirsAt" in case:
                    at = filled_in(case["userDirsAt"])
                    if at.endswith("/"):
                        os.makedirs(at)
                    else:
                        os.makedirs(os.path.dirname(at), exist_ok=True)
                        with open(at, "w", encoding="utf-8") as file:
                            file.write(case["userDirs"])
                self.assertEqual(command.library_root(environ), filled_in(case["root"]))


if __name__ == "__main__":
    unittest.main()
