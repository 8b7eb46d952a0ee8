"""Names as kel-photos prints them, library paths of copies, sidecar names and the manifest."""

import os
import unittest

from kel_photos_backup.library_files import sidecar_name
from kel_photos_backup.manifest import entry_of_row, manifest_text, parse_manifest
from kel_photos_backup.names import (kind_of, library_path, name_bytes, name_in_lines,
                                     name_text, safe_library_path)
from kel_photos_backup.restore import library_folder, selected
from kel_photos_backup.walk import extension, sidecar_owner


class NamesTest(unittest.TestCase):
    def test_round_trip(self):
        cases = [
            (b"IMG_1.jpg", "IMG_1.jpg"),
            ("été.jpg".encode(), "été.jpg"),
            (b"caf\xe9.jpg", "caf\U0010fee9.jpg"),  # Latin-1
            (b"\xff\xfe", "\U0010feff\U0010fefe"),
            (b"a\xc3", "a\U0010fec3"),  # cut short
            (b"", ""),
        ]
        for data, text in cases:
            with self.subTest(data=data):
                self.assertEqual(name_text(data), text)
                self.assertEqual(name_bytes(text), data)

    def test_names_in_lines_are_escaped_as_kel_photos_escapes_them(self):
        cases = [
            (b"2024/Trip to Rome", "2024/Trip to Rome"),
            (b"two\nlines", "two\\nlines"),
            (b"red\x1b[31mtext\r\t\b\f", "red\\u001b[31mtext\\r\\t\\b\\f"),
            (b"nul\0byte", "nul\\u0000byte"),
            (b'say "cheese" \\o/', 'say \\"cheese\\" \\\\o/'),
            (b"caf\xe9", "caf\U0010fee9"),
            (b"\x7f", "\x7f"),
        ]
        for data, shown in cases:
            with self.subTest(data=data):
                self.assertEqual(name_in_lines(data), shown)

    def test_library_path_and_kind(self):
        cases = [
            (("2024/trip/IMG_1", "IMG_1.CR2"), "2024/03/IMG_1.CR2", "2024/trip/IMG_1.CR2",
             "photo"),
            (("clip", "clip.mov"), "2003/06/clip.mov", "clip.mov", "photo"),
            (("", "2024/trip/IMG_1.xmp"), "2024/03/IMG_1.xmp", "2024/trip/IMG_1.xmp", "sidecar"),
            (("", "docs/a.psd"), "other-files/docs/a.psd", "docs/a.psd", "other"),
        ]
        for key, backup, library, kind in cases:
            with self.subTest(key=key):
                self.assertEqual(library_path(key), library)
                self.assertEqual(kind_of(key, backup), kind)

    def test_safe_library_path(self):
        cases = [("a/b.jpg", True), ("b.jpg", True), ("../b.jpg", False), ("a/../../b", False),
                 ("/etc/passwd", False), ("a//b", False), ("./a", False), ("", False),
                 ("a\0b", False), (None, False)]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(safe_library_path(path), expected)


class SidecarTest(unittest.TestCase):
    def test_owner(self):
        stems = {b"IMG_1", b"IMG_1.2", b"my.photo"}
        cases = [
            (b"IMG_1.xmp", b"IMG_1"),
            (b"IMG_1.CR2.xmp", b"IMG_1"),
            (b"IMG_1.jpg.supplemental-metadata.json", b"IMG_1"),
            (b"IMG_1.2.jpg.json", b"IMG_1.2"),  # the longest stem
            (b"my.photo.xmp", b"my.photo"),
            (b"IMG_10.xmp", None),
            (b"IMG_1xmp", None),
            (b"other.xmp", None),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(sidecar_owner(name, stems), expected)

    def test_extension(self):
        cases = [(b"a.JPG", "jpg"), ("a.tar.gz", "gz"), (b".hidden", ""), (b"README", ""),
                 (b"caf\xe9.XMP", "xmp")]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(extension(name), expected)

    def test_backup_name(self):
        pairs = [("IMG_1.CR2", "2024/03/IMG_1 (2).CR2"), ("IMG_1.jpg", "2024/03/IMG_1 (3).jpg")]
        cases = [
            ("names a file in full", b"IMG_1.jpg.xmp", pairs, "IMG_1 (3).jpg.xmp"),
            ("names the other in full", b"IMG_1.CR2.xmp", pairs, "IMG_1 (2).CR2.xmp"),
            ("stem only: the first file's copy", b"IMG_1.xmp", pairs, "IMG_1 (2).xmp"),
            ("Takeout", b"IMG_1.jpg.supplemental-metadata.json", pairs,
             "IMG_1 (3).jpg.supplemental-metadata.json"),
            ("Apple", b"IMG_1.AAE", pairs, "IMG_1 (2).AAE"),
            ("no copy yet", b"IMG_1.xmp", [], None),
        ]
        for what, name, files, expected in cases:
            with self.subTest(what):
                self.assertEqual(sidecar_name(name, b"IMG_1", files), expected)


class ManifestTest(unittest.TestCase):
    def test_round_trip(self):
        rows = [
            ("2024/trip/IMG_1", "IMG_1.jpg", b"2024/03/IMG_1.jpg", 10, b"\x01" * 32),
            ("", "caf\U0010fee9/notes.txt", os.fsencode("other-files/caf\udce9/notes.txt"), 3,
             None),
            ("", "2024/trip/IMG_1.xmp", b"2024/03/IMG_1.xmp", 5, b"\x02" * 32),
        ]
        entries = [entry_of_row(*row) for row in rows]
        parsed, bad = parse_manifest(manifest_text(entries))
        self.assertEqual(bad, 0)
        self.assertEqual(
            [(e.library, e.backup, e.kind, e.size, e.checksum) for e in parsed],
            [("2024/trip/IMG_1.jpg", "2024/03/IMG_1.jpg", "photo", 10, b"\x01" * 32),
             ("2024/trip/IMG_1.xmp", "2024/03/IMG_1.xmp", "sidecar", 5, b"\x02" * 32),
             ("caf\U0010fee9/notes.txt", "other-files/caf\U0010fee9/notes.txt", "other", 3,
              None)])

    def test_rows_with_unusable_paths_are_left_out(self):
        for path in (b"../x", b"/etc/passwd", b".kel-photos-backup/state.sqlite", "text"):
            with self.subTest(path=path):
                self.assertIsNone(entry_of_row("a", "a.jpg", path, 1, None))

    def test_damaged_lines_are_counted(self):
        data = (b'{"library":"a.jpg","backup":"2024/01/a.jpg","size":1,"sha256":null}\n'
                b'{"library":"b.jpg"}\n{cut\n[1]\n'
                b'{"library":"c.jpg","backup":"x","sha256":"zz"}\n\n')
        entries, bad = parse_manifest(data)
        self.assertEqual([entry.library for entry in entries], ["a.jpg"])
        self.assertEqual(bad, 4)


class RestoreSelectionTest(unittest.TestCase):
    def test_folder(self):
        cases = [("", ""), ("/", ""), (".", ""), ("2024/trip/", "2024/trip"), ("../x", None),
                 ("a/./b", None)]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(library_folder(text), expected)

    def test_selected(self):
        rows = [("2024/trip", "trip.jpg"), ("2024/tripod/x", "x.jpg"), ("2024/trip/IMG", "IMG.jpg"),
                ("", "2024/trip/IMG.xmp")]
        entries = [entry_of_row(asset, name, b"2024/01/" + name.rpartition("/")[2].encode(), 1,
                                None) for asset, name in rows]
        cases = [
            ("2024/trip", ["2024/trip/IMG.jpg", "2024/trip/IMG.xmp"]),
            ("2024", ["2024/trip.jpg", "2024/trip/IMG.jpg", "2024/trip/IMG.xmp", "2024/tripod/x.jpg"]),
            ("2023", []),
        ]
        for folder, expected in cases:
            with self.subTest(folder=folder):
                self.assertEqual([e.library for e in selected(entries, folder)], expected)


if __name__ == "__main__":
    unittest.main()
