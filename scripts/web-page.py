#!/usr/bin/env python3
"""Lays out the browser build's page: the linked longshot.js, .wasm and .data under names that
carry their content's digest (so they can be cached for good), index.html and the manifest
naming them, the icon, and a gzip copy (and a brotli one, when the brotli tool is installed)
beside every file a browser downloads.

usage: web-page.py --built DIR --page DIR --icon PNG --out DIR
"""
import argparse
import gzip
import hashlib
import os
import shutil
import subprocess
import sys


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()[:12]


def compress(path):
    with open(path, "rb") as f:
        raw = f.read()
    # mtime 0: the same input gives the same bytes.
    with open(path + ".gz", "wb") as f:
        f.write(gzip.compress(raw, 9, mtime=0))
    brotli = shutil.which("brotli")
    if brotli:
        subprocess.run([brotli, "-f", "-q", "11", "-o", path + ".br", path], check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--built", required=True)
    ap.add_argument("--page", required=True)
    ap.add_argument("--icon", required=True)
    ap.add_argument("--out", required=True)
    try:
        a = ap.parse_args()
    except SystemExit as e:
        sys.exit(0 if e.code == 0 else 2)

    if os.path.isdir(a.out):
        shutil.rmtree(a.out)
    os.makedirs(a.out)
    names, sizes = {}, {}
    for ext in ("js", "wasm", "data"):
        src = os.path.join(a.built, "longshot." + ext)
        name = "longshot.%s.%s" % (digest(src), ext)
        shutil.copyfile(src, os.path.join(a.out, name))
        names[ext], sizes[ext] = name, os.path.getsize(src)
    shutil.copyfile(a.icon, os.path.join(a.out, "icon.png"))

    with open(os.path.join(a.page, "index.html"), encoding="utf-8") as f:
        html = f.read()
    for key, value in {
        "@JS@": names["js"], "@WASM@": names["wasm"], "@DATA@": names["data"],
        "@WASM_SIZE@": str(sizes["wasm"]), "@DATA_SIZE@": str(sizes["data"]),
        "@ICON@": "icon.png", "@MANIFEST@": "manifest.webmanifest",
    }.items():
        html = html.replace(key, value)
    with open(os.path.join(a.out, "index.html"), "w", encoding="utf-8") as f:
        f.write(html)
    with open(os.path.join(a.page, "manifest.webmanifest"), encoding="utf-8") as f:
        manifest = f.read().replace("@ICON_NAME@", "icon.png")
    with open(os.path.join(a.out, "manifest.webmanifest"), "w", encoding="utf-8") as f:
        f.write(manifest)

    for name in list(names.values()) + ["index.html", "manifest.webmanifest"]:
        compress(os.path.join(a.out, name))
    packed = sum(os.path.getsize(os.path.join(a.out, names[e] + ".gz")) for e in ("wasm", "data", "js"))
    print("web-page: %s: wasm %d, data %d bytes; %d bytes gzip-compressed" %
          (a.out, sizes["wasm"], sizes["data"], packed))


if __name__ == "__main__":
    main()
