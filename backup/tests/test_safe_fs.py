"""Which paths read from the state may be used inside the backup folder, and opening folders
without following links."""

import os
import tempfile
import unittest

from kel_photos_backup.safe_fs import NotAFolder, open_folder, valid_backup_path


class ValidBackupPathTest(unittest.TestCase):
    def test_paths(self):
        cases = [
            ("2024/03/IMG_1.jpg", True),
            ("undated/a b.jpg", True),
            ("x" * 255, True),
            ("a/" + "x" * 256, False),
            ("/etc/passwd", False),
            ("../outside.jpg", False),
            ("2024/../../outside.jpg", False),
            ("./a.jpg", False),
            (".kel-photos-backup/state.sqlite", False),
            ("2024/.hidden", False),
            ("2024//a.jpg", False),
            ("2024/", False),
            ("", False),
            ("a\0b", False),
            (None, False),
            (b"2024/a.jpg", False),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(valid_backup_path(path), expected)


class OpenFolderTest(unittest.TestCase):
    def test_links_are_not_followed(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "root")
            os.makedirs(os.path.join(root, "a"))
            os.symlink(tmp, os.path.join(root, "a", "link"))
            root_fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
            try:
                with self.assertRaises(NotAFolder) as raised:
                    open_folder(root_fd, "a/link/b", create=True)
                self.assertEqual(raised.exception.folder, "a/link")
                self.assertFalse(os.path.exists(os.path.join(tmp, "b")))
                fd = open_folder(root_fd, "a/new/deeper", create=True)
                os.close(fd)
                self.assertTrue(os.path.isdir(os.path.join(root, "a", "new", "deeper")))
            finally:
                os.close(root_fd)


if __name__ == "__main__":
    unittest.main()
