"""Under a timer: an absent disk is no failure until the backup is overdue, a failed run reaches
the person, errors carry the journal's priority, and the summary says what happened."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse

from .support import COMMAND, SOURCE, BackupCase, sample

NOTIFIER = os.path.join(SOURCE, "packaging", "systemd", "kel-photos-backup-failed")
DAY = 86400


class ScheduledCase(BackupCase):
    def run_with(self, *arguments, env=None, command=None, **options):
        options.setdefault("capture_output", True)
        options.setdefault("timeout", 300)
        return subprocess.run([command or COMMAND, *arguments], env=self.environment(env),
                              cwd=self.tmp, text=True, errors="surrogateescape", **options)

    def record_path(self, backup=None):
        name = urllib.parse.quote(backup or self.backup, safe="") + ".json"
        return os.path.join(self.home, ".state", "kel-photos-backup", name)

    def record(self):
        with open(self.record_path()) as file:
            return json.load(file)

    def age_record(self, days):
        """Moves the last complete backup the given number of days into the past."""
        record = self.record()
        record["complete"] -= days * DAY
        with open(self.record_path(), "w") as file:
            json.dump(record, file)


class OverdueTest(ScheduledCase):
    def setUp(self):
        super().setUp()
        self.add("trip/ship.jpg", sample("ship.jpg"))

    def test_a_complete_run_keeps_its_time_outside_the_backup_folder(self):
        before = time.time()
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        record = self.record()
        self.assertEqual(record["folder"], self.backup)
        self.assertGreaterEqual(record["complete"], before)
        self.assertLessEqual(record["complete"], time.time())

    def test_an_absent_disk_under_the_timer(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        moved = self.backup + ".unplugged"
        os.rename(self.backup, moved)
        cases = [
            # (days since the last complete backup, options, status, standard error)
            (1, ["--scheduled", "--quiet"], 0, ""),
            (1, ["--scheduled"], 0, f"kel-photos-backup: the backup folder {self.backup} does not "
             "exist (is the disk mounted? --create makes a new one); no backup this time\n"),
            (12, ["--scheduled", "--quiet"], 12, "kel-photos-backup: the last complete backup to "
             f"{self.backup} was 12 days ago\n"),
            (12, ["--scheduled", "--quiet", "--max-age", "14"], 0, ""),
            (12, ["--scheduled", "--quiet", "--max-age", "0"], 0, ""),
            (8, ["--scheduled", "--quiet", "--max-age", "7.5"], 12, "kel-photos-backup: the last "
             f"complete backup to {self.backup} was 8 days ago\n"),
            # Run by hand, the absent folder is an error, and the age is said as well.
            (12, ["--quiet"], 4, f"kel-photos-backup: the backup folder {self.backup} does not "
             "exist (is the disk mounted? --create makes a new one)\nkel-photos-backup: the last "
             f"complete backup to {self.backup} was 12 days ago\n"),
        ]
        complete = self.record()["complete"]
        for days, options, status, error in cases:
            with self.subTest(days=days, options=options):
                with open(self.record_path(), "w") as file:
                    json.dump({"folder": self.backup, "complete": complete - days * DAY - 60},
                              file)
                run = self.run_with(*options, self.backup)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(run.stderr, error)
                self.assertEqual(run.stdout, "")
        # The disk is back: the run is complete, and the age starts again.
        os.rename(moved, self.backup)
        self.assertEqual(self.run_with("--scheduled", "--quiet", self.backup).returncode, 0)
        self.assertGreater(self.record()["complete"], complete)

    def test_a_disk_never_plugged_in_becomes_overdue_too(self):
        run = self.run_with("--scheduled", "--quiet", self.backup)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        first = self.record()["first_try"]
        with open(self.record_path(), "w") as file:
            json.dump({"folder": self.backup, "first_try": first - 9 * DAY}, file)

        run = self.run_with("--scheduled", "--quiet", self.backup)

        self.assertEqual(run.returncode, 12)
        self.assertEqual(run.stderr, f"kel-photos-backup: there has been no complete backup to "
                         f"{self.backup} in the 9 days since the first try\n")

    def test_a_run_that_fails_says_how_old_the_backup_is(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        self.age_record(10)
        os.chmod(os.path.join(self.library, "trip", "ship.jpg"), 0)
        self.add("trip/new.jpg", sample("Apple.jpg"))
        os.chmod(os.path.join(self.library, "trip", "new.jpg"), 0)
        if os.access(os.path.join(self.library, "trip", "new.jpg"), os.R_OK):
            # Root reads every file: a kel-photos that fails every export stands in.
            failing = os.path.join(self.tmp, "failing-kel-photos")
            with open(failing, "w") as file:
                file.write(f"#!/bin/sh\n[ \"$1\" = export ] && exit 1\nexec '{self.kel}' \"$@\"\n")
            os.chmod(failing, 0o755)
            env = {"KEL_PHOTOS": failing}
        else:
            env = None

        run = self.run_with("--scheduled", "--quiet", self.backup, env=env)

        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertTrue(run.stderr.endswith(f"kel-photos-backup: the last complete backup to "
                                            f"{self.backup} was 10 days ago\n"), run.stderr)

    def test_max_age_must_be_a_number_of_days(self):
        for value in ("-1", "week", "nan", "inf"):
            with self.subTest(value=value):
                run = self.run_with("--max-age", value, self.backup)
                self.assertEqual(run.returncode, 2)
                self.assertIn("--max-age", run.stderr)


class JournalTest(ScheduledCase):
    def test_errors_carry_the_journal_priority_only_when_stderr_is_the_journal(self):
        missing = os.path.join(self.tmp, "missing")
        error_path = os.path.join(self.tmp, "stderr")
        other = os.path.join(self.tmp, "other")
        open(other, "w").close()
        for journal, prefix in ((error_path, "<3>"), (other, "")):
            with self.subTest(journal=journal):
                with open(error_path, "w") as error:
                    st = os.stat(journal)
                    run = self.run_with(missing, stderr=error, capture_output=False,
                                        stdout=subprocess.DEVNULL,
                                        env={"JOURNAL_STREAM": f"{st.st_dev}:{st.st_ino}"})
                self.assertEqual(run.returncode, 4)
                with open(error_path) as error:
                    self.assertEqual(error.read(), f"{prefix}kel-photos-backup: the backup folder "
                                     f"{missing} does not exist (is the disk mounted? --create "
                                     "makes a new one)\n")

    def test_lines_of_kel_photos_carry_a_priority_too(self):
        self.add("trip/IMG_1.jpg", sample("Apple.jpg"))
        wrapper = self.kel_photos_saying(
            "Cannot read folder 2024/trip: Permission denied",
            on_export="Export failed for trip/IMG_1/0: No space left on device")
        error_path = os.path.join(self.tmp, "stderr")
        with open(error_path, "w") as error:
            st = os.stat(error_path)
            run = self.run_with("--create", self.backup, stderr=error, capture_output=False,
                                stdout=subprocess.DEVNULL,
                                env={"KEL_PHOTOS": wrapper,
                                     "JOURNAL_STREAM": f"{st.st_dev}:{st.st_ino}"})
        self.assertEqual(run.returncode, 1)
        with open(error_path) as error:
            lines = error.read().splitlines()
        self.assertIn("<4>Cannot read folder 2024/trip: Permission denied", lines)
        self.assertIn("<3>Export failed for trip/IMG_1/0: No space left on device", lines)
        self.assertTrue(all(line.startswith(("<3>", "<4>", "<5>")) for line in lines), lines)


class FailureNotifierTest(ScheduledCase):
    """The program that kel-photos-backup-failed@.service starts."""

    def fake(self, folder, name, status):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as file:
            file.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >>"{self.tmp}/{name}.args"\n'
                       + ("echo 'kel-photos-backup: the last complete backup to /media/disk was "
                          "12 days ago'\n" if name == "journalctl" else "")
                       + f"exit {status}\n")
        os.chmod(path, 0o755)

    def notify(self, bin_folder):
        return subprocess.run([NOTIFIER, "kel-photos-backup.service"], capture_output=True,
                              text=True, timeout=60,
                              env={"PATH": f"{bin_folder}:/usr/bin:/bin"})

    def test_a_desktop_notification_where_one_can_be_sent(self):
        bin_folder = os.path.join(self.tmp, "bin")
        self.fake(bin_folder, "journalctl", 0)
        self.fake(bin_folder, "notify-send", 0)

        run = self.notify(bin_folder)

        self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)
        with open(os.path.join(self.tmp, "notify-send.args")) as file:
            arguments = file.read()
        self.assertIn("Photo backup failed\nThe photo backup kel-photos-backup.service failed: "
                      "kel-photos-backup: the last complete backup to /media/disk was 12 days "
                      "ago. See: journalctl --user -u kel-photos-backup.service\n", arguments)
        with open(os.path.join(self.tmp, "journalctl.args")) as file:
            self.assertIn("--unit=kel-photos-backup.service\n--priority=err\n", file.read())

    def test_the_journal_otherwise(self):
        bin_folder = os.path.join(self.tmp, "bin")
        self.fake(bin_folder, "journalctl", 0)
        self.fake(bin_folder, "notify-send", 1)  # no session bus to send it on

        run = self.notify(bin_folder)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "<3>The photo backup kel-photos-backup.service failed: "
                         "kel-photos-backup: the last complete backup to /media/disk was 12 days "
                         "ago. See: journalctl --user -u kel-photos-backup.service\n")


class FindsKelPhotosTest(ScheduledCase):
    def test_the_kel_photos_beside_the_command_before_path(self):
        self.add("ship.jpg", sample("ship.jpg"))
        installed = os.path.join(self.tmp, "prefix", "bin")
        os.makedirs(installed)
        shutil.copy(COMMAND, installed)
        shutil.copytree(os.path.join(SOURCE, "backup", "kel_photos_backup"),
                        os.path.join(installed, "kel_photos_backup"))
        command = os.path.join(installed, "kel-photos-backup")
        # A short PATH, as a cron job's, that holds no kel-photos (whatever the system has
        # installed): only the Python the command starts with.
        short_path = os.path.join(self.tmp, "short-path")
        os.makedirs(short_path)
        os.symlink(sys.executable, os.path.join(short_path, "python3"))
        env = {"KEL_PHOTOS": None, "PATH": short_path}

        run = self.run_with("--create", self.backup, command=command, env=env)
        self.assertEqual(run.returncode, 2)
        self.assertIn("cannot find kel-photos on PATH", run.stderr)

        os.symlink(self.kel, os.path.join(installed, "kel-photos"))
        run = self.run_with("--create", self.backup, command=command, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(": 1 copied (", run.stdout)


class SummaryTest(ScheduledCase):
    def test_a_run_ended_by_a_signal_says_interrupted(self):
        for i in range(3):
            self.add(f"trip/IMG_{i}.jpg", sample("Apple.jpg") + bytes([i]))
        slow = os.path.join(self.tmp, "slow-kel-photos")
        started = os.path.join(self.tmp, "export-started")
        with open(slow, "w") as file:
            file.write(f"#!/bin/sh\nif [ \"$1\" = export ]; then touch '{started}'; sleep 30; fi\n"
                       f"exec '{self.kel}' \"$@\"\n")
        os.chmod(slow, 0o755)
        process = subprocess.Popen([COMMAND, "--create", self.backup], cwd=self.tmp, text=True,
                                   env=self.environment({"KEL_PHOTOS": slow}),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.05)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=60)

        self.assertEqual(process.returncode, 128 + signal.SIGTERM, err)
        self.assertRegex(out, r"^kel-photos-backup: .* -> .*: 0 copied \(0 B\), 0 unchanged, "
                         r"0 failed; interrupted\n$")
        self.assertNotIn("Traceback", err)
        # Not a complete backup.
        self.assertFalse(os.path.exists(self.record_path()))

    def test_moved_photos_are_counted_as_taken_over(self):
        self.add("trip/ship.jpg", sample("ship.jpg"))
        self.add("trip/IMG_1.jpg", sample("Apple.jpg"))
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        os.rename(os.path.join(self.library, "trip"), os.path.join(self.library, "sorted"))

        run = self.run_with(self.backup)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(": 0 copied (0 B), 0 unchanged, 0 failed, 2 taken over after a move\n",
                      run.stdout)
