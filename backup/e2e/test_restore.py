"""A backup restored gives the library back byte for byte: photos, sidecars and other files, at
their paths, also when the state database is gone."""

import os
import stat

from .support import BackupCase, sample, tree

LATIN1 = b"caf\xe9"  # a folder name from an old Windows share, not UTF-8


class RestoreTest(BackupCase):
    def setUp(self):
        super().setUp()
        self.add("2021/trip/IMG_1.jpg", sample("Apple.jpg"))
        self.add("2021/trip/IMG_1.jpg.xmp", b"<x:xmpmeta rating='5'/>")
        self.add("2021/trip/IMG_1.xmp", b"<x:xmpmeta label='red'/>")
        self.add("2021/trip/IMG_1.AAE", b"<plist>adjustments</plist>")
        # A second IMG_1.jpg of the same month: its copy is IMG_1 (2).jpg, and its sidecars
        # must still pair with it.
        self.add("2021/other/IMG_1.jpg", sample("Apple.jpg") + b"another shot")
        self.add("2021/other/IMG_1.xmp", b"<x:xmpmeta other='1'/>")
        self.add("takeout/ship.jpg", sample("ship.jpg"))
        self.add("takeout/ship.jpg.json", b'{"photoTakenTime": {"timestamp": "1"}}')
        self.add("takeout/ship.jpg.supplemental-metadata.json", b'{"title": "ship"}')
        self.add("clip.mov", sample("quicktime-jpeg.mov"))
        self.add("edits/poster.xcf", b"gimp xcf file")
        self.add("edits/poster.psd", b"8BPS photoshop")
        self.add("notes.txt", b"where the photos were taken\n")
        self.add("docs/manual.pdf", b"%PDF-1.4 a manual")
        self.add("orphan.xmp", b"<x:xmpmeta of a deleted photo/>")
        self.add(os.path.join(LATIN1, b"old.txt"), b"from a share")
        # Application caches and thumbnails, in hidden folders, stay out.
        self.add(".thumbnails/large/abc.png", sample("PNG.png"))
        self.add("2021/.cache/IMG_1.jpg.preview", b"cache")

    def library_files(self):
        return tree(self.library)

    def restore(self, target, *options):
        return self.run_backup("--restore", target, *options, self.backup)

    def test_everything_comes_back_byte_for_byte(self):
        run = self.backup_ok("--create")
        self.assertIn(": 4 copied (", run.stdout)
        self.assertIn("; sidecars: 6 copied, 0 unchanged; other files: 6 copied, 0 unchanged",
                      run.stdout)
        backed_up = tree(self.backup)
        # Each sidecar beside its own photo's copy, in both forms of name.
        other, trip = ((b"2016/09/IMG_1", b"2016/09/IMG_1 (2)")
                       if backed_up[b"2016/09/IMG_1.jpg"].endswith(b"another shot")
                       else (b"2016/09/IMG_1 (2)", b"2016/09/IMG_1"))
        self.assertEqual(backed_up[other + b".xmp"], b"<x:xmpmeta other='1'/>")
        self.assertEqual(backed_up[trip + b".xmp"], b"<x:xmpmeta label='red'/>")
        self.assertEqual(backed_up[trip + b".jpg.xmp"], b"<x:xmpmeta rating='5'/>")
        self.assertEqual(backed_up[trip + b".AAE"], b"<plist>adjustments</plist>")
        self.assertEqual(backed_up[b"2019/05/ship.jpg.supplemental-metadata.json"],
                         b'{"title": "ship"}')
        self.assertIn(b"other-files/edits/poster.xcf", backed_up)
        self.assertIn(b"other-files/orphan.xmp", backed_up)  # its photo is gone
        self.assertIn(b"other-files/" + LATIN1 + b"/old.txt", backed_up)
        self.assertFalse(any(b"thumbnails" in path or b"cache" in path for path in backed_up))

        target = os.path.join(self.tmp, "restored")
        run = self.restore(target)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        self.assertEqual(tree(target, skip_hidden=False), self.library_files())
        self.assertIn("restored 16 files", run.stdout)
        self.assertIn("4 photos and videos, 6 sidecars, 6 other files; 0 damaged, 0 missing, "
                      "0 failed", run.stdout)
        for path in self.library_files():
            library = os.lstat(os.path.join(os.fsencode(self.library), path))
            restored = os.lstat(os.path.join(os.fsencode(target), path))
            self.assertEqual(restored.st_mtime_ns, library.st_mtime_ns, path)

    def test_the_manifest_restores_without_the_state(self):
        self.backup_ok("--create")
        os.remove(os.path.join(self.backup, ".kel-photos-backup", "state.sqlite"))
        target = os.path.join(self.tmp, "restored")

        run = self.restore(target)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("restoring from the manifest", run.stderr)
        self.assertEqual(tree(target, skip_hidden=False), self.library_files())

    def test_a_folder_of_the_library(self):
        self.backup_ok("--create")
        target = os.path.join(self.tmp, "restored")

        run = self.restore(target, "--only", "2021/trip/")

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(target), {path: data for path, data in self.library_files().items()
                                        if path.startswith(b"2021/trip/")})

    def test_a_target_that_is_not_empty_is_refused_and_left_alone(self):
        self.backup_ok("--create")
        target = os.path.join(self.tmp, "restored")
        os.makedirs(target)
        with open(os.path.join(target, "notes.txt"), "wb") as file:
            file.write(b"mine")

        run = self.restore(target)

        self.assertEqual(run.returncode, 9)
        self.assertIn("is not empty", run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertEqual(tree(target), {b"notes.txt": b"mine"})

    def test_damaged_and_missing_copies_are_named_and_counted(self):
        self.backup_ok("--create")
        damaged = os.path.join(self.backup, "2019/05/ship.jpg")
        with open(damaged, "r+b") as file:
            file.seek(100)
            file.write(b"rot")
        os.remove(os.path.join(self.backup, "other-files/notes.txt"))
        # A copy replaced by a FIFO is not opened for reading (that would hang).
        fifo = os.path.join(self.backup, "other-files/edits/poster.psd")
        os.remove(fifo)
        os.mkfifo(fifo)
        target = os.path.join(self.tmp, "restored")

        run = self.restore(target)

        self.assertEqual(run.returncode, 10, run.stderr)
        self.assertIn(f"{damaged}: the copy is damaged", run.stderr)
        self.assertIn(f"cannot restore {target}/notes.txt", run.stderr)
        self.assertIn(f"cannot restore {target}/edits/poster.psd", run.stderr)
        self.assertIn("1 damaged, 2 missing, 0 failed", run.stdout)
        with open(damaged, "rb") as file:
            self.assertEqual(tree(target)[b"takeout/ship.jpg"], file.read())
        self.assertFalse(stat.S_ISFIFO(os.lstat(target).st_mode))
