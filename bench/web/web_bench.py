#!/usr/bin/env python3
"""Figures of the browser build (prints them, asserts nothing):

  - download size: what a browser fetches for the game (wasm, content package, script), as
    stored and as sent with gzip and with brotli;
  - time to the interactive role selection in headless Chromium, from the page's navigation
    start to the first frame that shows it: cold (a fresh browser profile, everything over
    loopback from longshot-server) and warm (the same profile again: the versioned files come
    from the browser's cache);
  - frame time of a runner battle in Chromium's software WebGL (SwiftShader), beside the desktop
    build's frame of the same view on llvmpipe (bench_render), both on the same cores.

    bench/web/web_bench.py --build build --page build-web/play [--runs 5] [--cores 0,1]
"""
import argparse
import gzip
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from cdp import Browser  # noqa: E402

RUNNER_PLAY = (420, 501)


def pinned(cores, argv):
    return (["taskset", "-c", cores] if cores else []) + argv


def sizes(page):
    rows, total = [], {"raw": 0, "gz": 0, "br": 0}
    for name in sorted(os.listdir(page)):
        if not re.search(r"\.(wasm|data|js)$", name):
            continue
        path = os.path.join(page, name)
        raw = os.path.getsize(path)
        gz = os.path.getsize(path + ".gz") if os.path.exists(path + ".gz") else len(gzip.compress(open(path, "rb").read(), 9))
        br = os.path.getsize(path + ".br") if os.path.exists(path + ".br") else 0
        rows.append((name, raw, gz, br))
        total["raw"] += raw
        total["gz"] += gz
        total["br"] += br
    return rows, total


class Server:
    def __init__(self, build, page, cores, tmp):
        self.proc = subprocess.Popen(
            pinned(cores, [os.path.join(build, "bin", "longshot-server"), "--port", "0",
                           "--db", os.path.join(tmp, "runs.sqlite"), "--play-dir", page]),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        m = re.search(r":(\d+)", self.proc.stdout.readline())
        self.url = "http://127.0.0.1:%s/play/" % m.group(1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def interactive_ms(page, seconds=60):
    found = page.wait_for(lambda: [l for l in page.console() if "interactive after" in l], seconds)
    if not found:
        raise RuntimeError("no interactive line:\n" + "\n".join(page.console()))
    return float(re.search(r"interactive after (\d+) ms", found[-1]).group(1))


def main():
    ap = argparse.ArgumentParser(description="Figures of the browser build.")
    ap.add_argument("--build", required=True)
    ap.add_argument("--page", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cores", default="", help="taskset core list for Chromium, the server and bench_render")
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    try:
        args = ap.parse_args()
    except SystemExit as e:
        sys.exit(0 if e.code == 0 else 2)
    page_dir = os.path.abspath(args.page)

    rows, total = sizes(page_dir)
    print("download (bytes)                       stored      gzip    brotli")
    for name, raw, gz, br in rows:
        print("  %-34s %9d %9d %9d" % (name, raw, gz, br))
    print("  %-34s %9d %9d %9d   (%.2f MB gzip, %.2f MB brotli)" % (
        "total", total["raw"], total["gz"], total["br"], total["gz"] / 1e6, total["br"] / 1e6))

    tmp = tempfile.mkdtemp(prefix="longshot-web-bench-")
    server = Server(args.build, page_dir, args.cores, tmp)
    try:
        cold, warm = [], []
        for i in range(args.runs):
            profile = os.path.join(tmp, "profile-%d" % i)
            with Browser(args.chromium, profile, pin=args.cores) as b:
                p = b.open_page(server.url)
                cold.append(interactive_ms(p))
                p2 = b.open_page(server.url)
                warm.append(interactive_ms(p2))
        print("interactive role selection (ms, %d runs): cold median %.0f (min %.0f, max %.0f), "
              "warm median %.0f (min %.0f, max %.0f)" % (
                  args.runs, statistics.median(cold), min(cold), max(cold),
                  statistics.median(warm), min(warm), max(warm)))

        with Browser(args.chromium, os.path.join(tmp, "profile-frames"), pin=args.cores) as b:
            p = b.open_page(server.url, mobile=True)
            interactive_ms(p)
            p.touch("touchStart", [(RUNNER_PLAY[0], RUNNER_PLAY[1], 1)])
            p.browser.pump(0.1)
            p.touch("touchEnd", [])
            p.wait_for(lambda: json.loads(p.evaluate("UTF8ToString(Module._longshot_status())"))["scene"] == "L1_Envi", 30)
            p.browser.pump(6.0)  # past the load and a full window of frames
            s = json.loads(p.evaluate("UTF8ToString(Module._longshot_status())"))
            work, interval = s["frameMs"]
            print("runner battle in Chromium (SwiftShader WebGL2, 1280x720, quality %s): %.1f ms of work a frame, "
                  "%.1f ms from frame to frame (%.0f frames a second)" % (s.get("quality", "?"), work, interval,
                                                                        1000 / interval))
    finally:
        server.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    bench = os.path.join(args.build, "bin", "bench_render")
    if os.path.exists(bench):
        # bench_render pins itself to two cores unless told not to; here the cores are ours.
        r = subprocess.run(pinned(args.cores, [bench, "--views", "level", "--no-auto", "--rounds", "3", "--no-pin"]),
                           capture_output=True,
                           text=True, env=dict(os.environ, SDL_VIDEODRIVER="offscreen"))
        lines = [l for l in r.stdout.splitlines() if l.startswith("view ") or l.startswith("level ")]
        print("desktop build, same view on llvmpipe (bench_render, frame_ms per quality tier):")
        for l in lines:
            print("  " + " ".join(l.split()[:4]))


if __name__ == "__main__":
    main()
