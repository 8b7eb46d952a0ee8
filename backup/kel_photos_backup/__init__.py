"""kel-photos-backup: keeps a backup folder holding a copy of every photo and video of the
library, sorted into YYYY/MM/ folders by capture month.

Each run lists the whole library once with `kel-photos list`, compares it with what the backup
folder's state says was copied, and exports only the files that are missing from the backup,
changed in the library, or whose copy no longer has the size and modification time it was
written with. Nothing is ever deleted from the backup, and nothing outside it is ever written.
See kel-photos-backup(1).
"""
