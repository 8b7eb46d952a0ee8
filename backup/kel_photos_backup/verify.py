"""--verify: every copy read back and compared with the checksum it was written with."""

import json
import os

from .exports import Job
from .listing import Resource
from .names import LIBRARY_FILE
from .progress import Progress, human_bytes
from .safe_fs import NotAFolder, file_checksum


class Verification:
    """The part of a run that reads every copy back."""

    def verify(self):
        """Reads every copy back and compares it with the checksum it was written with; a damaged
        copy of a library file that is unchanged is copied again."""
        copies = [(key, copy) for key, copy in self.state.all_copies().items()
                  if key not in self.written]
        total_bytes = sum(copy.backup_size or 0 for _, copy in copies)
        self.progress = Progress(self.progress_enabled, len(copies), total_bytes)
        done_bytes = 0
        jobs = []
        checked_bytes = 0
        try:
            for done, (key, copy) in enumerate(copies):
                self.progress.update(done, done_bytes, f"verifying {copy.path}")
                done_bytes += copy.backup_size or 0
                target = os.path.join(self.backup, copy.path)
                try:
                    checksum, st = file_checksum(self.backup_fd, copy.path)
                except NotAFolder as link:
                    self.error(f"cannot verify {target}: {os.path.join(self.backup, link.folder)}"
                               " is a symbolic link or not a folder; not reading through it")
                    continue
                except FileNotFoundError:
                    continue  # a copy of a file no longer listed, deleted by hand
                except OSError as error:
                    self.error(f"cannot verify {target}: {error.strerror}")
                    self.damaged += 1
                    continue
                self.verified += 1
                checked_bytes += st.st_size
                if copy.checksum is None:
                    # Written before checksums were kept: what it holds now is what later
                    # verifications compare with.
                    copy.checksum = checksum
                    self.state.claim(key, copy)
                    self.commit()
                    continue
                if checksum == copy.checksum:
                    continue
                self.damaged += 1
                if key[0] == LIBRARY_FILE:
                    if self.repair_library_file(key, copy):
                        continue
                    self.error(f"{target}: the copy is damaged (its bytes changed since it was "
                               "written), and its library file changed or is gone; keeping it "
                               "as it is")
                    continue
                line = self.listed_files().get(key)
                if line is not None and key not in self.failed_keys and line == copy.line:
                    try:
                        resource = Resource(json.loads(line))
                    except (ValueError, TypeError, KeyError):
                        resource = None
                    if resource is not None:
                        job = Job(resource, copy, line, copy.path, copy.checksum)
                        job.found = checksum
                        jobs.append(job)
                        continue
                self.error(f"{target}: the copy is damaged (its bytes changed since it was "
                           "written), and its library file changed or is no longer listed; "
                           "keeping it as it is")
        finally:
            self.progress.clear()
        self.export_all(jobs)
        self.verify_summary = (f"verified {self.verified} copies ({human_bytes(checked_bytes)}): "
                               f"{self.damaged} damaged, {self.restored} repaired"
                               + (f", {self.mended} checksum records mended" if self.mended
                                  else ""))
