"""Whether a library file that has a copy changed since the copy was made.

Size and modification time decide first. When both are as they were but the change time moved
(a chmod -R, a new owner, a sidecar of the same photo edited, a copy tool that kept the time),
only the bytes can tell: the file is read and its checksum compared with the copy's."""

SAME = "same"
CHANGED = "changed"
READ = "read"  # compare the bytes


def library_change(recorded_size, recorded_mtime_ns, recorded_ctime, size, mtime_ns, ctime):
    """SAME, CHANGED or READ, from what the file was when copied (its size, modification time in
    nanoseconds, and change time in any comparable form) and what it is now. A modification time
    not recorded (copies made before it was kept) or not known now leaves the bytes to decide."""
    if recorded_size != size:
        return CHANGED
    if recorded_mtime_ns is not None and mtime_ns is not None and recorded_mtime_ns != mtime_ns:
        return CHANGED
    if recorded_mtime_ns is None or mtime_ns is None or recorded_ctime != ctime:
        return READ
    return SAME


# A run that finds more of its copies' library files changed than both of these says so even
# when quiet and ends with its own status: photos hardly ever change once taken, and many at
# once is what a failing disk, a sync tool gone wrong or ransomware looks like. Sidecars do not
# count: rating or editing photos in a batch rewrites many of them.
MANY_CHANGES_FILES = 20
MANY_CHANGES_SHARE = 0.05


def many_changes(changed, copies):
    """Whether `changed` of `copies` library files with a copy is more than both thresholds."""
    return changed > MANY_CHANGES_FILES and changed > MANY_CHANGES_SHARE * copies
