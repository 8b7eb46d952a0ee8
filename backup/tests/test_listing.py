"""Reading the lines kel-photos list prints."""

import hashlib
import io
import subprocess
import sys
import unittest

from kel_photos_backup.listing import ListingOutput, Resource, listing_lines, parse_lines
from kel_photos_backup.safe_fs import CHECKSUM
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

    def test_output_read_in_pieces_gives_its_lines_and_their_checksum(self):
        record = b'{"id":"%d/0","assetId":"%d","filename":"IMG_%d.jpg"}\n'
        many = b"".join(record % (n, n, n) for n in range(5000))  # pieces cut mid-line
        cases = [
            ("nothing", b""),
            ("one line", record % (1, 1, 1)),
            ("many lines", many),
            ("blank lines", b"\n" + many[:1000] + b"\n\n" + many[1000:]),
            ("no newline at the end", many[:-1]),
            ("a blank line and no newline at the end", b"a\n\nb"),
        ]
        for what, output in cases:
            with self.subTest(what):
                process = subprocess.Popen(
                    [sys.executable, "-c", "import sys; data = sys.stdin.buffer.read(); "
                     "sys.stdout.buffer.write(data); sys.stderr.write('said')"],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    bufsize=0)
                listing = ListingOutput(process)
                process.stdin.write(output)
                process.stdin.close()
                try:
                    lines, digest, errors = listing.finish()
                finally:
                    listing.close()
                expected = listing_lines(io.BytesIO(output).readlines())
                self.assertEqual(lines, expected)
                self.assertEqual(digest, hashlib.new(CHECKSUM, b"".join(expected)).digest())
                self.assertEqual(errors, b"said")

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
