"""Reading the lines kel-photos list prints."""

import unittest

from kel_photos_backup.listing import Resource, listing_lines, parse_lines
from kel_photos_backup.progress import human_bytes


class ListingTest(unittest.TestCase):
    def test_parse_lines(self):
        good = b'{"id":"a/0","assetId":"a","filename":"a.jpg"}\n'
        cases = [
            ("none", [], 0, 0),
            ("all good", [good, good], 2, 0),
            ("one bad among good", [good, b"{not json\n", good], 2, 1),
            ("two values on one line", [b"1 2\n", good], 1, 1),
            ("bytes not UTF-8", [b'{"id":"\xff"}\n'], 1, 0),
        ]
        for what, lines, parsed, unreadable in cases:
            with self.subTest(what):
                pairs, bad = parse_lines(lines)
                self.assertEqual((len(pairs), bad), (parsed, unreadable))
                for line, _ in pairs:
                    self.assertIn(line, lines)

    def test_listing_lines(self):
        cases = [
            ([b"a\n", b"\n", b"b"], [b"a\n", b"b\n"]),
            ([b"\n"], []),
            ([], []),
        ]
        for lines, expected in cases:
            with self.subTest(lines=lines):
                self.assertEqual(listing_lines(lines), expected)

    def test_resource(self):
        base = {"id": "a/0", "assetId": "a", "filename": "a.jpg", "size": 3,
                "created": "2024-01-01T00:00:00.000Z", "modified": "m"}
        resource = Resource(base)
        self.assertEqual((resource.key, resource.size), (("a", "a.jpg"), 3))
        bad = [
            ("no id", {k: v for k, v in base.items() if k != "id"}, KeyError),
            ("empty file name", dict(base, filename=""), ValueError),
            ("id not text", dict(base, id=7), ValueError),
            ("negative size", dict(base, size=-1), ValueError),
            ("size as text", dict(base, size="3"), ValueError),
        ]
        for what, record, error in bad:
            with self.subTest(what):
                with self.assertRaises(error):
                    Resource(record)

    def test_human_bytes(self):
        cases = [(0, "0 B"), (999, "999 B"), (1000, "1.0 kB"), (54166, "54.2 kB"),
                 (8.4e9, "8.4 GB")]
        for count, expected in cases:
            with self.subTest(count):
                self.assertEqual(human_bytes(count), expected)


if __name__ == "__main__":
    unittest.main()
