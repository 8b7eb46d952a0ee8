"""Moving a copy to the month it was taken in, when its capture date arrives late: a run made
while dates could not be read (the reader missing, a sidecar not yet synced) files a photo under
the month of its file's time, and a later run that reads its real date moves the copy, and the
copies of its sidecars, to that month."""

import os
import re

from .names import LIBRARY_FILE
from .naming import capture_month
from .safe_fs import NotAFolder, open_folder, split_path, stat_in

MONTH_FOLDER = re.compile(r"(\d{4}/\d{2}|undated)/[^/]+")


def copy_month(path):
    """The month folder (YYYY/MM, or undated) a copy is filed in, or None for a copy outside
    the month folders."""
    match = MONTH_FOLDER.fullmatch(path)
    return match.group(1) if match else None


def misfiled(path, created):
    """The month a copy at path belongs in, when that is known and is not where it is filed;
    else None. A capture time that cannot be read moves nothing: the date is missing, not
    changed."""
    month = capture_month(created)
    filed = copy_month(path)
    if filed is None or month == "undated" or month == filed:
        return None
    return month


def stem(leaf):
    dot = leaf.rfind(".")
    return leaf[:dot] if dot > 0 else leaf


class Refiling:
    """The part of a run that moves copies filed under the wrong month."""

    def refile_all(self, moves):
        """Moves each (key, copy, resource) to its capture month; a copy that cannot be moved
        stays where it is (it is still a good copy), and is tried again next run."""
        sidecars = None
        for key, copy, resource in moves:
            if sidecars is None:
                sidecars = [(other_key, other) for other_key, other in
                            self.state.all_copies().items() if other_key[0] == LIBRARY_FILE]
            try:
                self.refile(key, copy, resource, sidecars)
            except (OSError, NotAFolder) as error:
                reason = getattr(error, "strerror", None) or "a folder on the way is a link"
                self.error(f"cannot move {os.path.join(self.backup, copy.path)} to the month it "
                           f"was taken in: {reason}; it stays where it is")
            self.commit()

    def refile(self, key, copy, resource, sidecars):
        old_folder, old_leaf = split_path(copy.path)
        path = self.reserve(key, resource, old_leaf)
        new_folder, new_leaf = split_path(path)
        source = open_folder(self.backup_fd, old_folder)
        try:
            target = open_folder(self.backup_fd, new_folder, create=True)
            try:
                if stat_in(target, new_leaf) is not None:
                    self.state.release(path, key)
                    return  # taken by a file the state does not know: left for next run
                os.rename(old_leaf, new_leaf, src_dir_fd=source, dst_dir_fd=target)
                old_path = copy.path
                copy.path = path
                self.state.claim(key, copy)
                self.refiled += 1
                if self.verbose:
                    print(f"moved {os.path.join(self.backup, old_path)} to "
                          f"{os.path.join(self.backup, path)}", flush=True)
                # Its sidecars go with it, keeping the names that pair them with it.
                old_stem, new_stem = stem(old_leaf), stem(new_leaf)
                for side_key, side in sidecars:
                    folder, leaf = split_path(side.path)
                    if folder != old_folder or not leaf.startswith(old_stem + "."):
                        continue
                    side_leaf = new_stem + leaf[len(old_stem):]
                    side_path = f"{new_folder}/{side_leaf}"
                    if (self.state.owner(side_path) not in (None, side_key)
                            or stat_in(target, side_leaf) is not None):
                        continue
                    os.rename(leaf, side_leaf, src_dir_fd=source, dst_dir_fd=target)
                    side.path = side_path
                    self.state.claim(side_key, side)
            finally:
                os.close(target)
        finally:
            os.close(source)
