"""Reading and writing only inside the backup folder: every folder below it is opened one level
at a time without following links, and every path read from the state is checked before use."""

import errno
import hashlib
import os
import stat

# Of each copy's bytes; the fastest of sha256 and blake2b where CPUs have SHA instructions.
CHECKSUM = "sha256"


FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
# Without O_NONBLOCK, opening a FIFO put in the place of a copy would wait for a writer for
# ever; every file opened is then checked to be a regular one before it is read.
FILE_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC


class NotAFolder(Exception):
    """A folder inside the backup folder is a symbolic link or not a folder at all: nothing is
    written through it, since it may lead anywhere, the library included."""

    def __init__(self, folder):
        super().__init__(folder)
        self.folder = folder


def valid_backup_path(path):
    """Whether a path read from the state stays inside the backup folder: relative, without
    empty, "." or ".." segments (nor any other segment beginning with ".", which no copy has and
    which would reach the command's own folder), no NUL, and segments short enough for a file
    name."""
    if (not isinstance(path, str) or not path or path[0] in "/." or "/." in path or "//" in path
            or path[-1] == "/" or "\0" in path):
        return False
    try:
        encoded = os.fsencode(path)
    except UnicodeError:
        return False
    return len(encoded) <= 255 or all(len(part) <= 255 for part in encoded.split(b"/"))


def open_folder(root_fd, relative, create=False):
    """A descriptor of the folder `relative` (a valid backup path's folder part, "" for the root)
    below root_fd, opened one level at a time without following links, each level created when
    asked. NotAFolder names the first level that is a link or no folder."""
    fd = os.dup(root_fd)
    done = []
    try:
        for part in relative.split("/") if relative else ():
            done.append(part)
            if create:
                try:
                    os.mkdir(part, dir_fd=fd)
                except FileExistsError:
                    pass
            try:
                inner = os.open(part, FOLDER_FLAGS, dir_fd=fd)
            except OSError as error:
                if error.errno in (errno.ELOOP, errno.ENOTDIR):
                    raise NotAFolder("/".join(done)) from None
                raise
            os.close(fd)
            fd = inner
    except BaseException:
        os.close(fd)
        raise
    return fd


def split_path(path):
    folder, _, name = path.rpartition("/")
    return folder, name


def checksum_of(fd):
    """The checksum of what the open file holds from its current offset, and its length."""
    digest = hashlib.new(CHECKSUM)
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    length = 0
    while count := os.readv(fd, [buffer]):
        digest.update(view[:count])
        length += count
    return digest.digest(), length


def copy_with_checksum(source, target):
    """Copies what the open file source holds from its offset into the open file target; the
    checksum of the bytes copied."""
    digest = hashlib.new(CHECKSUM)
    while data := os.read(source, 1 << 20):
        digest.update(data)
        view = memoryview(data)
        while view:
            view = view[os.write(target, view):]
    return digest


def file_checksum(root_fd, path):
    """The checksum and stat of the copy at path, read without following links."""
    folder, name = split_path(path)
    parent = open_folder(root_fd, folder)
    try:
        fd = os.open(name, FILE_FLAGS, dir_fd=parent)
    finally:
        os.close(parent)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
        return checksum_of(fd)[0], st
    finally:
        os.close(fd)


def file_stat(root_fd, path):
    """The stat of what is at path (not following a link there), or None when nothing is."""
    folder, name = split_path(path)
    try:
        parent = open_folder(root_fd, folder)
    except (FileNotFoundError, NotAFolder):
        return None
    try:
        return os.stat(name, dir_fd=parent, follow_symlinks=False)
    except FileNotFoundError:
        return None
    finally:
        os.close(parent)


def stat_in(parent, leaf):
    """The stat of what is at leaf in the open folder parent (not following a link there), or
    None when nothing is."""
    try:
        return os.stat(leaf, dir_fd=parent, follow_symlinks=False)
    except FileNotFoundError:
        return None


def checksum_in(parent, leaf):
    """file_checksum's checksum of the file at leaf in the open folder parent, or None when no
    regular file is there or it cannot be read."""
    try:
        return file_checksum(parent, leaf)[0]
    except OSError:
        return None
