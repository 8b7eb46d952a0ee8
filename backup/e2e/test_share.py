"""A backup folder on an sshfs share (to a NAS, as a rule): runs, verifies and restores there.
The share is this machine's own folder, served by a private sshd on a free port of 127.0.0.1."""

import os
import shutil
import socket
import subprocess
import time

from .support import sample, tree
from .test_schedule import ScheduledCase

SSHD = shutil.which("sshd") or ("/usr/sbin/sshd" if os.path.exists("/usr/sbin/sshd") else None)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SshfsTest(ScheduledCase):
    def setUp(self):
        super().setUp()
        missing = [name for name, found in (("sshd", SSHD), ("sshfs", shutil.which("sshfs")),
                                            ("ssh-keygen", shutil.which("ssh-keygen")),
                                            ("fusermount", shutil.which("fusermount3")
                                             or shutil.which("fusermount")))
                   if not found]
        if missing or not os.path.exists("/dev/fuse"):
            self.skipTest(f"an sshfs share cannot be made here: no {', '.join(missing) or '/dev/fuse'}")
        ssh = os.path.join(self.tmp, "ssh")
        os.makedirs(ssh)
        for key in ("host", "user"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(ssh, key)], check=True)
        port = free_port()
        with open(os.path.join(ssh, "sshd_config"), "w") as file:
            file.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {ssh}/host\n"
                       f"AuthorizedKeysFile {ssh}/user.pub\nStrictModes no\n"
                       "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                       "PermitRootLogin prohibit-password\nUsePAM no\n"
                       f"PidFile {ssh}/sshd.pid\nSubsystem sftp internal-sftp\n")
        os.makedirs("/run/sshd", exist_ok=True)  # its privilege separation folder
        daemon = subprocess.Popen([SSHD, "-D", "-e", "-f", os.path.join(ssh, "sshd_config")],
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(daemon.wait)
        self.addCleanup(daemon.terminate)
        self.share = os.path.join(self.tmp, "nas")
        self.mount_point = os.path.join(self.tmp, "mnt")
        os.makedirs(self.share)
        os.makedirs(self.mount_point)
        user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True,
                                                         text=True).stdout.strip()
        mount = None
        for _ in range(50):  # sshd takes a moment to listen
            mount = subprocess.run(
                ["sshfs", "-p", str(port), "-o", f"IdentityFile={ssh}/user,BatchMode=yes,"
                 "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR",
                 f"{user}@127.0.0.1:{self.share}", self.mount_point],
                capture_output=True, text=True, timeout=60)
            if mount.returncode == 0 or daemon.poll() is not None:
                break
            time.sleep(0.2)
        if mount.returncode != 0:
            self.skipTest(f"sshfs could not mount a share of this machine: {mount.stderr.strip()}")
        unmount = shutil.which("fusermount3") or shutil.which("fusermount")
        self.addCleanup(subprocess.run, [unmount, "-u", "-z", self.mount_point])
        self.backup = os.path.join(self.mount_point, "photos")
        self.add("trip/ship.jpg", sample("ship.jpg"))
        self.add("trip/IMG_1.jpg", sample("Apple.jpg"))
        self.add("trip/IMG_1.xmp", b"<x:xmpmeta rating='4'/>")
        self.add("notes.txt", b"notes")

    def test_backup_verify_and_restore_on_sshfs(self):
        first = self.run_with("--create", self.backup)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertIn(": 2 copied (", first.stdout)
        self.assertEqual(first.stderr, "")

        again = self.run_with("--verify", self.backup)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(": 0 copied (0 B), 2 unchanged, 0 failed", again.stdout)
        self.assertIn(": 0 damaged, 0 repaired", again.stdout)
        self.add("trip/new.jpg", sample("Canon1DmkIII.jpg"))
        third = self.run_with(self.backup)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertIn(": 1 copied (", third.stdout)
        # What reached the NAS is the state the next run reads, and a restore needs.
        self.assertFalse(any(name.endswith(".damaged") for name in
                             os.listdir(os.path.join(self.share, "photos", ".kel-photos-backup"))))
        target = os.path.join(self.tmp, "restored")
        restored = self.run_with("--restore", target, self.backup)
        self.assertEqual(restored.returncode, 0, restored.stderr)
        self.assertEqual(tree(target), tree(self.library))


class LocklessShareTest(ScheduledCase):
    """A share whose file system refuses POSIX record locks (ENOLCK) while flock works, as the
    client of many a NAS sees it: SQLite's own locks fail there with "database is locked"."""

    def setUp(self):
        super().setUp()
        python = "/usr/bin/python3"
        found = subprocess.run([python, "-c", "import fusepy"], capture_output=True)
        if found.returncode != 0 or not os.path.exists("/dev/fuse"):
            self.skipTest("no fusepy for /usr/bin/python3, or no /dev/fuse: no share to make")
        self.share = os.path.join(self.tmp, "nas")
        self.mount_point = os.path.join(self.tmp, "mnt")
        os.makedirs(self.share)
        os.makedirs(self.mount_point)
        daemon = subprocess.Popen([python, os.path.join(os.path.dirname(__file__),
                                                        "lockless_fuse.py"),
                                   self.share, self.mount_point], stderr=subprocess.DEVNULL)
        unmount = shutil.which("fusermount3") or shutil.which("fusermount")
        self.addCleanup(daemon.wait)
        self.addCleanup(daemon.kill)
        self.addCleanup(subprocess.run, [unmount, "-u", "-z", self.mount_point])
        deadline = time.monotonic() + 30
        while not os.path.ismount(self.mount_point):
            if daemon.poll() is not None or time.monotonic() > deadline:
                self.skipTest("the lockless FUSE view could not be mounted")
            time.sleep(0.05)
        self.backup = os.path.join(self.mount_point, "photos")
        self.add("trip/ship.jpg", sample("ship.jpg"))
        self.add("trip/IMG_1.jpg", sample("Apple.jpg"))

    def test_the_state_works_without_record_locks(self):
        for options, summary in ((["--create"], ": 2 copied ("),
                                 (["--verify"], ": 0 copied (0 B), 2 unchanged, 0 failed")):
            with self.subTest(options=options):
                run = self.run_with(*options, self.backup)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(summary, run.stdout)
                self.assertEqual(run.stderr, "")
        self.assertEqual(sorted(os.listdir(os.path.join(self.share, "photos",
                                                        ".kel-photos-backup"))),
                         ["manifest.jsonl", "state.sqlite"])
        # Restored from the state itself, read without its locks, not from the manifest.
        target = os.path.join(self.tmp, "restored")
        run = self.run_with("--restore", target, self.backup)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("manifest", run.stderr)
        self.assertEqual(run.stderr, "")
        for name in ("trip/ship.jpg", "trip/IMG_1.jpg"):
            with open(os.path.join(target, name), "rb") as copy, \
                    open(os.path.join(self.library, name), "rb") as original:
                self.assertEqual(copy.read(), original.read(), name)
