"""A copy filed under the wrong month, by a run that could not read capture dates, moves with
its sidecars to the month it was taken in once the date is known."""

import os
import time

from .support import sample, stamps, tree
from .test_schedule import ScheduledCase


class LateDateTest(ScheduledCase):
    def setUp(self):
        super().setUp()
        self.add("trip/IMG_1.jpg", sample("Apple.jpg"))
        self.add("trip/IMG_1.xmp", b"<x:xmpmeta label='red'/>")
        self.add("trip/IMG_1.jpg.xmp", b"<x:xmpmeta rating='5'/>")
        self.add("notes.txt", b"notes")
        # A kel-photos that cannot read dates: every capture time is the file's time.
        self.dateless = self.listing_filter("dateless", 'record["created"] = record["modified"]')

    def listing_filter(self, name, change):
        """A kel-photos whose listing has each record changed by the Python statement change."""
        path = os.path.join(self.tmp, f"{name}-kel-photos")
        with open(path, "w") as file:
            file.write(f"""#!/bin/sh
if [ "$1" = list ]; then
  '{self.kel}' list | python3 -c '
import json, sys
for line in sys.stdin:
    record = json.loads(line)
    {change}
    print(json.dumps(record, separators=(",", ":")))'
  exit $?
fi
exec '{self.kel}' "$@"
""")
        os.chmod(path, 0o755)
        return path

    def file_month(self, path):
        return time.strftime("%Y/%m", time.gmtime(os.stat(os.path.join(self.library,
                                                                        path)).st_mtime))

    def test_a_copy_and_its_sidecars_move_to_their_month(self):
        wrong = self.file_month("trip/IMG_1.jpg")
        run = self.run_with("--create", self.backup, env={"KEL_PHOTOS": self.dateless})
        self.assertEqual(run.returncode, 0, run.stderr)
        filed = tree(self.backup)
        self.assertIn(f"{wrong}/IMG_1.jpg".encode(), filed)
        self.assertIn(f"{wrong}/IMG_1.jpg.xmp".encode(), filed)
        # Another photo has taken the plain name in the right month meanwhile.
        self.add("other/IMG_1.jpg", sample("Apple.jpg") + b"another shot")

        run = self.run_with("--verbose", self.backup)

        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"moved {self.backup}/{wrong}/IMG_1.jpg to {self.backup}/2016/09/IMG_1 "
                      "(2).jpg\n", run.stdout)
        self.assertIn(": 1 copied (", run.stdout)
        self.assertIn(", 1 unchanged, 0 failed, 1 moved to the month they were "
                      "taken in;", run.stdout)
        after = tree(self.backup)
        self.assertNotIn(f"{wrong}/IMG_1.jpg".encode(), after, run.stdout)
        self.assertEqual(after[b"2016/09/IMG_1 (2).jpg"], sample("Apple.jpg"))
        self.assertEqual(after[b"2016/09/IMG_1 (2).xmp"], b"<x:xmpmeta label='red'/>")
        self.assertEqual(after[b"2016/09/IMG_1 (2).jpg.xmp"], b"<x:xmpmeta rating='5'/>")
        self.assertEqual(after[b"2016/09/IMG_1.jpg"], sample("Apple.jpg") + b"another shot")
        self.assertEqual(len(after), len(filed) + 1)
        # Settled: the next run moves and writes nothing.
        before = stamps(self.backup)
        run = self.run_with(self.backup)
        self.assertIn(": 0 copied (0 B), 2 unchanged, 0 failed;", run.stdout)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual({path: stamp for path, stamp in stamps(self.backup).items()
                          if not path.startswith(".kel-photos-backup")},
                         {path: stamp for path, stamp in before.items()
                          if not path.startswith(".kel-photos-backup")})
        # And a restore puts everything back where it was in the library.
        target = os.path.join(self.tmp, "restored")
        restored = self.run_with("--restore", target, self.backup)
        self.assertEqual(restored.returncode, 0, restored.stderr)
        self.assertEqual(tree(target), tree(self.library))

    def test_a_capture_time_that_is_not_known_moves_nothing(self):
        self.assertEqual(self.run_with("--create", self.backup).returncode, 0)
        before = tree(self.backup)
        run = self.run_with(self.backup, env={"KEL_PHOTOS": self.listing_filter(
            "unknown", 'record.pop("created", None)')})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(self.backup), before)
        self.assertNotIn("moved", run.stdout)
