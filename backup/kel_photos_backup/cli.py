"""The command line: options, the run, its summary and its exit status."""

import argparse
import os
import shutil
import signal
import sqlite3
import sys

from .location import is_inside, library_root
from .lock import open_backup_folder
from .progress import human_bytes
from .run import Backup
from .state import STATE_DIR
from .status import (EXIT_DAMAGED, EXIT_INCOMPLETE, EXIT_INSIDE_LIBRARY, EXIT_OK, EXIT_USAGE,
                     PROGRAM, Stop, say)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Copy every photo and video of the library that is missing or out of date "
        "in BACKUP_FOLDER, sorted into YYYY/MM/ folders by capture month.",
        epilog="Exit status: 0 the backup holds every listed file; 1 some file could not be "
        "copied or some library folder could not be read (the next run tries again); 2 usage "
        "error; 3 kel-photos has no access to the library; 4 the backup folder does not exist; "
        "5 the backup folder is inside the library; 6 another run is using the backup folder; "
        "7 a run that started hours ago still holds the backup folder; 8 --verify found "
        "damaged copies.")
    parser.add_argument("backup", metavar="BACKUP_FOLDER", help="the folder to back up into")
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
    return parser.parse_args(argv)


def terminate(signum, frame):
    raise Stop(128 + signum)


def main(argv):
    args = parse_arguments(argv)
    kel = os.environ.get("KEL_PHOTOS") or "kel-photos"
    if os.sep not in kel and shutil.which(kel) is None:
        say(f"cannot find {kel} on PATH; set KEL_PHOTOS")
        return EXIT_USAGE
    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGHUP, terminate)
    backup = os.path.abspath(args.backup)
    progress = args.progress if args.progress is not None else sys.stderr.isatty()
    run = None
    try:
        library = library_root(os.environ)
        # Refused before anything is created: a backup inside the library would be listed,
        # and copied into itself, on every later run.
        if library and is_inside(backup, library):
            raise Stop(EXIT_INSIDE_LIBRARY, f"the backup folder {backup} is inside the photo "
                       f"library {library}; choose a folder outside it")
        fd = open_backup_folder(backup, args.create, args.quiet)
        try:
            run = Backup(kel, backup, fd, progress, args.verbose)
            try:
                incomplete = run.run(args.verify)
            finally:
                summary = (f"{library or 'the library'} -> {backup}: {run.copied} copied "
                           f"({human_bytes(run.copied_bytes)}), {run.unchanged} unchanged, "
                           f"{run.failed} failed")
                if not args.quiet:
                    print(f"{PROGRAM}: {summary}", flush=True)
                    if run.verify_summary:
                        print(f"{PROGRAM}: {run.verify_summary}", flush=True)
        finally:
            os.close(fd)
    except Stop as stop:
        if stop.message:
            say(stop.message)
        return stop.status
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    except OSError as error:
        say(f"{error.filename or backup}: {error.strerror}")
        return EXIT_INCOMPLETE
    except sqlite3.Error as error:
        say(f"cannot write the state in {os.path.join(backup, STATE_DIR)}: {error}")
        return EXIT_INCOMPLETE
    if run.damaged:
        say(f"{run.damaged} copies in {backup} were damaged ({run.restored} copied again from "
            "the library, see above)")
        return EXIT_DAMAGED
    if run.failed:
        say(f"{run.failed} files could not be copied to {backup}; the next run tries again")
        return EXIT_INCOMPLETE
    if incomplete:
        say("the listing of the library was incomplete (see above); the next run looks again")
        return EXIT_INCOMPLETE
    return EXIT_OK
