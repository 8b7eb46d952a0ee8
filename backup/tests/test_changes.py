"""When a library file with a copy counts as changed, and when many changes are a warning."""

import unittest

from kel_photos_backup.changes import CHANGED, READ, SAME, library_change, many_changes


class LibraryChangeTest(unittest.TestCase):
    def test_cases(self):
        was = (100, 5_000, "c1")
        cases = [
            ("nothing moved", was, (100, 5_000, "c1"), SAME),
            ("change time only (chmod, a sidecar edited)", was, (100, 5_000, "c2"), READ),
            ("size", was, (99, 5_000, "c1"), CHANGED),
            ("size with the same times (truncated in place)", was, (1, 5_000, "c1"), CHANGED),
            ("modification time", was, (100, 6_000, "c2"), CHANGED),
            ("modification time not recorded", (100, None, "c1"), (100, 5_000, "c1"), READ),
            ("modification time not known now", was, (100, None, "c1"), READ),
            ("size not known then", (None, 5_000, "c1"), (100, 5_000, "c1"), CHANGED),
        ]
        for what, (size, mtime, ctime), now, expected in cases:
            with self.subTest(what):
                self.assertEqual(library_change(size, mtime, ctime, *now), expected)

    def test_many_changes(self):
        cases = [
            (21, 100, True),    # more than 20 and more than 5%
            (20, 100, False),   # not more than 20
            (21, 419, True),
            (21, 420, False),   # 5% of 420 is 21
            (50, 10_000, False),
            (0, 0, False),
        ]
        for changed, copies, expected in cases:
            with self.subTest(changed=changed, copies=copies):
                self.assertEqual(many_changes(changed, copies), expected)


if __name__ == "__main__":
    unittest.main()
