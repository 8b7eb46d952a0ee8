"""Where the library is found: the user-dirs.dirs text, the environment, and folder comparison."""

import os
import tempfile
import unittest

from kel_photos_backup.location import (is_inside, library_root, normal_folder,
                                        pictures_dir_from_user_dirs)


class PicturesDirFromUserDirsTest(unittest.TestCase):
    def test_lines(self):
        home = "/home/alice"
        cases = [
            ("quoted with $HOME", 'XDG_PICTURES_DIR="$HOME/Bilder"\n', "/home/alice/Bilder"),
            ("unquoted absolute", "XDG_PICTURES_DIR=/data/photos\n", "/data/photos"),
            ("blanks around", '  XDG_PICTURES_DIR = "/p"  \n', "/p"),
            ("escaped quote", 'XDG_PICTURES_DIR="/a\\"b"\n', '/a"b'),
            ("unclosed quote is skipped", 'XDG_PICTURES_DIR="/a\n', None),
            ("relative is skipped", "XDG_PICTURES_DIR=photos\n", None),
            ("$HOMEx is no $HOME", 'XDG_PICTURES_DIR="$HOMEx/p"\n', None),
            ("last usable line wins", 'XDG_PICTURES_DIR="/one"\nXDG_PICTURES_DIR="/two"\n'
             'XDG_PICTURES_DIR="rel"\n', "/two"),
            ("other keys ignored", 'XDG_MUSIC_DIR="/m"\n# XDG_PICTURES_DIR="/c"\n', None),
            ("no sign", 'XDG_PICTURES_DIR "/p"\n', None),
            ("bare $HOME", "XDG_PICTURES_DIR=$HOME\n", "/home/alice"),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                self.assertEqual(pictures_dir_from_user_dirs(text, home), expected)

    def test_home_needed_for_home_paths(self):
        self.assertIsNone(pictures_dir_from_user_dirs('XDG_PICTURES_DIR="$HOME/P"\n', ""))


class LibraryRootTest(unittest.TestCase):
    def test_environment(self):
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(tmp, "config")
            os.mkdir(config)
            with open(os.path.join(config, "user-dirs.dirs"), "w") as file:
                file.write('XDG_PICTURES_DIR="$HOME/Fotos"\n')
            cases = [
                ("XDG_PICTURES_DIR first", {"HOME": "/h", "XDG_PICTURES_DIR": "/x",
                                            "XDG_CONFIG_HOME": config}, "/x"),
                ("the home folder itself is refused", {"HOME": "/h", "XDG_PICTURES_DIR": "/h/",
                                                       "XDG_CONFIG_HOME": config}, "/h/Fotos"),
                ("relative value refused", {"HOME": "/h", "XDG_PICTURES_DIR": "p",
                                            "XDG_CONFIG_HOME": config}, "/h/Fotos"),
                ("user-dirs.dirs", {"HOME": "/h", "XDG_CONFIG_HOME": config}, "/h/Fotos"),
                ("default", {"HOME": "/h", "XDG_CONFIG_HOME": os.path.join(tmp, "none")},
                 "/h/Pictures"),
            ]
            for what, environ, expected in cases:
                with self.subTest(what):
                    self.assertEqual(library_root(environ), expected)


class FoldersTest(unittest.TestCase):
    def test_normal_folder(self):
        cases = [("/a/b/", "/a/b"), ("/a//b/./c/..", "/a/b"), ("//a", "/a"), ("", ""),
                 ("/", "/")]
        for path, expected in cases:
            with self.subTest(path):
                self.assertEqual(normal_folder(path), expected)

    def test_is_inside(self):
        with tempfile.TemporaryDirectory() as tmp:
            library = os.path.join(tmp, "Pictures")
            os.makedirs(os.path.join(library, "album"))
            os.symlink(os.path.join(library, "album"), os.path.join(tmp, "link"))
            cases = [
                ("the library itself", library, True),
                ("a folder in it", os.path.join(library, "album"), True),
                ("through a link", os.path.join(tmp, "link"), True),
                ("a sibling sharing the prefix", library + "2", False),
                ("the parent", tmp, False),
            ]
            for what, folder, expected in cases:
                with self.subTest(what):
                    self.assertEqual(is_inside(folder, library), expected)


if __name__ == "__main__":
    unittest.main()
