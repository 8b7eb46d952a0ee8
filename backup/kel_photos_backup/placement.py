"""Placing an exported file at its path in the backup folder, taking over a copy already there
(left by a run whose state was lost, or the copy of a file moved in the library), and forgetting
copies that are gone from both sides."""

import collections
import errno
import os
import stat

from .names import LIBRARY_FILE
from .naming import capture_month, numbered
from .safe_fs import (FILE_FLAGS, NotAFolder, checksum_in, checksum_of, file_checksum, file_stat,
                      open_folder, split_path, stat_in)
from .state import Copy
from .status import NOTICE


class Placement:
    """The part of a run that puts exported files in place."""

    def settle_unknown(self, parent, folder, name, path, key, size, checksum):
        """Where a file that this state did not write stands at `path` (reserved for `key`): the
        same bytes (left by a run whose state was lost) are taken over, anything else is kept and
        the copy gets the next free name. Returns the path to write and whether the file there
        was taken over."""
        leaf = split_path(path)[1]
        n = 1
        while (there := stat_in(parent, leaf)) is not None:
            if (stat.S_ISREG(there.st_mode) and there.st_size == size
                    and file_checksum(parent, leaf)[0] == checksum):
                return path, True
            self.state.release(path, key)
            while True:
                n += 1
                path = f"{folder}/{numbered(name, n)}"
                if self.state.owner(path) in (None, key):
                    break
            self.state.reserve(path, key)
            leaf = split_path(path)[1]
        return path, False

    def reserve(self, key, resource, name):
        month = capture_month(resource.created)
        n = 1
        while True:
            path = f"{month}/{numbered(name, n)}"
            owner = self.state.owner(path)
            if owner is None or owner == key:
                self.state.reserve(path, key)
                return path
            n += 1

    def place(self, job, slot_fd, name):
        """Puts an exported file at its backup path, or takes over a copy already there."""
        resource, key = job.resource, job.resource.key
        # The checksum of the bytes written: read once more right after the export, from the
        # page cache, as kel-photos export reports no checksum of its own.
        fd = os.open(name, FILE_FLAGS, dir_fd=slot_fd)
        try:
            staged = os.fstat(fd)
            if not stat.S_ISREG(staged.st_mode):
                raise OSError(errno.EINVAL, "kel-photos export wrote no regular file")
            checksum, _ = checksum_of(fd)
        finally:
            os.close(fd)
        if job.expected is not None and checksum != job.expected and checksum == job.found:
            # The copy has the library file's bytes: it was the record of its checksum that was
            # wrong, not the copy. The record is mended, and nothing is written.
            os.unlink(name, dir_fd=slot_fd)
            job.copy.checksum = checksum
            self.state.claim(key, job.copy)
            self.damaged -= 1
            self.mended += 1
            self.error(f"{os.path.join(self.backup, job.path)}: the checksum recorded for the copy "
                       "was wrong (the copy has the bytes of its library file); recorded the "
                       "right one", NOTICE)
            return
        if job.expected is not None and checksum != job.expected:
            os.unlink(name, dir_fd=slot_fd)
            self.error(f"{os.path.join(self.backup, job.path)}: the copy is damaged, and the "
                       f"library file {resource.id} no longer has the bytes it was copied with "
                       "although its size and time are the same; keeping both as they are")
            return
        if job.copy is None and self.take_over_moved(job, slot_fd, name, checksum):
            return
        path = job.path
        if job.copy is None and name != resource.filename:
            self.state.release(path, key)
            path = self.reserve(key, resource, name)
        folder, leaf = split_path(path)
        parent = open_folder(self.backup_fd, folder, create=True)
        try:
            adopted = False
            if job.copy is None:
                path, adopted = self.settle_unknown(parent, folder, name, path, key,
                                                    resource.size, checksum)
                leaf = split_path(path)[1]
            kept = None
            if (job.keep and job.copy.checksum != checksum
                    and stat_in(parent, leaf) is not None):
                kept = self.keep_previous(path, parent, leaf)
            elif (job.copy is not None and job.expected is None
                  and checksum_in(parent, leaf) not in (None, checksum)):
                # A copy that is no longer as written (its time changed, or it was edited in
                # the backup) is still kept when other bytes take its place: it may be the
                # only good copy of a library file that is now damaged.
                kept = self.keep_previous(path, parent, leaf)
            if adopted:
                os.unlink(name, dir_fd=slot_fd)
            else:
                os.replace(name, leaf, src_dir_fd=slot_fd, dst_dir_fd=parent)
            st = os.stat(leaf, dir_fd=parent, follow_symlinks=False)
        finally:
            os.close(parent)
        if not adopted and (st.st_dev, st.st_ino) != (staged.st_dev, staged.st_ino):
            # Something was put in the staging folder in place of the file read above.
            raise OSError(errno.EINVAL, "the exported file was replaced before it was placed")
        self.state.claim(key, Copy(path, resource.size, resource.modified, resource.created,
                                   st.st_size, st.st_mtime_ns, checksum, job.line,
                                   self.library_mtime(key)))
        self.written.add(key)
        target = os.path.join(self.backup, path)
        if job.expected is not None:
            self.restored += 1
            self.error(f"{target}: the copy was damaged (its bytes changed since it was "
                       "written); copied it again from the library")
        elif adopted:
            self.unchanged += 1
        else:
            self.copied += 1
            self.copied_bytes += st.st_size
            if self.verbose:
                if self.progress:
                    self.progress.clear()
                print(f"copied {resource.id} to {target}", flush=True)
                if kept:
                    print(f"kept the previous copy as {kept}", flush=True)

    def take_over_moved(self, job, slot_fd, name, checksum):
        """Whether a copy of a file no longer listed has the new file's size, capture time and
        bytes (the file was moved or renamed in the library), and was taken over for it, renamed
        when the name changed."""
        if self.moved_from is None:
            self.moved_from = collections.defaultdict(list)
            listed = self.listed_files()
            for key, copy in self.state.all_copies().items():
                if key not in listed and key[0] != LIBRARY_FILE:
                    self.moved_from[(copy.size, copy.created)].append(key)
        resource = job.resource
        candidates = self.moved_from.get((resource.size, resource.created), ())
        for old_key in candidates:
            old = self.state.get(old_key)
            if old is None:
                continue
            try:
                old_checksum, st = file_checksum(self.backup_fd, old.path)
            except (OSError, NotAFolder):
                continue
            if old_checksum != checksum or (old.checksum is not None and old.checksum != checksum):
                continue
            candidates.remove(old_key)
            path = old.path
            if split_path(old.path)[1] != name and split_path(job.path)[1] == name:
                # Renamed in the library: the copy takes the new name, where it is free.
                folder, leaf = split_path(job.path)
                parent = open_folder(self.backup_fd, folder, create=True)
                old_parent = open_folder(self.backup_fd, split_path(old.path)[0])
                try:
                    if stat_in(parent, leaf) is None:
                        os.rename(split_path(old.path)[1], leaf, src_dir_fd=old_parent,
                                  dst_dir_fd=parent)
                        path = job.path
                        st = os.stat(leaf, dir_fd=parent, follow_symlinks=False)
                finally:
                    os.close(parent)
                    os.close(old_parent)
            os.unlink(name, dir_fd=slot_fd)
            if path != job.path:
                self.state.release(job.path, resource.key)
            self.state.forget(old_key)
            self.state.claim(resource.key, Copy(path, resource.size, resource.modified,
                                                resource.created, st.st_size, st.st_mtime_ns,
                                                checksum, job.line,
                                                self.library_mtime(resource.key)))
            self.taken_over += 1
            if self.verbose:
                if self.progress:
                    self.progress.clear()
                print(f"took over {os.path.join(self.backup, old.path)} for {resource.id}"
                      + (f" as {os.path.join(self.backup, path)}" if path != old.path else ""),
                      flush=True)
            return True
        return False

    def forget_lost(self, intact_rows):
        """Forgets the copies whose library file is no longer listed and whose copy is gone as
        well: there is nothing left to keep, and they would keep every later run from finding
        the backup as it left it."""
        listed = self.listed_files()
        for key, copy in list(self.state.all_copies().items()):
            if (key not in listed and key[0] != LIBRARY_FILE and copy.rowid is not None and copy.rowid not in intact_rows
                    and file_stat(self.backup_fd, copy.path) is None):
                self.state.forget(key)
