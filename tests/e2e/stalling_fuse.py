#!/usr/bin/python3
"""A read-only FUSE view of a folder whose chosen files never answer a read.

Usage: stalling_fuse.py SOURCE MOUNTPOINT LOG [STALLING_NAME...]

Mirrors SOURCE at MOUNTPOINT, as a cloud folder or a network share would. A read of a file
whose name is one of the STALLING_NAMEs blocks for good once this daemon has taken it, which
is how a hung share or an undownloadable placeholder behaves: the reading thread sleeps
uninterruptibly. Every open is appended to LOG as the file's name, so a test can tell which
files were read. Runs in the foreground until it is killed; killing it aborts the stuck reads.
"""
import errno
import os
import sys
import threading

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class StallingView(Operations):
    use_ns = True  # times pass through to the nanosecond

    def __init__(self, source, log, stalling):
        self.source = source
        self.log = log
        self.stalling = set(stalling)
        self.lock = threading.Lock()
        self.forever = threading.Event()

    def _real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._real(path))
        except OSError as error:
            raise FuseOSError(error.errno)
        keys = ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid", "st_ino")
        attributes = {key: getattr(st, key) for key in keys}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            attributes[key] = getattr(st, key + "_ns")
        return attributes

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._real(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        with self.lock, open(self.log, "a") as log:
            log.write(os.path.basename(path) + "\n")
        return os.open(self._real(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        if os.path.basename(path) in self.stalling:
            self.forever.wait()
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0

    def statfs(self, path):
        st = os.statvfs(self.source)
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}


def main():
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    source, mountpoint, log = sys.argv[1:4]
    # No attribute caching: a test that changes a file sees its new stamp on the next run. Direct
    # I/O sends every read to this daemon without the page cache, so a stuck read cannot be
    # killed until the daemon answers or ends, as on a hung share.
    FUSE(StallingView(source, log, sys.argv[4:]), mountpoint, foreground=True, ro=True,
         attr_timeout=0, entry_timeout=0, negative_timeout=0, direct_io=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
