"""Attacks on the backup folder and its state, and limits of the machine: none may put a file
in the library, hang a run, or make a run lie about the backup."""

import os
import resource
import sqlite3
import subprocess
import sys
import time

from .support import COMMAND, sample, tree
from .test_schedule import ScheduledCase

STATE = os.path.join(".kel-photos-backup", "state.sqlite")


class AttackCase(ScheduledCase):
    def setUp(self):
        super().setUp()
        self.add("trip/ship.jpg", sample("ship.jpg"))
        self.add("trip/IMG_1.jpg", sample("Apple.jpg"))
        self.add("family/Canon.jpg", sample("Canon1DmkIII.jpg"))

    def wrapper(self, name, export_script):
        """A kel-photos that runs export_script (sh, with $slot the staging folder it was given,
        resolved) before each real export."""
        path = os.path.join(self.tmp, name)
        with open(path, "w") as file:
            file.write(f"""#!/bin/sh
if [ "$1" = export ]; then
  slot=$(readlink -f "$3")
  {export_script}
fi
exec '{self.kel}' "$@"
""")
        os.chmod(path, 0o755)
        return path

    def sql(self, statement, *parameters):
        db = sqlite3.connect(os.path.join(self.backup, STATE))
        try:
            with db:
                db.execute(statement, parameters)
        finally:
            db.close()


class StagingRaceTest(AttackCase):
    def test_a_staging_folder_swapped_for_a_link_into_the_library(self):
        library_before = tree(self.library, skip_hidden=False)
        cases = [
            ("the slot", 'mv "$slot" "$slot.away" && ln -s "{library}" "$slot"'),
            ("the staging folder", 'staging=$(dirname "$slot"); mv "$staging" "$staging.away" && '
             'ln -s "{library}" "$staging"'),
            ("the state folder", 'state=$(dirname "$(dirname "$slot")"); [ -L "$state" ] || '
             '{{ mv "$state" "$state.away" && ln -s "{library}" "$state"; }}'),
        ]
        for name, script in cases:
            with self.subTest(swapped=name):
                kel = self.wrapper("racing-kel-photos", script.format(library=self.library))
                run = self.run_with("--create", self.backup, env={"KEL_PHOTOS": kel})
                # Whatever the run made of it, the library holds what it held.
                self.assertEqual(tree(self.library, skip_hidden=False), library_before,
                                 run.stderr)
                listing = subprocess.run([self.kel, "list"], env=self.environment(),
                                         capture_output=True, text=True, check=True)
                self.assertEqual(len(listing.stdout.splitlines()), 3)
                for leftover in os.listdir(self.tmp):
                    if leftover.startswith("backup"):
                        subprocess.run(["rm", "-rf", os.path.join(self.tmp, leftover)],
                                       check=True)

    def test_the_copies_land_in_the_backup_all_the_same(self):
        kel = self.wrapper("racing-kel-photos",
                           f'mv "$slot" "$slot.away" && ln -s "{self.library}" "$slot"')
        run = self.run_with("--create", self.backup, env={"KEL_PHOTOS": kel})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(": 3 copied (", run.stdout)
        self.assertEqual(tree(self.backup)[b"2019/05/ship.jpg"], sample("ship.jpg"))


class ReachableBackupTest(AttackCase):
    def test_a_link_inside_the_library_to_the_backup_or_above_it(self):
        os.makedirs(os.path.join(self.tmp, "disk", "photos"))
        self.backup = os.path.join(self.tmp, "disk", "photos")
        cases = [("trip/to-backup", self.backup), ("family/disk", os.path.join(self.tmp, "disk")),
                 ("deep/er/link", self.backup)]
        for where, target in cases:
            with self.subTest(link=where):
                link = os.path.join(self.library, where)
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(target, link)
                run = self.run_with(self.backup)
                self.assertEqual(run.returncode, 5, run.stderr)
                self.assertEqual(run.stderr, f"kel-photos-backup: the backup folder "
                                 f"{self.backup} can be reached from inside the photo library, "
                                 f"through {link} (a link or a mount); remove that or choose "
                                 "another backup folder\n")
                self.assertEqual(os.listdir(self.backup), [])
                os.unlink(link)
        # A link to elsewhere, and one in a hidden folder the walk skips, are fine.
        os.symlink(self.tmp + "/home", os.path.join(self.library, "elsewhere"))
        os.makedirs(os.path.join(self.library, ".cache"))
        os.symlink(self.backup, os.path.join(self.library, ".cache", "backup"))
        run = self.run_with(self.backup)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(": 3 copied (", run.stdout)

    def test_a_bind_mount_of_the_backup_inside_the_library(self):
        if subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"],
                          capture_output=True).returncode != 0:
            self.skipTest("no user and mount namespaces here to bind mount in")
        os.makedirs(self.backup)
        mount_point = os.path.join(self.library, "family", "mounted")
        os.makedirs(mount_point)
        script = 'mount --bind "$1" "$2" && exec "$3" "$4"'
        run = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script,
                              "sh", self.backup, mount_point, COMMAND, self.backup],
                             env=self.environment(), capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertIn(f"through {mount_point} (a link or a mount)", run.stderr)
        self.assertEqual(os.listdir(self.backup), [])


class SpecialFilesTest(AttackCase):
    def test_a_copy_replaced_by_a_fifo_hangs_no_verify(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        copy = os.path.join(self.backup, "2019/05/ship.jpg")
        st = os.stat(copy)
        os.unlink(copy)
        os.mkfifo(copy)
        os.utime(copy, ns=(st.st_atime_ns, st.st_mtime_ns))
        # Its library file is gone: nothing copies it again before --verify reads it.
        os.unlink(os.path.join(self.library, "trip", "ship.jpg"))

        run = self.run_with("--verify", self.backup, timeout=120)

        self.assertEqual(run.returncode, 8, run.stderr)
        self.assertIn(f"cannot verify {copy}: not a regular file", run.stderr)

    def test_a_fifo_in_the_place_of_a_moved_photos_copy_hangs_no_run(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        copy = os.path.join(self.backup, "2019/05/ship.jpg")
        os.unlink(copy)
        os.mkfifo(copy)
        os.rename(os.path.join(self.library, "trip", "ship.jpg"),
                  os.path.join(self.library, "family", "ship.jpg"))

        run = self.run_with(self.backup, timeout=120)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(": 1 copied (", run.stdout)
        with open(os.path.join(self.backup, "2019/05/ship (2).jpg"), "rb") as file:
            self.assertEqual(file.read(), sample("ship.jpg"))


class StateTrustTest(AttackCase):
    def test_the_no_change_shortcut_checks_the_state_it_stands_for(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        self.assertIn(": 0 copied (0 B), 3 unchanged", self.run_with(self.backup).stdout)
        cases = [
            ("every row and copy", "DELETE FROM copies", ["2019/05/ship.jpg", "2016/09/IMG_1.jpg",
                                                          "2007/02/Canon.jpg"]),
            ("one row and its copy", "DELETE FROM copies WHERE filename = 'ship.jpg'",
             ["2019/05/ship.jpg"]),
        ]
        for name, statement, copies in cases:
            with self.subTest(deleted=name):
                self.sql(statement)
                for path in copies:
                    os.unlink(os.path.join(self.backup, path))

                run = self.run_with(self.backup)

                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(f": {len(copies)} copied (", run.stdout)
                for path in copies:
                    self.assertTrue(os.path.isfile(os.path.join(self.backup, path)), path)

    def test_a_state_locked_by_another_process_is_waited_for_not_set_aside(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        holder = subprocess.Popen(
            [sys.executable, "-c", "import sqlite3, sys, time\n"
             "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "db.execute('BEGIN EXCLUSIVE'); print('locked', flush=True); time.sleep(60)",
             os.path.join(self.backup, STATE)], stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "locked\n")

        started = time.monotonic()
        run = self.run_with(self.backup)

        self.assertEqual(run.returncode, 6, run.stderr)
        self.assertGreaterEqual(time.monotonic() - started, 5)
        self.assertIn(" is locked by another process", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.backup, STATE + ".damaged")))
        holder.kill()
        run = self.run_with(self.backup)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(": 0 copied (0 B), 3 unchanged", run.stdout)

    def test_a_wrong_checksum_record_heals(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        self.sql("UPDATE copies SET checksum = zeroblob(32) WHERE filename = 'ship.jpg'")
        before = os.stat(os.path.join(self.backup, "2019/05/ship.jpg"))

        run = self.run_with("--verify", self.backup)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("verified 3 copies (", run.stdout)
        self.assertIn(": 0 damaged, 0 repaired, 1 checksum records mended\n", run.stdout)
        self.assertIn("2019/05/ship.jpg: the checksum recorded for the copy was wrong",
                      run.stderr)
        after = os.stat(os.path.join(self.backup, "2019/05/ship.jpg"))
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        again = self.run_with("--verify", self.backup)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(": 0 damaged, 0 repaired\n", again.stdout)

    def test_text_that_is_not_utf8_is_damage(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        self.sql("UPDATE copies SET created = CAST(x'32303139ff' AS TEXT) "
                 "WHERE filename = 'ship.jpg'")
        # A run that finds nothing to do reads none of that text.
        run = self.run_with(self.backup)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.add("trip/new.jpg", sample("Apple.jpg") + b"new")
        for options, copied in (([], 1), (["--verify"], 0)):
            with self.subTest(options=options):
                run = self.run_with(*options, self.backup)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("text that is not UTF-8", run.stderr)
                self.assertIn(f": {copied} copied (", run.stdout)
                self.assertTrue(os.path.exists(os.path.join(self.backup, STATE + ".damaged")))
                self.sql("UPDATE copies SET created = CAST(x'32303139ff' AS TEXT)")


class LimitsTest(AttackCase):
    def test_a_stall_bound_below_a_second_is_refused(self):
        for value in ("0", "0.001", "0.5", "-1", "soon"):
            with self.subTest(value=value):
                run = self.run_with("--create", self.backup,
                                    env={"KEL_PHOTOS_BACKUP_STALL_SECONDS": value})
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stderr, f"kel-photos-backup: KEL_PHOTOS_BACKUP_STALL_SECONDS="
                                 f"'{value}': not a number of seconds of at least 1\n")

    def test_a_lock_holders_command_line_is_printed_escaped(self):
        os.makedirs(self.backup)
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX); print('locked', flush=True); time.sleep(60)",
             self.backup, "\x1b[2J\x1b[31mred\nfake: line"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "locked\n")

        run = self.run_with("--quiet", self.backup,
                            env={"KEL_PHOTOS_BACKUP_OLD_LOCK_SECONDS": "0"})

        self.assertEqual(run.returncode, 7, run.stderr)
        self.assertIn("\\x1b[2J\\x1b[31mred\\nfake: line", run.stderr)
        self.assertNotIn("\x1b", run.stderr)
        self.assertEqual(run.stderr.count("\n"), 1)

    def test_too_few_processes_gives_one_line_and_a_status(self):
        if os.getuid() == 0:
            user = {"user": 65534, "group": 65534, "extra_groups": []}
            os.chmod(self.tmp, 0o777)
            for parent, folders, files in os.walk(self.tmp):
                for name in folders + files:
                    os.chmod(os.path.join(parent, name), 0o777, follow_symlinks=False)
        else:
            user = {}
        # The address sanitizer's leak check at exit needs a thread of its own, which the limit
        # refuses: in that build kel-photos would fail at exit for that alone.
        sanitizer = {"ASAN_OPTIONS": ":".join(
            filter(None, (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0")))}
        for limit in (1, 2, 3, 4):
            with self.subTest(limit=limit):
                run = self.run_with(
                    "--create", self.backup, **user, env=sanitizer,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit)))
                self.assertNotIn("Traceback", run.stderr)
                if run.returncode != 0:
                    self.assertEqual(run.returncode, 1, run.stderr)
                    lines = [line for line in run.stderr.splitlines()
                             if line.startswith("kel-photos-backup: ")]
                    self.assertEqual(len(lines), 1, run.stderr)
                    self.assertRegex(lines[0], r"cannot (start|go on).*ulimit -u")
