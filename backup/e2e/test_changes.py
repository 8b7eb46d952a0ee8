"""A changed library file never takes its good copy away: the previous copy is kept as a
version; a change of permissions writes nothing; many changes at once are a warning."""

import os
import subprocess

from .support import BackupCase, sample, stamps, tree


class ChangedFilesTest(BackupCase):
    def setUp(self):
        super().setUp()
        self.add("2021/trip/IMG_1.jpg", sample("Apple.jpg"))
        self.add("2021/trip/IMG_1.xmp", b"<x:xmpmeta rating='3'/>")
        self.add("family/ship.jpg", sample("ship.jpg"))
        self.add("notes.txt", b"notes")

    def test_a_truncated_photo_keeps_its_good_copy(self):
        self.backup_ok("--create")
        with open(os.path.join(self.library, "family/ship.jpg"), "r+b") as file:
            file.truncate(1024)

        run = self.backup_ok("--verbose")

        self.assertIn("copied family/ship/0 to ", run.stdout)
        self.assertEqual(self.versions(), {"2019/05/ship.jpg": sample("ship.jpg")})
        self.assertEqual(tree(self.backup)[b"2019/05/ship.jpg"], sample("ship.jpg")[:1024])
        # Restore takes the latest copy; the earlier one stays where it was kept.
        target = os.path.join(self.tmp, "restored")
        restored = self.run_backup("--restore", target, self.backup)
        self.assertEqual(restored.returncode, 0, restored.stderr)
        self.assertEqual(tree(target)[b"family/ship.jpg"], sample("ship.jpg")[:1024])
        self.backup_ok()
        self.assertEqual(self.versions(), {"2019/05/ship.jpg": sample("ship.jpg")})

    def test_a_copy_no_longer_as_written_is_kept_when_new_bytes_take_its_place(self):
        # A photo's copy with a new time and its bytes intact (the backup was copied to another
        # disk without its times), another one edited in the backup; then both library files
        # damaged. A copy that is not as written may still be the only good one.
        self.add("family/boat.jpg", sample("Apple.jpg"))
        self.backup_ok("--create")
        os.utime(os.path.join(self.backup, "2019/05/ship.jpg"), (1, 1))
        with open(os.path.join(self.backup, "2016/09/boat.jpg"), "ab") as file:
            file.write(b" edited in the backup")
        for name in ("ship.jpg", "boat.jpg"):
            with open(os.path.join(self.library, "family", name), "r+b") as file:
                file.truncate(1024)

        self.backup_ok()

        self.assertEqual(tree(self.backup)[b"2019/05/ship.jpg"], sample("ship.jpg")[:1024])
        self.assertEqual(self.versions(), {
            "2019/05/ship.jpg": sample("ship.jpg"),
            "2016/09/boat.jpg": sample("Apple.jpg") + b" edited in the backup"})
        # A copy with only a new time, its library file unchanged, is written again with the
        # same bytes: there is nothing to keep.
        os.utime(os.path.join(self.backup, "2016/09/IMG_1.jpg"), (1, 1))
        run = self.backup_ok()
        self.assertIn(": 1 copied (", run.stdout)
        self.assertEqual(len(self.versions()), 2)
        self.assertNotIn("many", run.stderr)

    def test_a_sidecar_whose_copy_is_no_longer_as_written_keeps_that_copy(self):
        self.backup_ok("--create")
        os.utime(os.path.join(self.backup, "2016/09/IMG_1.xmp"), (1, 1))
        self.add("2021/trip/IMG_1.xmp", b"<x:xmpmeta rating='0'/>")

        self.backup_ok()

        self.assertEqual(tree(self.backup)[b"2016/09/IMG_1.xmp"], b"<x:xmpmeta rating='0'/>")
        self.assertEqual(self.versions(), {"2016/09/IMG_1.xmp": b"<x:xmpmeta rating='3'/>"})

    def test_an_edited_sidecar_is_copied_again_and_its_old_version_kept(self):
        self.backup_ok("--create")
        photo_before = stamps(self.backup)["2016/09/IMG_1.jpg"]
        self.add("2021/trip/IMG_1.xmp", b"<x:xmpmeta rating='5' edited='yes'/>")

        run = self.backup_ok("--verbose")

        self.assertIn("sidecars: 1 copied, 0 unchanged", run.stdout)
        self.assertIn(": 0 copied (0 B), 2 unchanged", run.stdout)
        self.assertEqual(tree(self.backup)[b"2016/09/IMG_1.xmp"],
                         b"<x:xmpmeta rating='5' edited='yes'/>")
        self.assertEqual(self.versions(), {"2016/09/IMG_1.xmp": b"<x:xmpmeta rating='3'/>"})
        # The photo, whose listed modification moved with its sidecar, is not written again.
        self.assertEqual(stamps(self.backup)["2016/09/IMG_1.jpg"], photo_before)

    def test_a_permission_change_writes_no_copy(self):
        self.backup_ok("--create")
        self.backup_ok()
        before = stamps(self.backup)
        subprocess.run(["chmod", "-R", "go-w", self.library], check=True)

        run = self.backup_ok()

        self.assertIn(": 0 copied (0 B), 2 unchanged, 0 failed; sidecars: 0 copied, 1 unchanged;"
                      " other files: 0 copied, 1 unchanged", run.stdout)
        after = stamps(self.backup)
        # Nothing but the state's own record of the new change times is written.
        state = {".kel-photos-backup/state.sqlite", ".kel-photos-backup"}
        self.assertEqual({path: stamp for path, stamp in after.items() if path not in state},
                         {path: stamp for path, stamp in before.items() if path not in state})
        self.assertEqual(self.versions(), {})
        # And the next run finds nothing to read again.
        self.assertIn(": 0 copied (0 B), 2 unchanged", self.backup_ok().stdout)

    def test_a_file_that_kel_photos_cannot_read_is_a_failure(self):
        wrapper = self.kel_photos_saying("Cannot read file 2021/trip/IMG_2.jpg: Permission denied")

        run = self.run_backup("--create", self.backup, kel=wrapper)

        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("Cannot read file 2021/trip/IMG_2.jpg: Permission denied", run.stderr)
        self.assertIn(": 2 copied (", run.stdout)
        self.assertIn("1 failed", run.stdout)


class ManyChangesTest(BackupCase):
    def test_many_changes_at_once_are_reported_even_when_quiet(self):
        # 25 photos; changing more than 20 of them (and more than 5%) is the warning sign.
        for n in range(25):
            self.add(f"album/IMG_{n:02}.jpg", sample("Apple.jpg") + b"%02d" % n)
        self.backup_ok("--create")
        cases = [("20 files changed", 20, 0), ("21 files changed", 21, 11)]
        for what, changed, status in cases:
            with self.subTest(what):
                for n in range(changed):
                    self.add(f"album/IMG_{n:02}.jpg", sample("Apple.jpg") + b"%s %02d" % (
                        what.encode(), n))

                run = self.run_backup("--quiet", self.backup)

                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(run.stdout, "")
                if status:
                    self.assertIn(f"{changed} of the 25 files with a copy in {self.backup} "
                                  "changed in the library since the last run", run.stderr)
                else:
                    self.assertEqual(run.stderr, "")
        # Every previous copy is kept: 20 from the first round, 21 from the second.
        kept = os.path.join(self.backup, ".kel-photos-backup", "versions")
        self.assertEqual(sum(len(files) for _, _, files in os.walk(kept)), 41)


class MovedAndDamagedTest(BackupCase):
    def setUp(self):
        super().setUp()
        self.add("2021/trip/IMG_1.jpg", sample("Apple.jpg"))
        self.add("2021/trip/IMG_1.jpg.xmp", b"<x:xmpmeta rating='3'/>")
        self.add("notes.txt", b"notes")

    def test_an_album_moved_keeps_its_sidecars_beside_their_photos(self):
        self.backup_ok("--create")
        before = tree(self.backup)
        os.rename(os.path.join(self.library, "2021/trip"), os.path.join(self.library, "italy"))

        run = self.backup_ok()

        self.assertIn("sidecars: 0 copied, 1 unchanged", run.stdout)
        self.assertEqual(tree(self.backup), before)
        target = os.path.join(self.tmp, "restored")
        self.assertEqual(self.run_backup("--restore", target, self.backup).returncode, 0)
        self.assertEqual(tree(target), tree(self.library))

    def test_other_files_moved_take_over_their_copies(self):
        self.add("docs/manual.pdf", b"%PDF-1.4 a manual")
        self.backup_ok("--create")
        os.rename(os.path.join(self.library, "docs"), os.path.join(self.library, "papers"))
        os.rename(os.path.join(self.library, "notes.txt"), os.path.join(self.library, "todo.txt"))

        run = self.backup_ok()

        self.assertIn("other files: 0 copied, 2 unchanged", run.stdout)
        files = {path for path in tree(self.backup) if path.startswith(b"other-files/")}
        self.assertEqual(files, {b"other-files/papers/manual.pdf", b"other-files/todo.txt"})
        target = os.path.join(self.tmp, "restored")
        self.assertEqual(self.run_backup("--restore", target, self.backup).returncode, 0)
        self.assertEqual(tree(target), tree(self.library))

    def test_verify_copies_a_damaged_sidecar_again(self):
        self.backup_ok("--create")
        for path in ("2016/09/IMG_1.jpg.xmp", "other-files/notes.txt"):
            with open(os.path.join(self.backup, path), "r+b") as file:
                file.write(b"X")
            # The same size and time, so that only --verify can tell.
            library = os.path.join(self.library, "2021/trip/IMG_1.jpg.xmp"
                                   if path.endswith(".xmp") else "notes.txt")
            st = os.stat(library)
            os.utime(os.path.join(self.backup, path), ns=(st.st_atime_ns, st.st_mtime_ns))

        run = self.run_backup("--verify", self.backup)

        self.assertEqual(run.returncode, 8, run.stderr)
        self.assertIn("verified 3 copies", run.stdout)
        self.assertIn("2 damaged, 2 repaired", run.stdout)
        self.assertEqual(tree(self.backup)[b"2016/09/IMG_1.jpg.xmp"], b"<x:xmpmeta rating='3'/>")
        self.assertEqual(tree(self.backup)[b"other-files/notes.txt"], b"notes")


class BatchEditedSidecarsTest(BackupCase):
    def test_sidecars_edited_in_a_batch_are_no_warning_and_keep_their_versions(self):
        for n in range(25):
            self.add(f"album/IMG_{n:02}.jpg", sample("Apple.jpg") + b"%02d" % n)
            self.add(f"album/IMG_{n:02}.xmp", b"<x:xmpmeta rating='1'/>")
        self.backup_ok("--create")
        for n in range(25):
            self.add(f"album/IMG_{n:02}.xmp", b"<x:xmpmeta rating='4'/>")

        run = self.run_backup("--quiet", self.backup)

        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(len(self.versions()), 25)
