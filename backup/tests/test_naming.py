"""Names and folders of new copies."""

import os
import time
import unittest

from kel_photos_backup.naming import capture_month, numbered
from tests.utc import UtcTestCase


class NamingTest(UtcTestCase):
    def test_capture_month(self):
        cases = [
            ("2024-03-01T12:00:00.000Z", "2024/03"),
            ("1999-12-31T23:59:59Z", "1999/12"),
            ("2024-03-01T12:00:00.000+01:00", "undated"),  # only UTC times are listed
            ("2024-13-01T00:00:00.000Z", "undated"),
            ("yesterday", "undated"),
            ("", "undated"),
            (None, "undated"),
        ]
        for created, expected in cases:
            with self.subTest(created):
                self.assertEqual(capture_month(created), expected)

    def test_capture_month_is_local(self):
        os.environ["TZ"] = "America/New_York"
        time.tzset()
        self.assertEqual(capture_month("2024-03-01T03:00:00.000Z"), "2024/02")

    def test_numbered(self):
        cases = [
            ("IMG_0001.jpg", 1, "IMG_0001.jpg"),
            ("IMG_0001.jpg", 2, "IMG_0001 (2).jpg"),
            ("archive.tar.gz", 3, "archive.tar (3).gz"),
            ("README", 2, "README (2)"),
            (".hidden", 2, ".hidden (2)"),
        ]
        for name, n, expected in cases:
            with self.subTest(name=name, n=n):
                self.assertEqual(numbered(name, n), expected)


if __name__ == "__main__":
    unittest.main()
