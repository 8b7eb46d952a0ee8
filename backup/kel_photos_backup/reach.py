"""Whether the library's walk can reach the backup folder by some route other than its path: a
link to a folder, or a bind mount, inside the library. kel-photos follows links to folders, so
such a backup would be listed as photos of the library and copied into itself on every run."""

import os
import threading

# Folders the library's walk never enters, as kel-photos skips them (besides hidden ones).
SKIPPED = {"@eaDir", "#recycle", "#snapshot", "lost+found"}
# A library on a share that stops answering could hold the look up for ever: it is given this
# long, then the run goes on (the listing has its own bounds).
WALK_SECONDS = 30


def skipped(name):
    return name.startswith(".") or name in SKIPPED


def is_folder(entry):
    """Whether the entry is a folder or a link to one; most entries are files, which the
    folder's listing tells without a status call."""
    try:
        return entry.is_dir()
    except OSError:
        return False


def folder_identities(backup):
    """(device, inode) -> path of the backup folder and of each folder above it whose walk
    would reach it: those below which the path to the backup has no hidden or skipped
    folder."""
    identities = {}
    path = os.path.realpath(backup)
    hidden = False
    while True:
        try:
            st = os.stat(path)
        except OSError:
            st = None
        if st is not None and not hidden:
            identities[(st.st_dev, st.st_ino)] = path
        parent, name = os.path.split(path)
        if name and skipped(name):
            hidden = True
        if parent == path:
            return identities
        path = parent


def route_to(library, backup):
    """The path inside the library through which its walk would reach the backup folder, or
    None. Folders are walked as kel-photos walks them: links followed, each real folder once,
    hidden and system folders left out."""
    targets = folder_identities(backup)
    try:
        st = os.stat(library)
    except OSError:
        return None
    seen = {(st.st_dev, st.st_ino)}
    stack = [library]
    while stack:
        folder = stack.pop()
        try:
            with os.scandir(folder) as entries:
                found = [entry for entry in entries if is_folder(entry)]
        except OSError:
            continue
        for entry in found:
            if skipped(entry.name):
                continue
            try:
                st = entry.stat()
            except OSError:
                continue
            identity = (st.st_dev, st.st_ino)
            if identity in seen:
                continue
            seen.add(identity)
            if identity in targets:
                return entry.path
            stack.append(entry.path)
    return None


def reachable_through(library, backup):
    """route_to(), on a thread of its own that is given WALK_SECONDS; None when it did not
    finish in time (or found no route)."""
    result = []
    try:
        thread = threading.Thread(target=lambda: result.append(route_to(library, backup)),
                                  daemon=True)
        thread.start()
    except RuntimeError:
        return route_to(library, backup)  # no thread to be had: the walk is done here
    thread.join(WALK_SECONDS)
    return result[0] if result else None
