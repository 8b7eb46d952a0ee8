import os
import tempfile
import unittest

from kel_photos_backup.lock import printable
from kel_photos_backup.schedule import (age_text, note_attempt, note_complete, overdue_notice,
                                        read_record, record_name, state_folder)
from kel_photos_backup.status import Stop, journal_prefix, seconds_setting

DAY = 86400


class AgeTest(unittest.TestCase):
    def test_age_text(self):
        for seconds, text in [(0, "less than a minute"), (59, "less than a minute"),
                              (60, "1 minute"), (3599, "59 minutes"), (3600, "1 hour"),
                              (DAY - 1, "23 hours"), (DAY, "1 day"), (12 * DAY + 7000, "12 days")]:
            with self.subTest(seconds=seconds):
                self.assertEqual(age_text(seconds), text)

    def test_overdue_notice(self):
        now = 1_000_000_000
        cases = [
            ({}, 7, None),
            ({"complete": now - 6 * DAY}, 7, None),
            ({"complete": now - 7 * DAY}, 7, None),
            ({"complete": now - 12 * DAY}, 7, "the last complete backup to /b was 12 days ago"),
            ({"complete": now - 12 * DAY}, 0, None),  # 0: never overdue
            ({"complete": now - 12 * DAY}, 30, None),
            ({"complete": now - 2 * 3600}, 1 / 24, "the last complete backup to /b was 2 hours "
             "ago"),
            ({"first_try": now - 9 * DAY}, 7, "there has been no complete backup to /b in the 9 "
             "days since the first try"),
            ({"first_try": now - DAY}, 7, None),
        ]
        for record, days, notice in cases:
            with self.subTest(record=record, days=days):
                self.assertEqual(overdue_notice(record, "/b", now, days), notice)


class RecordTest(unittest.TestCase):
    def test_state_folder(self):
        cases = [
            ({"XDG_STATE_HOME": "/s", "HOME": "/h"}, "/s/kel-photos-backup"),
            ({"XDG_STATE_HOME": "relative", "HOME": "/h"}, "/h/.local/state/kel-photos-backup"),
            ({"HOME": "/h"}, "/h/.local/state/kel-photos-backup"),
        ]
        for environ, folder in cases:
            with self.subTest(environ=environ):
                self.assertEqual(state_folder(environ), folder)

    def test_record_names_are_file_names(self):
        self.assertEqual(record_name("/media/disk/photos"), "%2Fmedia%2Fdisk%2Fphotos.json")
        self.assertEqual(record_name("/a%2Fb"), "%2Fa%252Fb.json")
        long_name = record_name("/" + "x" * 300)
        self.assertEqual(len(long_name), 64 + 5)
        self.assertNotIn("/", long_name)

    def test_records_are_kept_per_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(read_record(folder, "/b"), {})
            note_attempt(folder, "/b", 100)
            note_attempt(folder, "/b", 200)  # the first try stays the first
            self.assertEqual(read_record(folder, "/b"), {"first_try": 100})
            note_complete(folder, "/b", 300)
            self.assertEqual(read_record(folder, "/b"), {"complete": 300})
            note_attempt(folder, "/b", 400)
            self.assertEqual(read_record(folder, "/b"), {"complete": 300})
            self.assertEqual(read_record(folder, "/c"), {})
            # A record that is not one of this folder's, or not JSON, counts as none.
            with open(os.path.join(folder, record_name("/c")), "w") as file:
                file.write('{"folder": "/b", "complete": 1}')
            self.assertEqual(read_record(folder, "/c"), {})
            with open(os.path.join(folder, record_name("/c")), "w") as file:
                file.write("not json")
            self.assertEqual(read_record(folder, "/c"), {})


class StatusTest(unittest.TestCase):
    def test_journal_prefix(self):
        self.assertEqual(journal_prefix(3, True), "<3>")
        self.assertEqual(journal_prefix(3, False), "")

    def test_seconds_setting(self):
        cases = [("", 60, 1, 60), ("1", 60, 1, 1.0), ("2.5", 60, 1, 2.5), ("0", 60, 0, 0.0),
                 ("0", 60, 1, Stop), ("0.001", 60, 1, Stop), ("-3", 60, 0, Stop),
                 ("soon", 60, 0, Stop), ("nan", 60, 1, Stop)]
        for text, default, minimum, expected in cases:
            with self.subTest(text=text, minimum=minimum):
                os.environ["KEL_TEST_SECONDS"] = text
                try:
                    if expected is Stop:
                        with self.assertRaises(Stop) as stopped:
                            seconds_setting("KEL_TEST_SECONDS", default, minimum)
                        self.assertEqual(stopped.exception.status, 2)
                    else:
                        self.assertEqual(seconds_setting("KEL_TEST_SECONDS", default, minimum),
                                         expected)
                finally:
                    del os.environ["KEL_TEST_SECONDS"]

    def test_printable_command_lines(self):
        cases = [
            (b"kel-photos-backup /media/disk", "kel-photos-backup /media/disk"),
            (b"evil \x1b[2J\x1b[31mred", "evil \\x1b[2J\\x1b[31mred"),
            (b"two\nlines\rback", "two\\nlines\\rback"),
            (b"caf\xc3\xa9 \xff", "caf\u00e9 \\xff"),
            (b"back\\slash", "back\\\\slash"),
            (b"\xe2\x80\xaereversed", "\\u202ereversed"),
        ]
        for raw, text in cases:
            with self.subTest(raw=raw):
                self.assertEqual(printable(raw), text)
