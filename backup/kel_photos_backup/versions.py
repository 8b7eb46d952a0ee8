"""Earlier copies of library files that changed: moved, not deleted, into a folder of the run's
date inside the state folder, at their path in the backup. The backup never deletes them."""

import os
import time

from .naming import numbered
from .safe_fs import open_folder, split_path

VERSIONS_DIR = "versions"


def version_folder(started):
    """The folder name of a run's kept versions: its start, local time, 2024-03-01T120000."""
    return time.strftime("%Y-%m-%dT%H%M%S", time.localtime(started))


def keep_version(state_fd, folder_name, path, parent_fd, leaf):
    """Moves the copy at path (leaf, in the open folder parent_fd) to versions/<folder_name>/path
    in the state folder, numbered when a copy of that name was kept there already; returns where
    it went, relative to the state folder."""
    folder = split_path(path)[0]
    where = f"{VERSIONS_DIR}/{folder_name}" + (f"/{folder}" if folder else "")
    versions_fd = open_folder(state_fd, where, create=True)
    try:
        n = 1
        while True:
            name = numbered(leaf, n)
            try:
                os.stat(name, dir_fd=versions_fd, follow_symlinks=False)
            except FileNotFoundError:
                break
            n += 1
        os.rename(leaf, name, src_dir_fd=parent_fd, dst_dir_fd=versions_fd)
    finally:
        os.close(versions_fd)
    return f"{where}/{name}"
