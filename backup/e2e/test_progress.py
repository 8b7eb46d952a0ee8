"""Progress is one line on standard error, rewritten in place, shown on a terminal (or when
asked for) and never in a pipe unless asked for; it is cleared before the run ends, so the
terminal is left with what the run said and nothing half-drawn."""

import os
import pty
import shutil
import subprocess

from .support import COMMAND, BackupCase, sample

CLEAR = "\r\033[K"


class ProgressTest(BackupCase):
    def setUp(self):
        super().setUp()
        self.add("2021/IMG_1.jpg", sample("Apple.jpg"))
        self.add("2021/ship.jpg", sample("ship.jpg"))
        self.add("2021/IMG_1.xmp", b"<x:xmpmeta/>")

    def run_on(self, terminal, *arguments):
        """The run's standard error, from a pseudo-terminal or a pipe; its standard output is a
        pipe either way."""
        if not terminal:
            run = subprocess.run([COMMAND, *arguments], env=self.environment(), cwd=self.tmp,
                                 capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            return run.stderr.decode()
        try:
            primary, secondary = pty.openpty()
        except OSError as error:  # a container without /dev/pts
            self.skipTest(f"no pseudo-terminal to be had: {error}")
        try:
            process = subprocess.Popen([COMMAND, *arguments], env=self.environment(),
                                       cwd=self.tmp, stdout=subprocess.PIPE, stderr=secondary,
                                       stdin=subprocess.DEVNULL)
        finally:
            os.close(secondary)
        written = b""
        try:
            while True:
                try:
                    data = os.read(primary, 65536)
                except OSError:  # EIO: the last holder of the terminal's other end is gone
                    break
                if not data:
                    break
                written += data
        finally:
            os.close(primary)
            process.stdout.read()
            process.stdout.close()
        self.assertEqual(process.wait(timeout=60), 0, written)
        return written.decode()

    def test_shown_on_a_terminal_or_when_asked_and_cleared_at_the_end(self):
        restored = os.path.join(self.tmp, "restored")
        cases = [
            # (what runs, on a terminal, option, progress shown)
            ("backup", True, None, True),
            ("backup", False, None, False),
            ("backup", False, "--progress", True),
            ("backup", True, "--no-progress", False),
            ("restore", True, None, True),
            ("restore", False, None, False),
        ]
        for n, (what, terminal, option, shown) in enumerate(cases):
            with self.subTest(what=what, terminal=terminal, option=option):
                options = [option] if option else []
                if what == "backup":
                    # A new file each time, so that there is something to copy.
                    self.add(f"2022/new-{n}.jpg", sample("Apple.jpg") + os.urandom(8))
                    arguments = [*options, "--create", self.backup]
                else:
                    shutil.rmtree(restored, ignore_errors=True)
                    arguments = [*options, "--restore", restored, self.backup]
                said = self.run_on(terminal, *arguments)
                if shown:
                    self.assertRegex(said, r"\r\033\[K\d+/\d+ files, [0-9.]+ k?B of ")
                    self.assertTrue(said.endswith(CLEAR), repr(said))
                else:
                    self.assertNotIn("\r", said)
                    self.assertNotIn(" files, ", said)
