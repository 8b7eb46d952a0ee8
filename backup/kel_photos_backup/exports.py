"""Running kel-photos export, a few at once, each into a staging folder of its own inside the
state folder, and abandoning those that stop making progress."""

import collections
import errno
import os
import selectors
import shutil
import stat
import subprocess
import time

from .progress import Progress
from .safe_fs import NotAFolder, open_folder
from .status import EXIT_INCOMPLETE, EXIT_NO_ACCESS, EXIT_USAGE, Stop

STAGING_DIR = "staging"
# An export whose progress stops for this long is abandoned; KEL_PHOTOS_BACKUP_STALL_SECONDS
# sets another bound.
STALL_SECONDS = 60
# An export that has read its whole file is given this many times as long to flush it.
FLUSH_FACTOR = 10
# Exports at once: each is mostly process start-up, so a few overlap well even on two cores.
EXPORT_JOBS = 4


def start_failure(kel, error):
    """The Stop for a kel-photos that could not be started: not found or not runnable (a usage
    error), or no process to be had (a limit on processes)."""
    if error.errno in (errno.EAGAIN, errno.ENOMEM):
        return Stop(EXIT_INCOMPLETE, f"cannot start {kel}: {error.strerror} (is a limit on "
                    "processes, ulimit -u, too low?)")
    return Stop(EXIT_USAGE, f"cannot run {kel}: {error.strerror}; set KEL_PHOTOS")


class Job:
    """One library file to export: to its copy's path, or to a path reserved for it. A job
    that restores a damaged copy carries the checksum the copy was written with."""

    __slots__ = ("resource", "copy", "line", "path", "expected", "keep", "found")

    def __init__(self, resource, copy, line, path, expected=None, keep=False):
        self.keep = keep  # the library file changed: its copy is kept as a version
        self.resource = resource
        self.copy = copy
        self.line = line
        self.path = path
        self.expected = expected
        self.found = None  # what a damaged copy holds now, by its checksum


class Export:
    """A kel-photos export running into a staging folder of its own."""

    def __init__(self, job, process, slot, slot_fd):
        self.job = job
        self.process = process
        self.slot = slot
        self.slot_fd = slot_fd
        self.errors = []
        self.stderr_fd = process.stderr.fileno()
        self.pipes = {process.stdout.fileno(): process.stdout,
                      process.stderr.fileno(): process.stderr}
        self.last_progress = time.monotonic()
        self.read_all = False  # whether the export reported 100%
        self.io = None

    def moved(self):
        """Whether the process read or wrote anything since last asked: a large file on a slow
        share may take long between two progress lines, and is not stalled."""
        try:
            with open(f"/proc/{self.process.pid}/io", "rb") as file:
                counts = [line for line in file.read().split(b"\n")
                          if line.startswith((b"rchar:", b"wchar:"))]
        except OSError:
            return False
        moved = self.io is not None and counts != self.io
        self.io = counts
        return moved

    def close_pipes(self):
        for pipe in self.pipes.values():
            pipe.close()
        self.pipes.clear()


class Exports:
    """The part of a run that exports library files into the staging folder."""

    def reset_staging(self):
        """An empty staging folder, removing whatever a killed run left in it."""
        if self.staging_fd is not None:
            return
        try:
            shutil.rmtree(STAGING_DIR, dir_fd=self.state_fd)
        except FileNotFoundError:
            pass
        except NotADirectoryError:
            os.unlink(STAGING_DIR, dir_fd=self.state_fd)
        self.staging_fd = open_folder(self.state_fd, STAGING_DIR, create=True)

    def remove_staging(self):
        for _, slot_fd in self.free_slots:
            os.close(slot_fd)
        self.free_slots.clear()
        if self.staging_fd is not None:
            os.close(self.staging_fd)
            self.staging_fd = None
        try:
            shutil.rmtree(STAGING_DIR, dir_fd=self.state_fd)
        except OSError:
            pass

    def export_all(self, jobs):
        """Runs the jobs' exports, a few at once, placing each copy as its export ends."""
        if not jobs:
            return
        self.reset_staging()
        total_bytes = sum(job.resource.size or 0 for job in jobs)
        self.progress = Progress(self.progress_enabled, len(jobs), total_bytes)
        self.done_files = self.done_bytes = 0
        waiting = collections.deque(jobs)
        running = set()
        selector = selectors.DefaultSelector()
        try:
            while waiting or running:
                while waiting and len(running) < EXPORT_JOBS:
                    job = waiting.popleft()
                    where = job.path if job.copy else job.path.rpartition("/")[0] + "/"
                    self.progress.update(self.done_files, self.done_bytes,
                                         f"{job.resource.id} -> {where}")
                    export = self.start_export(job)
                    running.add(export)
                    for fd in export.pipes:
                        selector.register(fd, selectors.EVENT_READ, export)
                for key, _ in selector.select(timeout=min(1.0, self.stall_seconds / 2 or 0.1)):
                    export = key.data
                    data = os.read(key.fd, 1 << 16)
                    if data:
                        export.last_progress = time.monotonic()
                        if key.fd == export.stderr_fd:
                            tail = export.errors[-1][-8:] if export.errors else b""
                            export.errors.append(data)
                            if b" 100%\n" in tail + data:
                                export.read_all = True
                        continue
                    selector.unregister(key.fd)
                    export.pipes.pop(key.fd).close()
                    if not export.pipes:
                        running.discard(export)
                        export.process.wait()
                        self.finish_export(export)
                        self.end_job(export.job)
                now = time.monotonic()
                for export in list(running):
                    # Once the whole file is read, what is left is the backup disk's: flushing a
                    # large file to a slow stick may take minutes, and is given them.
                    bound = self.stall_seconds * (FLUSH_FACTOR if export.read_all else 1)
                    if now - export.last_progress < bound:
                        continue
                    if export.moved():
                        export.last_progress = now
                        continue
                    running.discard(export)
                    for fd in export.pipes:
                        selector.unregister(fd)
                    self.abandon(export)
                    self.end_job(export.job)
            self.progress.update(len(jobs), self.done_bytes, "done")
        finally:
            for export in running:
                # The run is stopping: the exports' files are written atomically, so an
                # export ended now leaves nothing half-written.
                export.process.kill()
                export.close_pipes()
                self.abandoned.append(export.process)
            selector.close()
            self.progress.clear()

    def end_job(self, job):
        self.done_files += 1
        self.done_bytes += job.resource.size or 0
        self.commit()

    def start_export(self, job):
        # A staging folder is used again by the next export once it is empty: making and
        # removing one for each file costs more than some small exports (on ext4, a removal
        # waits for the journal the export's flush just filled).
        if self.free_slots:
            slot, slot_fd = self.free_slots.pop()
        else:
            slot = str(self.slots)
            self.slots += 1
            slot_fd = open_folder(self.staging_fd, slot, create=True)
        # The export is given its staging folder as the descriptor this run opened, named
        # through /proc: a path by name could be swapped for a link (into the library, say)
        # between its creation and the export's write; the descriptor always names this folder.
        target = f"/proc/self/fd/{slot_fd}"
        try:
            process = subprocess.Popen([self.kel, "export", job.resource.id, target],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, bufsize=0, pass_fds=(slot_fd,))
        except OSError as error:
            os.close(slot_fd)
            raise start_failure(self.kel, error) from None
        return Export(job, process, slot, slot_fd)

    def abandon(self, export):
        """Gives up an export that stopped making progress. A process stuck in a read of a
        hung share cannot be ended until the read returns, so it is not waited for."""
        export.process.kill()
        export.close_pipes()
        self.abandoned.append(export.process)
        os.close(export.slot_fd)
        job = export.job
        self.failed += 1
        self.failed_keys.add(job.resource.key)
        if job.copy is None:
            self.state.release(job.path, job.resource.key)
        self.error(f"cannot copy {job.resource.id} to {os.path.join(self.backup, job.path)}: "
                   f"kel-photos export made no progress for {self.stall_seconds:g} seconds (is "
                   "the library on a share that stopped answering?); gave up on it, the next "
                   "run tries again")

    def finish_export(self, export):
        job = export.job
        try:
            messages = [line for line in os.fsdecode(b"".join(export.errors)).split("\n")
                        if line and not line.startswith("export-progress ")]
            returncode = export.process.returncode
            if returncode == 3:
                self.relay(messages)
                raise Stop(EXIT_NO_ACCESS, "kel-photos lost access to the photo library; stopping")
            name = self.staged_file(export.slot_fd) if returncode == 0 else None
            if name is None:
                self.relay(messages)
                reason = (f"kel-photos export ended with status {returncode}"
                          if returncode else "kel-photos export wrote no file")
                self.fail(job, f"cannot copy {job.resource.id} to "
                          f"{os.path.join(self.backup, job.path)}: {reason}")
                return
            try:
                self.place(job, export.slot_fd, name)
            except NotAFolder as link:
                self.fail(job, f"cannot copy {job.resource.id} to "
                          f"{os.path.join(self.backup, job.path)}: "
                          f"{os.path.join(self.backup, link.folder)} is a symbolic link or not a "
                          "folder; not writing through it")
            except OSError as error:
                self.fail(job, f"cannot copy {job.resource.id} to "
                          f"{os.path.join(self.backup, job.path)}: {error.strerror}")
        finally:
            if self.emptied(export.slot_fd):
                self.free_slots.append((export.slot, export.slot_fd))
            else:
                os.close(export.slot_fd)
                try:
                    shutil.rmtree(export.slot, dir_fd=self.staging_fd)
                except OSError:
                    pass

    @staticmethod
    def emptied(slot_fd):
        """Whether the staging folder is empty, once the files an export left there (a failed
        one's) are removed; a folder that cannot be emptied is not used again."""
        try:
            for name in os.listdir(slot_fd):
                os.unlink(name, dir_fd=slot_fd)
        except OSError:
            return False
        return True

    def fail(self, job, message):
        self.failed += 1
        self.failed_keys.add(job.resource.key)
        if job.copy is None:
            self.state.release(job.path, job.resource.key)
        self.error(message)

    @staticmethod
    def staged_file(slot_fd):
        """The one file an export wrote into its staging folder, or None."""
        names = [name for name in os.listdir(slot_fd) if not name.startswith(".")]
        if len(names) != 1:
            return None
        st = os.stat(names[0], dir_fd=slot_fd, follow_symlinks=False)
        return names[0] if stat.S_ISREG(st.st_mode) else None
