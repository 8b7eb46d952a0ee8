from kel_photos_backup.refile import copy_month, misfiled, stem
from tests.utc import UtcTestCase


class RefileTest(UtcTestCase):
    def test_copy_month(self):
        for path, month in [("2016/09/IMG_1.jpg", "2016/09"), ("undated/IMG_1.jpg", "undated"),
                            ("other-files/2016/09/a.txt", None), ("2016/9/IMG_1.jpg", None),
                            ("2016/09/deeper/IMG_1.jpg", None), ("IMG_1.jpg", None)]:
            with self.subTest(path=path):
                self.assertEqual(copy_month(path), month)

    def test_misfiled(self):
        cases = [
            ("2026/12/IMG_1.jpg", "2016-09-21T10:00:00.000Z", "2016/09"),
            ("2016/09/IMG_1.jpg", "2016-09-21T10:00:00.000Z", None),
            ("undated/IMG_1.jpg", "2016-09-21T10:00:00.000Z", "2016/09"),
            ("2026/12/IMG_1.jpg", None, None),  # the date is missing, not changed
            ("2026/12/IMG_1.jpg", "garbage", None),
            ("other-files/IMG_1.jpg", "2016-09-21T10:00:00.000Z", None),
        ]
        for path, created, month in cases:
            with self.subTest(path=path, created=created):
                self.assertEqual(misfiled(path, created), month)

    def test_stem(self):
        for leaf, expected in [("IMG_1.jpg", "IMG_1"), ("IMG_1 (2).jpg", "IMG_1 (2)"),
                               ("a.tar.gz", "a.tar"), (".hidden", ".hidden"), ("name", "name")]:
            with self.subTest(leaf=leaf):
                self.assertEqual(stem(leaf), expected)
