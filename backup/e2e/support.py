"""Runs kel-photos-backup from the source tree against the real kel-photos binary (KEL_BINARY)
on a library built in a temporary folder."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("KEL_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
COMMAND = os.path.join(SOURCE, "backup", "kel-photos-backup")
SAMPLES = os.path.join(SOURCE, "tests", "samples")


def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as file:
        return file.read()


def tree(folder, skip_hidden=True):
    """Every regular file below folder, as relative path (bytes) -> contents, leaving out hidden
    folders and files when asked."""
    files = {}
    root = os.fsencode(folder)
    for parent, folders, names in os.walk(root):
        if skip_hidden:
            folders[:] = [name for name in folders if not name.startswith(b".")]
        for name in names:
            if skip_hidden and name.startswith(b"."):
                continue
            path = os.path.join(parent, name)
            with open(path, "rb") as file:
                files[os.path.relpath(path, root)] = file.read()
    return files


def stamps(folder):
    """Inode and modification time of everything below folder, the command's own files
    included: a file written or replaced changes them."""
    result = {}
    for parent, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(parent, name)
            st = os.lstat(path)
            result[os.path.relpath(path, folder)] = (st.st_ino, st.st_mtime_ns)
    return result


class BackupCase(unittest.TestCase):
    def setUp(self):
        binary = os.environ.get("KEL_BINARY")
        if not binary:
            self.skipTest("KEL_BINARY names no kel-photos binary (ctest sets it)")
        self.kel = binary
        self.tmp = tempfile.mkdtemp(prefix="kel-backup-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.library = os.path.join(self.tmp, "Pictures")
        self.backup = os.path.join(self.tmp, "backup")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.library)
        os.makedirs(self.home)

    def add(self, path, data):
        full = os.path.join(os.fsencode(self.library), os.fsencode(path))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as file:
            file.write(data)
        return full

    def environment(self, extra=None):
        """The command's environment: this case's library, home and kel-photos, and `extra`
        (a value of None takes a variable out)."""
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "TZ": "UTC",
            "XDG_PICTURES_DIR": self.library,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_STATE_HOME": os.path.join(self.home, ".state"),
            "KEL_PHOTOS": self.kel,
            "PYTHONDONTWRITEBYTECODE": "1",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        environment.update(extra or {})
        return {name: value for name, value in environment.items() if value is not None}

    def kel_photos_saying(self, after_list, on_export=None):
        """A kel-photos that runs the real one and writes the line after_list on standard error
        once its list has ended well; with on_export, each export writes that line instead and
        fails. Its path."""
        export = (f"echo '{on_export}' >&2\nexit 1\n" if on_export
                  else f"exec '{self.kel}' \"$@\"\n")
        path = os.path.join(self.tmp, "kel-photos")
        with open(path, "w") as file:
            file.write(f"""#!/bin/sh
if [ "$1" = list ]; then
  '{self.kel}' "$@" && echo '{after_list}' >&2
  exit $?
fi
{export}""")
        os.chmod(path, 0o755)
        return path

    def run_backup(self, *arguments, kel=None):
        environment = self.environment({"KEL_PHOTOS": kel} if kel else None)
        return subprocess.run([COMMAND, *arguments], env=environment, cwd=self.tmp,
                              capture_output=True, text=True, errors="surrogateescape",
                              timeout=300)

    def backup_ok(self, *arguments):
        run = self.run_backup(*arguments, self.backup)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def versions(self):
        """The kept versions, as path below the versions folder's dated folder -> contents."""
        folder = os.path.join(self.backup, ".kel-photos-backup", "versions")
        kept = {}
        if os.path.isdir(folder):
            for dated in os.listdir(folder):
                for path, data in tree(os.path.join(folder, dated)).items():
                    kept[os.fsdecode(path)] = data
        return kept
