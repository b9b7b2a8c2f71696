#!/usr/bin/env python3
"""Lays out the content the browser build packages: the game's content folder without its
generators and the server's seed data, with every WAV sound encoded as Ogg Vorbis (the game
reads either; a browser downloads a tenth of the bytes). Files that did not change since the
last run are left alone, so a rebuild re-encodes nothing.

usage: web-content.py --content DIR --out DIR [--quality Q] [--stamp FILE]
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys

SKIPPED_DIRS = {"_generator"}
SKIPPED_TOP = {"server"}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--content", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--quality", default="3", help="oggenc's quality, -1 to 10 (default 3)")
    ap.add_argument("--stamp", help="a file touched when the layout is complete")
    try:
        a = ap.parse_args()
    except SystemExit as e:
        sys.exit(0 if e.code == 0 else 2)
    if not shutil.which("oggenc"):
        print("web-content: oggenc is missing (Debian's vorbis-tools; scripts/install-deps.sh brings it)",
              file=sys.stderr)
        sys.exit(1)

    wanted = set()
    encoded = copied = 0
    for root, dirs, files in os.walk(a.content):
        rel = os.path.relpath(root, a.content)
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not (rel == "." and d in SKIPPED_TOP))
        for name in sorted(files):
            src = os.path.join(root, name)
            if name.endswith(".wav"):
                dst = os.path.join(a.out, rel, name[:-4] + ".ogg")
                wanted.add(os.path.normpath(dst))
                if not os.path.exists(dst) or os.path.getmtime(dst) < os.path.getmtime(src):
                    os.makedirs(os.path.dirname(dst), exist_ok=True)
                    # A fixed stream serial: the same sound gives the same bytes.
                    subprocess.run(["oggenc", "-Q", "-q", a.quality, "--serial", "1", "-o", dst + ".part", src],
                                   check=True)
                    os.replace(dst + ".part", dst)
                    encoded += 1
            else:
                dst = os.path.join(a.out, rel, name)
                wanted.add(os.path.normpath(dst))
                if not os.path.exists(dst) or not filecmp.cmp(src, dst, shallow=False):
                    os.makedirs(os.path.dirname(dst), exist_ok=True)
                    shutil.copyfile(src, dst)
                    copied += 1
    removed = 0
    for root, _, files in os.walk(a.out):
        for name in files:
            path = os.path.normpath(os.path.join(root, name))
            if path not in wanted:
                os.remove(path)
                removed += 1
    if a.stamp:
        with open(a.stamp, "w") as f:
            f.write("%d files\n" % len(wanted))
    print("web-content: %s: %d files (%d sounds encoded, %d copied, %d removed)"
          % (a.out, len(wanted), encoded, copied, removed))


if __name__ == "__main__":
    main()
