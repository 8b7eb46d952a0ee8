"""The backup's walk leaves the photos and videos to kel-photos list and copies the rest itself:
a kind of file the walk takes for a photo that kel-photos does not list would be in no backup,
and one kel-photos lists that the walk does not take for a photo would be copied twice. A library
holding a file of every kind either side knows, in both cases of its extension, comes back
whole, each file once."""

import os
import re

from kel_photos_backup.walk import PHOTO_EXTENSIONS, SIDECAR_EXTENSIONS

from .support import SOURCE, BackupCase, tree

# kel-photos's table of the kinds of files it knows, by extension.
FORMATS = os.path.join(SOURCE, "folderlib", "dates", "parsers", "media_formats.cpp")


def kel_photos_extensions():
    with open(FORMATS, encoding="utf-8") as file:
        return set(re.findall(r'\brow\("([0-9a-z]+)"', file.read()))


class FileKindsTest(BackupCase):
    def test_every_kind_of_file_comes_back_once(self):
        known = kel_photos_extensions()
        self.assertIn("jpg", known)  # the table was found and read
        extensions = known | PHOTO_EXTENSIONS | SIDECAR_EXTENSIONS | {"txt", "psd"}
        for extension in sorted(extensions):
            self.add(f"lower/f_{extension}.{extension}", f"lower {extension}".encode())
            upper = extension.upper()
            self.add(f"upper/F_{upper}.{upper}", f"upper {extension}".encode())

        run = self.backup_ok("--create")
        copies = tree(self.backup)
        target = os.path.join(self.tmp, "restored")
        restore = self.run_backup("--restore", target, self.backup)

        self.assertIn(" 0 failed", run.stdout)
        self.assertEqual(restore.returncode, 0, restore.stderr)
        self.assertEqual(tree(target), tree(self.library))
        self.assertEqual(sorted(copies.values()), sorted(tree(self.library).values()))
