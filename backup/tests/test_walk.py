"""What the walk of the pictures folder finds: sidecars with the stem they belong to, other
files, and nothing of what kel-photos leaves out or of what lies outside the library."""

import os
import tempfile
import unittest
import unittest.mock

from kel_photos_backup.walk import ChildWalk, walk_library


class WalkTest(unittest.TestCase):
    def test_what_is_found(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "Pictures")
            outside = os.path.join(tmp, "outside")
            files = [
                "a/IMG_1.jpg", "a/IMG_1.xmp", "a/IMG_1.jpg.json", "a/IMG_1.AAE",
                "a/lonely.xmp", "a/data.json", "a/poster.psd", "notes.txt",
                "a/IMG_2.CR2", "a/IMG_2.CR2.xmp",
                ".thumbnails/x.png.txt", "a/.cache/c.txt", "a/.hidden.txt",
                "@eaDir/thumb.txt", "#recycle/old.txt", "lost+found/f.txt",
            ]
            for path in files:
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as file:
                    file.write(path)
            os.makedirs(outside)
            with open(os.path.join(outside, "secret.txt"), "w") as file:
                file.write("not the library's")
            os.symlink(outside, os.path.join(root, "out"))  # leads out: not followed
            os.symlink(os.path.join(root, "a"), os.path.join(root, "again"))  # walked once
            os.symlink(os.path.join(outside, "secret.txt"), os.path.join(root, "link.txt"))
            os.mkfifo(os.path.join(root, "pipe.txt"))

            found, errors = walk_library(os.fsencode(root))
            # The walk a process of its own makes finds the same, with the same statuses.
            child = ChildWalk(os.fsencode(root))
            try:
                in_child = child.result()
            finally:
                child.close()
            self.assertIsNotNone(in_child)
            self.assertEqual(in_child[1], errors)
            self.assertEqual([(f.path, f.stat, f.owner) for f in in_child[0]],
                             [(f.path, f.stat, f.owner) for f in found])

            self.assertEqual(errors, [])
            self.assertEqual(
                sorted((f.path.decode(), f.owner and f.owner.decode()) for f in found),
                sorted([("a/IMG_1.xmp", "IMG_1"), ("a/IMG_1.jpg.json", "IMG_1"),
                        ("a/IMG_1.AAE", "IMG_1"), ("a/IMG_2.CR2.xmp", "IMG_2"),
                        ("a/lonely.xmp", None), ("a/data.json", None),
                        ("a/poster.psd", None), ("notes.txt", None)]))

    def test_a_child_that_fails_gives_no_result(self):
        # A child that ends with a failure and writes nothing, as a crash would.
        with tempfile.TemporaryDirectory() as tmp, \
                unittest.mock.patch("sys.executable", "/bin/false"):
            child = ChildWalk(os.fsencode(tmp))
            try:
                self.assertIsNone(child.result())
            finally:
                child.close()

    def test_an_unreadable_folder_is_reported(self):
        if os.geteuid() == 0:
            self.skipTest("root reads every folder")
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "locked"))
            os.chmod(os.path.join(tmp, "locked"), 0)
            try:
                _, errors = walk_library(os.fsencode(tmp))
            finally:
                os.chmod(os.path.join(tmp, "locked"), 0o700)
            self.assertEqual([folder for folder, _ in errors], [b"locked"])


if __name__ == "__main__":
    unittest.main()
