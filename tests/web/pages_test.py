#!/usr/bin/env python3
"""The server's own pages in headless Chromium (driven over its DevTools protocol) against
longshot-server on a store seeded with real runs (recorded by longshot-sim's runner bot and
uploaded as the game uploads them) and analytics events:

    tests/web/pages_test.py --build build [--chromium /usr/bin/chromium] [--only NAME] [--pictures DIR]

The run viewer and the operator's page load without console errors on a phone's screen and a
wide one; the plan shows the level (key pixels: a cover, the grass, the water, the sniper's post)
and a run's path where the run went (its re-run on the page lies on the recorded body's trace);
playback moves the marker, pauses, seeks and runs faster; the operator's plots show the seeded
counts once the token is given, and ask for it before. Prints one line per test and "N passed,
N failed" at the end; exits 1 when any failed, 2 on bad arguments.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser  # noqa: E402
from harness import check, run_tests  # noqa: E402

TOKEN = "pages-test-token-0123456789"
# The seeded battles of today, by event name.
EVENTS = {"play_runner": 6, "win_runner": 3, "lose_runner": 2, "play_sniper": 5, "win_sniper": 1, "lose_sniper": 4}
# The page's colours of what the tests look for (pages' level.js).
CRATE, GRASS, WATER, SNIPER, MARKER = (0xc0, 0x8b, 0x45), (0x6c, 0x9a, 0x50), (0x4f, 0x82, 0xab), \
    (0xc0, 0x18, 0x2a), (0xff, 0xd4, 0x00)
PATH = ((0x1f, 0x5f, 0xbf), (0xe0, 0x30, 0x1e))


def near(rgba, rgb, tolerance=18):
    return all(abs(a - b) <= tolerance for a, b in zip(rgba[:3], rgb))


class Fixture:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="longshot-pages-test-")
        self.server = None
        self.runs = []  # (id, trace samples {tick: (x, z)})

    def bin(self, name):
        return os.path.join(self.args.build, "bin", name)

    def start_server(self):
        token = os.path.join(self.tmp, "token")
        with open(token, "w") as f:
            f.write(TOKEN + "\n")
        log = open(os.path.join(self.tmp, "server.log"), "w")
        # Nobody is an operator by address: the page has to use the token.
        self.server = subprocess.Popen(
            [self.bin("longshot-server"), "--port", "0", "--db", os.path.join(self.tmp, "runs.sqlite"),
             "--operator-address", "none", "--operator-token-file", token, "--upload-per-minute", "0",
             "--queries-per-minute", "0"],
            stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.server.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        check(m, "the server did not say where it listens: " + line)
        self.base = "http://127.0.0.1:%s/" % m.group(1)

    def seed(self):
        # Three different runs of the runner bot, each uploaded to the server after its finish.
        for n, extra in enumerate((["--route", "covers"], ["--input", "joystick"], [])):
            trace = os.path.join(self.tmp, "trace%d.csv" % n)
            r = subprocess.run([self.bin("longshot-sim"), "record", "--seed", "1", "--no-sniper", "--trace", trace,
                                "--out", os.path.join(self.tmp, "run%d.json" % n), "--server", self.base, *extra],
                               capture_output=True, text=True, timeout=300)
            check(r.returncode == 0 and "uploaded" in r.stdout, "recording a run failed: " + r.stdout + r.stderr)
            samples = {}
            with open(trace) as f:
                for row in f:
                    tick, x, _, z, _ = row.strip().split(",")
                    samples[int(tick)] = (float(x), float(z))
            self.runs.append(samples)
        listed = self.get_json("runs/api/list")["runs"]
        check(len(listed) == 3, "the server lists %d runs, not 3" % len(listed))
        self.run_ids = [r["id"] for r in reversed(listed)]  # in the order recorded
        # Today's battle events, as the game posts them.
        events, seq = [], 0
        for name, count in EVENTS.items():
            for _ in range(count):
                seq += 1
                events.append({"name": name, "time": 621355968000000000 + int(time.time()) * 10000000,
                               "session": "pages-test", "seq": seq})
        version = self.get_json("runs/api/versions")["current"]
        self.post("LogEvents", {"GID": 0, "GameVersion": version, "events": events})
        # Two uploads refused: one without its stop, one steered from where no body stood.
        with open(os.path.join(self.tmp, "run0.json")) as f:
            run = json.load(f)
        cut = {"frames": run["frames"][:-1]}
        moved = json.loads(json.dumps(run))
        moved["frames"][10]["runData"]["ptJS"]["x"] += 5000
        for forged in (cut, moved):
            self.post("SaveDataRunner", {"GID": 0, "GameVersion": version, "data": json.dumps(forged)})
        # Refusals reach the store about a second later (and today's counts are read again
        # every ten seconds): wait until the operator's endpoint has them.
        time.sleep(1.5)  # asked before they are written, the counts of today are kept for ten seconds
        deadline = time.monotonic() + 30
        while sum(r["count"] for r in self.get_json("stats/api/runs", TOKEN)["refused"]) < 2:
            check(time.monotonic() < deadline, "the refusals were not counted")
            time.sleep(0.5)

    def post(self, function, record):
        encoded = subprocess.run([self.bin("longshot-codec"), "encode"], input=json.dumps(record),
                                 capture_output=True, text=True, check=True).stdout.strip()
        # The game escapes the payload once more inside the form (the server undoes both).
        body = ("data=" + urllib.parse.quote(urllib.parse.quote(encoded, safe=""), safe="")).encode()
        with urllib.request.urlopen(self.base + "Server/WebService/main.asmx/" + function, body, timeout=10) as r:
            check(r.status == 200, "%s answered %d" % (function, r.status))

    def get_json(self, path, token=None):
        request = urllib.request.Request(self.base + path)
        if token:
            request.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(request, timeout=10) as r:
            return json.loads(r.read())

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def browser(self):
        return Browser(self.args.chromium, tempfile.mkdtemp(prefix="profile-", dir=self.tmp))


# --- the page ------------------------------------------------------------------------------------

def open_page(fx, browser, path, ready, mobile=False):
    width, height = (390, 844) if mobile else (1280, 720)
    page = browser.open_page(fx.base + path, width=width, height=height, mobile=mobile, scale=2 if mobile else 1)
    page.call("Log.enable")
    check(page.wait_for(lambda: page.evaluate(ready), 30), "%s did not get ready:\n%s" % (path, problems(page)))
    return page


def problems(page, since=0):
    """Console lines and the browser's own errors (failed loads, refused scripts) of the page,
    from event `since` of the browser's on."""
    page.browser.pump()
    lines = page.console() if since == 0 else []
    for e in page.browser.events[since:]:
        if e.get("sessionId") == page.session and e["method"] == "Log.entryAdded":
            entry = e["params"]["entry"]
            if entry.get("level") in ("error", "warning"):
                lines.append("%s: %s %s" % (entry["level"], entry.get("text"), entry.get("url", "")))
    return lines


def probe(page, x, z):
    return page.evaluate("LS.page.view.probe(%r, %r)" % (x, z))


def wait_value(page, expression, test, seconds, what):
    value = page.wait_for(lambda: test(page.evaluate(expression)), seconds)
    check(value, "%s within %s s: %s" % (what, seconds, page.evaluate(expression)))


# --- tests ---------------------------------------------------------------------------------------

VIEWER_READY = "window.LS && LS.page && LS.page.ready && LS.page.played ? 1 : 0"
STATS_READY = "window.LS && LS.stats && LS.stats.ready ? 1 : 0"


def test_each_page_loads_without_console_errors_on_a_phone_and_a_wide_screen(fx):
    with fx.browser() as b:
        for mobile in (True, False):
            for path, ready in (("runs/", VIEWER_READY), ("stats/#token=" + TOKEN, STATS_READY)):
                page = open_page(fx, b, path, ready, mobile)
                page.browser.pump(0.3)
                check(not problems(page), "%s (%s) printed:\n%s" % (path, "phone" if mobile else "wide",
                                                                   "\n".join(problems(page))))
                wide = page.evaluate("document.documentElement.scrollWidth - innerWidth")
                check(wide <= 0, "%s is %d px wider than the screen" % (path, wide))
                if fx.args.pictures:
                    page.screenshot(os.path.join(fx.args.pictures, "%s-%s.png" % (
                        path.split("/")[0], "phone" if mobile else "wide")))
        page = open_page(fx, b, "runs/", VIEWER_READY, mobile=True)
        check(page.evaluate("LS.page.view.upright"), "a phone's plan is not drawn upright")


def test_the_plan_shows_the_level(fx):
    with fx.browser() as b:
        page = open_page(fx, b, "runs/", VIEWER_READY)
        # Seek to the start so that the path's marker covers nothing but the start.
        page.evaluate("LS.page.view.played = null, LS.page.view.draw(), 1")
        # A cover block (CoverBlock_05), open water beside the course, the computer sniper's post.
        for what, (x, z), rgb in (("a cover", (6, -124), CRATE), ("the water", (27, -100), WATER),
                                  ("the sniper's post", tuple(page.evaluate("[LS.page.plan.sniper.x, "
                                                                            "LS.page.plan.sniper.z]")), SNIPER)):
            pixel = probe(page, x, z)
            check(near(pixel, rgb), "%s at (%s, %s) is %s, not %s" % (what, x, z, pixel, rgb))
        # Grass out of the sniper's sight: a hidden mesh cell on the start field.
        hidden = page.evaluate("""(() => { const s = LS.page.plan.sight;
            for (let j = 0; j < s.h; j++) for (let i = 0; i < s.w; i++) {
              const x = s.x0 + (i + 0.5) * s.cell, z = s.z0 + (j + 0.5) * s.cell;
              if (z < -200 && z > -220 && x > -20 && x < -10 && s.v[j * s.w + i] === 2 &&
                  s.v[j * s.w + i - 1] === 2 && s.v[j * s.w + i + 1] === 2 &&
                  s.v[(j - 1) * s.w + i] === 2 && s.v[(j + 1) * s.w + i] === 2) return [x, z];
            } return null; })()""")
        check(hidden, "no cell of the start field is out of the sniper's sight")
        pixel = probe(page, *hidden)
        check(near(pixel, GRASS), "the grass at %s is %s, not %s" % (hidden, pixel, GRASS))
        # And where the sniper sees, the same grass is lit.
        seen = page.evaluate("""(() => { const s = LS.page.plan.sight;
            for (let j = 1; j < s.h - 1; j++) for (let i = 1; i < s.w - 1; i++) {
              const x = s.x0 + (i + 0.5) * s.cell, z = s.z0 + (j + 0.5) * s.cell;
              if (z < -200 && z > -220 && s.v[j * s.w + i] === 1 && s.v[j * s.w + i - 1] === 1 &&
                  s.v[j * s.w + i + 1] === 1 && s.v[(j - 1) * s.w + i] === 1 && s.v[(j + 1) * s.w + i] === 1)
                return [x, z];
            } return null; })()""")
        check(seen, "no cell of the start field is in the sniper's sight")
        lit = probe(page, *seen)
        check(sum(lit[:3]) > sum(GRASS) + 60, "grass in the sniper's sight at %s is not lit: %s" % (seen, lit))


def test_a_runs_path_is_drawn_where_the_run_went(fx):
    with fx.browser() as b:
        for n, run in enumerate(fx.run_ids):
            page = open_page(fx, b, "runs/#run=%d" % run, VIEWER_READY)
            wait_value(page, "LS.page.run && LS.page.run.id", lambda v: v == run, 10, "run %d did not open" % run)
            played = page.evaluate("({x: LS.page.played.x, z: LS.page.played.z, finish: LS.page.played.finishTick,"
                                   " recorded: LS.page.run.finishTick, verified: LS.page.run.verifiedTick,"
                                   " verdict: LS.page.run.verdict})")
            trace = fx.runs[n]
            worst = max(((abs(played["x"][t] - x) ** 2 + abs(played["z"][t] - z) ** 2) ** 0.5, t)
                        for t, (x, z) in trace.items() if t < len(played["x"]))
            check(worst[0] < 0.05, "run %d: the page's path is %.3f units off the recorded body at tick %d"
                  % (run, worst[0], worst[1]))
            check(played["verdict"] == "finishes", "run %d was not verified: %s" % (run, played["verdict"]))
            check(played["finish"] == played["verified"] == played["recorded"],
                  "run %d reaches the finish at tick %d on the page, %d on the server's verifier, %d as recorded"
                  % (run, played["finish"], played["verified"], played["recorded"]))
            # The path's stroke on the plan, half-way (well away from the marker at the start).
            mid = len(played["x"]) // 2
            pixel = probe(page, played["x"][mid], played["z"][mid])
            check(any(near(pixel, c, 40) for c in PATH), "no path drawn at tick %d: %s" % (mid, pixel))
            page.call("Page.close")


def test_playback_moves_the_marker_and_pauses_seeks_and_speeds_up(fx):
    with fx.browser() as b:
        page = open_page(fx, b, "runs/#run=%d" % fx.run_ids[0], VIEWER_READY)
        where = lambda: page.evaluate("[LS.page.tick, LS.page.played.x[LS.page.view.tick],"  # noqa: E731
                                      " LS.page.played.z[LS.page.view.tick]]")
        start = where()
        check(near(probe(page, start[1], start[2]), MARKER), "no marker at the start")
        page.evaluate("document.getElementById('play').click(), 1")
        wait_value(page, "LS.page.tick", lambda t: t > 50, 20, "playing did not move the marker")
        page.evaluate("document.getElementById('play').click(), 1")
        paused = where()
        check(page.evaluate("LS.page.playing") is False, "the second press did not pause")
        page.browser.pump(0.5)
        check(where()[0] == paused[0], "the marker moved while paused")
        check(near(probe(page, paused[1], paused[2]), MARKER), "no marker where playback paused: %s" % paused)
        check((paused[1] - start[1]) ** 2 + (paused[2] - start[2]) ** 2 > 1, "the marker did not leave the start")
        # Seeking (as the slider's input does) puts the marker there.
        page.evaluate("(s => { s.value = 2000; s.dispatchEvent(new Event('input')); })"
                      "(document.getElementById('seek')), 1")
        check(where()[0] == 2000, "seeking did not move to tick 2000: %s" % where())
        check(page.evaluate("document.getElementById('clock').value") == "40.0 s", "the clock does not say 40.0 s")
        # Eight times faster: at least four times the ticks of 1x in the same time.
        rates = {}
        for speed in ("1", "8"):
            page.evaluate("(s => { s.value = '%s'; s.dispatchEvent(new Event('change')); })"
                          "(document.getElementById('speed')), 1" % speed)
            page.evaluate("(s => { s.value = 0; s.dispatchEvent(new Event('input')); })"
                          "(document.getElementById('seek')), document.getElementById('play').click(), 1")
            began = time.monotonic()
            page.browser.pump(1.0)
            ticks = page.evaluate("LS.page.tick")
            rates[speed] = ticks / (time.monotonic() - began)
            page.evaluate("document.getElementById('play').click(), 1")
        check(rates["8"] > 4 * rates["1"], "8x is not faster: %s ticks/s" % rates)


def test_a_plot_shows_the_counts_of_the_seeded_store(fx):
    with fx.browser() as b:
        # Without the token the page asks for it.
        page = open_page(fx, b, "stats/", "(e => e && e.hidden === false ? 1 : 0)(document.getElementById('token-box'))")
        # Given in the form, the plots appear (the refusals before it are the browser's errors).
        page.browser.pump(0.2)
        asked = len(page.browser.events)
        page.evaluate("document.getElementById('token').value = %s, "
                      "document.getElementById('token-form').requestSubmit(), 1" % json.dumps(TOKEN))
        check(page.wait_for(lambda: page.evaluate(STATS_READY), 20), "the plots did not load:\n" +
              "\n".join(problems(page)))
        today = page.evaluate("(d => ('0' + (d.getUTCMonth() + 1)).slice(-2) + '-' + ('0' + d.getUTCDate())"
                              ".slice(-2))(new Date())")
        bars = page.evaluate("""Array.from(document.querySelectorAll('rect[data-series]')).map(r =>
            [r.closest('section').querySelector('h2').textContent, r.dataset.series, r.dataset.label,
             Number(r.dataset.value), r.getBBox().height])""")
        def bar(section, series):
            found = [b for b in bars if b[0] == section and b[1] == series and b[2] == today]
            check(len(found) == 1, "no bar %s / %s for %s" % (section, series, today))
            return found[0]
        for section, series, count in (("Runner battles per day", "won", EVENTS["win_runner"]),
                                       ("Runner battles per day", "lost", EVENTS["lose_runner"]),
                                       ("Sniper battles per day", "won", EVENTS["win_sniper"]),
                                       ("Sniper battles per day", "lost", EVENTS["lose_sniper"])):
            got = bar(section, series)
            check(got[3] == count, "%s / %s shows %s, not %s" % (section, series, got[3], count))
        # Drawn to scale: the sniper's 4 losses stand four times as tall as its win.
        lost, won = bar("Sniper battles per day", "lost"), bar("Sniper battles per day", "won")
        check(abs(lost[4] - 4 * won[4]) < 1.5, "bars not to scale: %s and %s" % (lost, won))
        stored = [b for b in bars if b[0] == "Runs stored per day" and b[2] == today]
        check(sum(b[3] for b in stored) == 3, "runs stored today: %s" % stored)
        refused = {b[1]: b[3] for b in bars if b[0] == "Runs refused per day" and b[2] == today and b[3]}
        check(refused == {"malformed": 1, "impossible-steering": 1}, "runs refused today: %s" % refused)
        row = page.evaluate("Array.from(document.querySelectorAll('#versions-table tr')).map(r => r.innerText)")
        check(any("60 %" in r and "20 %" in r for r in row), "the win rates are not 60 %% and 20 %%: %s" % row)
        check(not problems(page, asked), "the page printed:\n" + "\n".join(problems(page, asked)))


TESTS = [
    test_each_page_loads_without_console_errors_on_a_phone_and_a_wide_screen,
    test_the_plan_shows_the_level,
    test_a_runs_path_is_drawn_where_the_run_went,
    test_playback_moves_the_marker_and_pauses_seeks_and_speeds_up,
    test_a_plot_shows_the_counts_of_the_seeded_store,
]


def main():
    ap = argparse.ArgumentParser(description="The server's pages in headless Chromium against longshot-server.")
    ap.add_argument("--build", required=True, help="the desktop build folder (longshot-server, longshot-sim)")
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    ap.add_argument("--only", help="run the tests whose name contains this")
    ap.add_argument("--pictures", help="a folder to keep each page's screenshot in (phone and wide)")
    try:
        args = ap.parse_args()
    except SystemExit as e:
        sys.exit(0 if e.code == 0 else 2)
    for name in ("longshot-server", "longshot-sim", "longshot-codec"):
        if not os.path.exists(os.path.join(args.build, "bin", name)):
            print("pages_test: no %s in %s/bin" % (name, args.build), file=sys.stderr)
            sys.exit(2)
    if not shutil.which(args.chromium):
        print("pages_test: no browser at %s" % args.chromium, file=sys.stderr)
        sys.exit(2)
    fx = Fixture(args)
    passed = failed = 0
    try:
        fx.start_server()
        fx.seed()
        passed, failed = run_tests(TESTS, fx, args.only)
    finally:
        fx.stop()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
