"""The command line: options, the run, its summary and its exit status."""

import argparse
import os
import shutil
import signal
import sqlite3
import sys
import time

from .changes import many_changes
from .location import is_inside, library_root
from .lock import FolderAbsent, open_backup_folder
from .progress import human_bytes
from .restore import Restore, library_folder
from .reach import reachable_through
from .run import Backup
from .schedule import (MAX_AGE_DAYS, note_attempt, note_complete, overdue_notice, read_record,
                       state_folder)
from .state import STATE_DIR
from .status import (EXIT_DAMAGED, EXIT_INCOMPLETE, EXIT_INSIDE_LIBRARY, EXIT_MANY_CHANGES,
                     EXIT_NO_ACCESS, EXIT_NO_BACKUP_FOLDER, EXIT_OK, EXIT_OVERDUE, EXIT_USAGE,
                     NOTICE, PROGRAM, WARNING, Stop, say)
from .versions import VERSIONS_DIR


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Copy every photo and video of the library that is missing or out of date "
        "in BACKUP_FOLDER, sorted into YYYY/MM/ folders by capture month, each sidecar beside "
        "its photo's copy and the other files of the pictures folder under other-files/; or, "
        "with --restore, rebuild the library from BACKUP_FOLDER in TARGET.",
        epilog="Exit status: 0 the backup holds every listed file; 1 some file could not be "
        "copied or some library folder could not be read (the next run tries again); 2 usage "
        "error; 3 kel-photos has no access to the library; 4 the backup folder does not exist; "
        "5 the backup folder is inside the library; 6 another run is using the backup folder; "
        "7 a run that started hours ago still holds the backup folder; 8 --verify found "
        "damaged copies; 9 --restore: TARGET is not empty; 10 --restore: copies were damaged "
        "or missing; 11 many files of the library changed at once (previous copies kept); 12 the "
        "last complete backup is older than --max-age.")
    parser.add_argument("backup", metavar="BACKUP_FOLDER", help="the folder to back up into")
    parser.add_argument("--restore", metavar="TARGET",
                        help="rebuild the library's folders and files from BACKUP_FOLDER in "
                        "TARGET (created when missing; it must be empty)")
    parser.add_argument("--only", metavar="FOLDER", default="",
                        help="with --restore: only the files below this folder of the library")
    parser.add_argument("--scheduled", action="store_true",
                        help="run by a timer: a backup folder that does not exist (a disk not "
                        "plugged in) is not an error until the last complete backup to it is "
                        "older than --max-age")
    parser.add_argument("--max-age", metavar="DAYS", type=max_age, default=MAX_AGE_DAYS,
                        help="say so, even when quiet, and end with status 12 when the last "
                        f"complete backup is older than DAYS days (default {MAX_AGE_DAYS}; 0: "
                        "never)")
    parser.add_argument("--create", action="store_true",
                        help="create BACKUP_FOLDER (and its parents) when it does not exist")
    parser.add_argument("--verify", action="store_true",
                        help="after the backup, read every copy back and compare it with the "
                        "checksum it was written with; copy damaged ones again")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="print nothing but errors (no summary line, and nothing when "
                        "another run holds the backup folder, unless it started hours ago)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="print a line for every file copied")
    shown = parser.add_mutually_exclusive_group()
    shown.add_argument("--progress", dest="progress", action="store_true", default=None,
                       help="show progress on standard error even when it is not a terminal")
    shown.add_argument("--no-progress", dest="progress", action="store_false",
                       help="show no progress, even on a terminal")
    args = parser.parse_args(argv)
    if args.restore is not None and (args.create or args.verify):
        parser.error("--restore cannot be combined with --create or --verify")
    if args.only and args.restore is None:
        parser.error("--only goes with --restore")
    if args.restore is not None and library_folder(args.only) is None:
        parser.error(f"--only {args.only}: not a folder of the library (a relative path)")
    return args


def restore(args, progress):
    """--restore: returns the exit status."""
    backup = os.path.abspath(args.backup)
    target = os.path.abspath(args.restore)
    if is_inside(target, backup) or is_inside(backup, target):
        raise Stop(EXIT_USAGE, f"cannot restore into {target}: it overlaps the backup folder "
                   f"{backup}")
    fd = open_backup_folder(backup, False, args.quiet)
    try:
        run = Restore(backup, fd, target, library_folder(args.only), progress, args.verbose)
        try:
            run.run()
        finally:
            if not args.quiet and run.started:
                print(f"{PROGRAM}: {run.summary()}", flush=True)
    finally:
        os.close(fd)
    return run.status()


def max_age(text):
    try:
        days = float(text)
    except ValueError:
        days = -1.0
    if not 0 <= days < float("inf"):
        raise argparse.ArgumentTypeError(f"{text!r}: not a number of days")
    return days


class Interrupted(Stop):
    """The run was ended by a signal."""


def terminate(signum, frame):
    raise Interrupted(128 + signum)


def kel_photos_beside(script):
    """The kel-photos installed beside this command (its own folder, then the folder of the
    file it links to), or None: a command run by its full path from a job with a short PATH
    still finds the kel-photos it was installed with."""
    folders = []
    for path in (os.path.abspath(script), os.path.realpath(script)):
        folder = os.path.dirname(path)
        if folder not in folders:
            folders.append(folder)
    for folder in folders:
        candidate = os.path.join(folder, "kel-photos")
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def summary_line(run, library, backup, interrupted):
    summary = (f"{library or 'the library'} -> {backup}: {run.copied} copied "
               f"({human_bytes(run.copied_bytes)}), {run.unchanged} unchanged, "
               f"{run.failed} failed")
    if run.taken_over:
        summary += f", {run.taken_over} taken over after a move"
    if run.restored:
        summary += f", {run.restored} repaired"
    if run.refiled:
        summary += f", {run.refiled} moved to the month they were taken in"
    for kind, label in (("sidecar", "sidecars"), ("other", "other files")):
        copied, unchanged = run.library_counts[kind]
        if copied or unchanged:
            summary += f"; {label}: {copied} copied, {unchanged} unchanged"
    if interrupted:
        summary += "; interrupted"
    return summary


def scheduled_outcome(args, backup, status):
    """The status of a run once the time of the last complete backup is taken into account:
    kept when the run was complete, and the notice of an overdue backup said when it was not.
    Under a timer, an absent backup folder is no failure until the backup is overdue."""
    folder = state_folder(os.environ)
    now = time.time()
    if status in (EXIT_OK, EXIT_MANY_CHANGES):
        if folder:
            try:
                note_complete(folder, backup, now)
            except OSError as error:
                say(f"cannot keep the time of this backup in {folder}: {error.strerror}",
                    WARNING)
        return status
    if status not in (EXIT_INCOMPLETE, EXIT_NO_ACCESS, EXIT_NO_BACKUP_FOLDER, EXIT_DAMAGED):
        return status
    record = read_record(folder, backup) if folder else {}
    if folder and not record:
        try:
            note_attempt(folder, backup, now)
        except OSError:
            pass
    notice = overdue_notice(record, backup, now, args.max_age)
    if notice is not None:
        # Said even when quiet: it is what a timer's failure has to tell.
        say(notice)
        if status == EXIT_NO_BACKUP_FOLDER and args.scheduled:
            return EXIT_OVERDUE
    if status == EXIT_NO_BACKUP_FOLDER and args.scheduled:
        return EXIT_OK
    return status


def main(argv):
    args = parse_arguments(argv)
    kel = os.environ.get("KEL_PHOTOS") or kel_photos_beside(sys.argv[0]) or "kel-photos"
    if args.restore is None and os.sep not in kel and shutil.which(kel) is None:
        say(f"cannot find {kel} on PATH; set KEL_PHOTOS")
        return EXIT_USAGE
    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGHUP, terminate)
    signal.signal(signal.SIGINT, terminate)
    backup = os.path.abspath(args.backup)
    progress = args.progress if args.progress is not None else sys.stderr.isatty()
    run = None
    if args.restore is not None:
        try:
            return restore(args, progress)
        except Stop as stop:
            if stop.message:
                say(stop.message)
            return stop.status
        except KeyboardInterrupt:
            return 128 + signal.SIGINT
        except OSError as error:
            say(f"{error.filename or args.restore}: {error.strerror}")
            return EXIT_INCOMPLETE
    try:
        library = library_root(os.environ)
        # Refused before anything is created: a backup inside the library would be listed,
        # and copied into itself, on every later run.
        if library and is_inside(backup, library):
            raise Stop(EXIT_INSIDE_LIBRARY, f"the backup folder {backup} is inside the photo "
                       f"library {library}; choose a folder outside it")
        route = reachable_through(library, backup) if library else None
        if route is not None:
            raise Stop(EXIT_INSIDE_LIBRARY, f"the backup folder {backup} can be reached from "
                       f"inside the photo library, through {route} (a link or a mount); remove "
                       "that or choose another backup folder")
        fd = open_backup_folder(backup, args.create, args.quiet)
        try:
            run = Backup(kel, library, backup, fd, progress, args.verbose)
            try:
                incomplete = run.run(args.verify)
            finally:
                summary = summary_line(run, library, backup,
                                       sys.exc_info()[0] in (Interrupted, KeyboardInterrupt))
                if not args.quiet:
                    print(f"{PROGRAM}: {summary}", flush=True)
                    if run.verify_summary:
                        print(f"{PROGRAM}: {run.verify_summary}", flush=True)
        finally:
            os.close(fd)
    except FolderAbsent as stop:
        if args.scheduled:
            if not args.quiet:
                say(f"{stop.message}; no backup this time", NOTICE)
        else:
            say(stop.message)
        return scheduled_outcome(args, backup, stop.status)
    except Stop as stop:
        if stop.message:
            say(stop.message)
        return scheduled_outcome(args, backup, stop.status)
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    except OSError as error:
        say(f"{error.filename or backup}: {error.strerror}")
        return scheduled_outcome(args, backup, EXIT_INCOMPLETE)
    except sqlite3.Error as error:
        say(f"cannot write the state in {os.path.join(backup, STATE_DIR)}: {error}")
        return scheduled_outcome(args, backup, EXIT_INCOMPLETE)
    except RuntimeError as error:
        # Threads that cannot be started (a limit on processes): one line, not a traceback.
        say(f"cannot go on: {error} (is a limit on processes, ulimit -u, too low?)")
        return scheduled_outcome(args, backup, EXIT_INCOMPLETE)
    status = EXIT_OK
    if run.damaged:
        say(f"{run.damaged} copies in {backup} were damaged ({run.restored} copied again from "
            "the library, see above)")
        status = EXIT_DAMAGED
    elif run.failed:
        say(f"{run.failed} files could not be copied to {backup}; the next run tries again")
        status = EXIT_INCOMPLETE
    elif incomplete:
        say("the listing of the library was incomplete (see above); the next run looks again")
        status = EXIT_INCOMPLETE
    if many_changes(run.changed_files, run.copies_before):
        # Said even when quiet: this is what a failing disk or ransomware looks like.
        say(f"{run.changed_files} of the {run.copies_before} files with a copy in {backup} "
            "changed in the library since the last run; is that expected (a failing disk, a "
            "sync tool gone wrong or ransomware can do this)? Every previous copy is kept in "
            f"{os.path.join(backup, STATE_DIR, VERSIONS_DIR, run.version_folder)}")
        status = EXIT_MANY_CHANGES
    return scheduled_outcome(args, backup, status)
