#!/usr/bin/env python3
"""The server's run viewer in headless Chromium on a store of many runs: for each cold load (a
fresh browser profile), the first contentful paint, the moment the list of runs is shown and
the moment the newest run is drawn on the plan, from the page's navigation start; and the bytes
the page took over the network. Once over loopback, once on an emulated phone network.

    bench/server_pages/first_paint.py --build build [--runs 10000] [--loads 5] [--cores 0-3]

The store is made by bench_server_pages --store-only; the server runs on it as an operator runs
it. Prints figures (medians and ranges); asserts nothing.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from cdp import Browser  # noqa: E402

NETWORKS = {
    "loopback": None,
    # A phone on a middling mobile network: 150 ms round trips, 1.6 Mbit/s down, 750 kbit/s up.
    "phone network": {"offline": False, "latency": 150, "downloadThroughput": 1.6e6 / 8,
                      "uploadThroughput": 750e3 / 8},
}

MEASURE = """(() => {
  const nav = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  const mark = n => (performance.getEntriesByName(n)[0] || {}).startTime;
  const bytes = [nav].concat(performance.getEntriesByType('resource'))
    .reduce((s, e) => s + (e.transferSize || 0), 0);
  return {fcp: paint && paint.startTime, list: mark('longshot-list-shown'), run: mark('longshot-run-drawn'),
          bytes: bytes, resources: performance.getEntriesByType('resource').length + 1};
})()"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=10000)
    ap.add_argument("--loads", type=int, default=5)
    ap.add_argument("--cores", default="", help="taskset list for the server and the browser (default: any)")
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="ls-first-paint-")
    server = None
    try:
        made = subprocess.run([os.path.join(args.build, "bin", "bench_server_pages"), "--store-only", tmp,
                               "--runs", str(args.runs)], capture_output=True, text=True)
        print(made.stdout.strip())
        if made.returncode != 0:
            print(made.stderr)
            return 1
        pin = ["taskset", "-c", args.cores] if args.cores else []
        server = subprocess.Popen(pin + [os.path.join(args.build, "bin", "longshot-server"), "--port", "0", "--db",
                                         "sqlite:" + os.path.join(tmp, "runs.sqlite"), "--request-log", "off"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = re.search(r":(\d+)", server.stdout.readline()).group(1)
        url = "http://127.0.0.1:%s/runs/" % port
        for name, network in NETWORKS.items():
            got = {"fcp": [], "list": [], "run": []}
            weight = None
            for _ in range(args.loads):
                with Browser(args.chromium, tempfile.mkdtemp(dir=tmp), pin=args.cores) as b:
                    target = b.call("Target.createTarget", {"url": "about:blank"})["targetId"]
                    session = b.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
                    call = lambda m, p=None: b.call(m, p, session)  # noqa: E731
                    for domain in ("Page", "Runtime", "Network"):
                        call(domain + ".enable")
                    call("Emulation.setDeviceMetricsOverride",
                         {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
                    if network:
                        call("Network.emulateNetworkConditions", network)
                    call("Page.navigate", {"url": url})
                    from cdp import Page
                    page = Page(b, session)
                    page.wait_for(lambda: page.evaluate("window.LS && LS.page && LS.page.played ? 1 : 0"), 60)
                    m = page.evaluate(MEASURE)
                    for k in got:
                        if m.get(k) is not None:
                            got[k].append(m[k])
                    weight = (m["bytes"], m["resources"])
            print("%s: %d cold loads of a phone's screen (%s bytes over %d requests):" % (
                name, args.loads, "{:,}".format(weight[0]), weight[1]))
            for k, what in (("fcp", "first contentful paint"), ("list", "the runs listed"),
                            ("run", "the newest run drawn")):
                v = got[k]
                if v:
                    print("  %-24s median %6.0f ms (%0.f to %0.f)" % (what, statistics.median(v), min(v), max(v)))
        return 0
    finally:
        if server:
            server.terminate()
            server.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
