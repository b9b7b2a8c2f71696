#!/usr/bin/env python3
"""The game in a browser, as a phone's player meets it: headless Chromium (driven over its
DevTools protocol) against longshot-server serving the browser build at /play/.

    tests/web/browser_test.py --build build --page build-web/play [--chromium /usr/bin/chromium]

The role selection appears (a phone's screen gets the device's pixels and its safe area, an
upright phone is asked to turn, a browser without WebGL2 is told what to do); a runner battle steered by touch drags (a second finger tapping
while the first holds the joystick) moves the body and ends with a result; the sniper raises
the scope by touch; the browser's back is the game's back key; what the game writes to its data
folder is there after a reload; and runs recorded in the browser and on the desktop replay on the
other with the same place at every tick and the same finish tick, the browser's run uploaded
by the page's own request client and downloaded by the desktop's. Prints one line per test and
"N passed, N failed" at the end; exits 1 when any failed, 2 on bad arguments.
"""
import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser  # noqa: E402
from harness import check, run_tests  # noqa: E402

# The page's layout at 1280 x 720 CSS pixels (the role selection's buttons, the runner's
# joystick corner, the sniper's touch pad).
RUNNER_PLAY = (420, 501)
SNIPER_PLAY = (860, 501)
CHOOSE_A_RUN = (860, 605)
JOYSTICK = (200, 560)
SNIPER_PAD = (900, 420)


class Fixture:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="longshot-web-test-")
        self.server = None
        self.url = None

    def start_server(self):
        log = open(os.path.join(self.tmp, "server.log"), "w")
        self.server = subprocess.Popen(
            [os.path.join(self.args.build, "bin", "longshot-server"), "--port", "0",
             "--db", os.path.join(self.tmp, "runs.sqlite"), "--play-dir", self.args.page],
            stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.server.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        check(m, "the server did not say where it listens: " + line)
        self.base = "http://127.0.0.1:%s/" % m.group(1)
        self.url = self.base + "play/"

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def browser(self, profile=None):
        profile = profile or tempfile.mkdtemp(prefix="profile-", dir=self.tmp)
        return Browser(self.args.chromium, profile)

    def sim(self, *argv):
        r = subprocess.run([os.path.join(self.args.build, "bin", "longshot-sim"), *argv],
                           capture_output=True, text=True, timeout=300)
        check(r.returncode == 0, "longshot-sim %s failed: %s%s" % (" ".join(argv), r.stdout, r.stderr))
        return r.stdout


# --- the page --------------------------------------------------------------------------------------

def status(page):
    return json.loads(page.evaluate("UTF8ToString(Module._longshot_status())"))


def open_game(fixture, browser, mobile=True):
    page = browser.open_page(fixture.url, mobile=mobile)
    check(page.wait_for(lambda: page.evaluate("window.longshotInteractive || 0"), 60),
          "the role selection did not appear:\n" + "\n".join(page.console()))
    check(status(page)["screen"] == "SelectRoleScreen", "not on the role selection: %s" % status(page))
    return page


def tap(page, at, finger=1):
    page.touch("touchStart", [(at[0], at[1], finger)])
    page.browser.pump(0.1)
    page.touch("touchEnd", [])
    page.browser.pump(0.1)


def wait_status(page, test, seconds, what):
    ok = page.wait_for(lambda: test(status(page)), seconds, step=0.1)
    check(ok, "%s within %s s: %s\n%s" % (what, seconds, status(page), "\n".join(page.console()[-20:])))


def drag(page, points, finger=1, others=()):
    """Moves one finger through `points` (the others stay where they are)."""
    for x, y in points:
        page.touch("touchMove", [(x, y, finger), *others])
        page.browser.pump(0.03)


def distance(a, b):
    return math.dist(a, b)


# --- tests ---------------------------------------------------------------------------------------

def test_the_role_selection_appears(fx):
    with fx.browser() as b:
        page = open_game(fx, b, mobile=False)
        lines = page.console()
        check(any("interactive after" in l for l in lines), "no start-up line:\n" + "\n".join(lines))
        check(any("kept in IndexedDB" in l for l in lines), "the data folder is not IndexedDB's:\n" + "\n".join(lines))


def test_a_runner_battle_by_touch_moves_the_body_and_ends(fx):
    with fx.browser() as b:
        page = open_game(fx, b)
        tap(page, RUNNER_PLAY)
        wait_status(page, lambda s: s["scene"] == "L1_Envi" and "body" in s, 30, "no runner battle")
        page.browser.pump(0.5)
        # Sound runs once the page has been touched (SDL's Web Audio output).
        check(page.evaluate("Module.SDL2 && Module.SDL2.audioContext ? Module.SDL2.audioContext.state : 'none'")
              == "running", "no sound after the first touch")
        start = status(page)["body"]
        # Left along the start wall; while that finger holds the joystick a second one taps the
        # middle of the screen, and the first keeps steering.
        x, y = JOYSTICK
        # (Each touch event waits for a frame: software WebGL draws a few a second here.)
        page.touch("touchStart", [(x, y, 1)])
        drag(page, [(x - 30 * i, y) for i in range(1, 4)])
        held = (x - 90, y)
        page.touch("touchStart", [(held[0], held[1], 1), (640, 300, 2)])
        page.browser.pump(0.1)
        # The points listed are the ones still down: leaving out the second lifts it alone.
        page.touch("touchMove", [(held[0], held[1], 1)])
        # Counted in frames, not seconds: software WebGL on a busy machine draws only a few a second.
        # The lane beside the start wall is about 16 units long, a few seconds' run.
        first = status(page)
        before = first["body"]
        tapped = time.monotonic()
        wait_status(page, lambda s: s["frames"] >= first["frames"] + 4 and time.monotonic() - tapped > 0.5, 30,
                    "no frames after the tap")
        after = status(page)["body"]
        check(distance(before, after) > 0.5,
              "the body stopped when a second finger tapped: %s -> %s" % (before, after))
        check(after[0] < start[0] - 1, "the body did not run left with the joystick: %s -> %s" % (start, after))
        page.browser.pump(1.5)
        # Then up the field until the battle ends (the computer sniper, or the clock).
        drag(page, [(held[0], y - 30 * i) for i in range(1, 4)])
        ended = page.wait_for(lambda: any("battle result: " in l for l in page.console()), 120, step=0.5)
        page.touch("touchEnd", [])
        check(ended, "the runner battle did not end:\n" + "\n".join(page.console()[-20:]))
        check(any(re.search(r"battle result: (VICTORY|DEFEAT)", l) for l in page.console()), "no result line")


def test_the_sniper_raises_the_scope_by_touch(fx):
    with fx.browser() as b:
        page = open_game(fx, b)
        tap(page, SNIPER_PLAY)
        wait_status(page, lambda s: s["scene"] == "L1_Envi" and s["screen"] == "SniperScreen", 30,
                    "no sniper battle")
        page.browser.pump(1.0)
        wide = status(page)["fov"]
        x, y = SNIPER_PAD
        page.touch("touchStart", [(x, y, 1)])
        wait_status(page, lambda s: s["fov"] < 10, 30, "the scope did not rise (from %s degrees)" % wide)
        drag(page, [(x + 4 * i, y - 2 * i) for i in range(1, 11)])
        page.touch("touchEnd", [])
        fired = page.wait_for(lambda: any("sniper: shot" in l for l in page.console()), 30, step=0.1)
        check(fired, "releasing the touch fired no shot:\n" + "\n".join(page.console()[-20:]))


def test_the_browsers_back_is_the_back_key(fx):
    with fx.browser() as b:
        page = open_game(fx, b)
        tap(page, CHOOSE_A_RUN)
        wait_status(page, lambda s: s["screen"] == "RunsScreen", 20, "the runs screen did not open")
        page.evaluate("history.back(), 1")
        wait_status(page, lambda s: s["screen"] == "SelectRoleScreen", 10, "back did not leave the runs screen")
        # The page keeps its own history entry: a second back works the same way.
        check(page.evaluate("history.state && history.state.longshot") is True, "the page's history entry is gone")


def test_the_data_folder_survives_a_reload(fx):
    profile = tempfile.mkdtemp(prefix="profile-", dir=fx.tmp)
    with fx.browser(profile) as b:
        page = open_game(fx, b)
        tap(page, RUNNER_PLAY)
        wait_status(page, lambda s: s["scene"] == "L1_Envi", 30, "no runner battle")
        # The app-event log got "play_runner"; it is saved to IndexedDB a moment after it is written.
        page.browser.pump(0.5)
        check(page.wait_for(lambda: page.evaluate("Module.lsPersist.idle()"), 20),
              "the data folder's writes did not reach IndexedDB")
    with fx.browser(profile) as b:
        page = open_game(fx, b)
        text = page.evaluate("new TextDecoder().decode(FS.readFile('/data/analytics/app_events.jsonl'))")
        check(text and '"play_runner"' in text, "the last visit's app events are gone: %r" % text)


def test_a_phones_screen_gets_the_picture_it_can_show(fx):
    with fx.browser() as b:
        # A phone held sideways: 844 x 390 CSS pixels at three device pixels each, a notch at the
        # sides and the home bar below.
        page = b.open_page("about:blank", width=844, height=390, mobile=True, scale=3)
        page.call("Emulation.setSafeAreaInsetsOverride", {"insets": {"top": 0, "left": 47, "bottom": 21, "right": 47}})
        page.call("Page.navigate", {"url": fx.url})
        check(page.wait_for(lambda: page.evaluate("window.longshotInteractive || 0"), 60), "no role selection")
        s = status(page)
        drawn = page.evaluate("[Module.canvas.width, Module.canvas.height]")
        check(drawn == [844 * 3, 390 * 3], "the canvas does not have the device's pixels: %s" % drawn)
        check(s["safe"][1] > 0 and s["safe"][1] + s["safe"][3] <= s["size"][1],
              "the home bar's inset is not kept out of the safe area: %s" % s)
        shown = lambda: page.evaluate("getComputedStyle(document.getElementById('turn')).display")
        check(shown() == "none", "a phone held sideways is asked to turn")
        page.call("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True,
            "screenOrientation": {"type": "portraitPrimary", "angle": 0}})
        check(page.wait_for(lambda: shown() != "none", 5), "a phone held upright is not asked to turn it")
    with Browser(fx.args.chromium, tempfile.mkdtemp(prefix="profile-", dir=fx.tmp), extra=("--disable-webgl",)) as b:
        page = b.open_page(fx.url)
        # Asked while the blank page that precedes it is still shown, there is no notice yet.
        check(page.wait_for(lambda: page.evaluate(
            "(e => e ? getComputedStyle(e).display : 'none')(document.getElementById('nogl'))") != "none", 10),
            "without WebGL2 the page does not say what to do")


def trace(text):
    rows = {}
    for line in text.splitlines():
        tick, x, y, z, _ = line.split(",")
        rows[int(tick)] = (float(x), float(y), float(z))
    return rows


def deviation(a, b):
    common = set(a) & set(b)
    check(common, "the traces share no tick")
    return max(distance(a[t], b[t]) for t in common)


def test_runs_replay_alike_in_the_browser_and_on_the_desktop(fx):
    # Against the computer sniper (its seeded aim and shots, ray casts on the collision world):
    # the first seed whose desktop recording reaches the finish, and the first it is shot down in.
    desk_run = os.path.join(fx.tmp, "desk.json")
    desk_rec = os.path.join(fx.tmp, "desk-rec.csv")
    desk_rep = os.path.join(fx.tmp, "desk-rep.csv")
    desk_shot = os.path.join(fx.tmp, "desk-shot.csv")
    seed = shot = None
    for n in range(1, 21):
        if seed and shot:
            break
        trace_file = os.path.join(fx.tmp, "seed-%d.csv" % n)
        out = fx.sim("record", "--seed", str(n), "--out", os.path.join(fx.tmp, "seed-%d.json" % n),
                     "--trace", trace_file)
        if not seed and "(finish)" in out:
            seed = str(n)
            shutil.copyfile(os.path.join(fx.tmp, "seed-%d.json" % n), desk_run)
            shutil.copyfile(trace_file, desk_rec)
        elif not shot and "(shot)" in out:
            shot = str(n)
            shutil.copyfile(trace_file, desk_shot)
    check(seed and shot, "seeds 1 to 20 did not give both a finished and a shot-down run on the desktop")
    fx.sim("replay", desk_run, "--trace", desk_rep)
    with fx.browser() as b:
        page = b.open_page(fx.url + "?verify")
        check(page.wait_for(lambda: page.evaluate("window.longshotInteractive || 0"), 60), "no verification page")
        web_shot = json.loads(page.evaluate("UTF8ToString(Module._longshot_record(%s, 1))" % shot, timeout=300))
        with open(desk_shot) as f:
            check(web_shot["reason"] == "shot" and web_shot["trace"] == f.read(),
                  "the browser's runner fell elsewhere or at another tick than the desktop's")
        web = json.loads(page.evaluate("UTF8ToString(Module._longshot_record(%s, 1))" % seed, timeout=300))
        check(web["result"] == "VICTORY" and web["run"], "the browser's recording did not finish: %s" % web["reason"])
        # Recorded in the browser, the very run the desktop records, tick for tick.
        with open(desk_run) as f:
            check(web["run"] == f.read(), "the browser recorded another run than the desktop")
        with open(desk_rec) as f:
            check(web["trace"] == f.read(), "the browser's body stood elsewhere than the desktop's")
        # The desktop's run replayed in the browser.
        with open(desk_run) as f:
            replayed = json.loads(page.evaluate(
                "(() => { const t = %s; const n = lengthBytesUTF8(t) + 1, m = _malloc(n); stringToUTF8(t, m, n);"
                " const r = UTF8ToString(Module._longshot_replay(m)); _free(m); return r; })()" % json.dumps(f.read()),
                timeout=300))
        with open(desk_rep) as f:
            desk_replay = f.read()
        check(deviation(trace(replayed["trace"]), trace(desk_replay)) == 0.0,
              "the desktop's run replays elsewhere in the browser")
        # The browser's run, uploaded by the page's own outbox and request client.
        page.evaluate("(() => { const t = %s; const n = lengthBytesUTF8(t) + 1, m = _malloc(n);"
                      " stringToUTF8(t, m, n); Module._longshot_upload(m); _free(m); return 1; })()"
                      % json.dumps(web["run"]))
        uploaded = page.wait_for(lambda: page.evaluate("Module.lsUploaded || ''"), 30, step=0.1)
        check(uploaded == "uploaded", "the upload from the browser failed: %r" % uploaded)
    # Downloaded by the desktop as a sniper's game gets it, and replayed there.
    got = os.path.join(fx.tmp, "got.json")
    got_rep = os.path.join(fx.tmp, "got-rep.csv")
    out = fx.sim("replay", "--server", fx.base, "--out", got, "--trace", got_rep)
    with open(got) as f:
        check(f.read() == web["run"], "the desktop downloaded another run than the browser uploaded")
    with open(got_rep) as f:
        rows = trace(f.read())
    worst = deviation(trace(web["trace"]), rows)
    finish = re.search(r"finished at tick (\d+)", out)
    check(finish and int(finish.group(1)) == web["endTick"],
          "finish ticks differ: browser %s, desktop %s" % (web["endTick"], out.strip()))
    check(worst == 0.0, "the browser's run replays %.4f units off on the desktop" % worst)
    print("    browser run %d bytes, finish tick %d both, deviation %.4f units" % (len(web["run"]), web["endTick"], worst))


TESTS = [
    test_the_role_selection_appears,
    test_a_runner_battle_by_touch_moves_the_body_and_ends,
    test_the_sniper_raises_the_scope_by_touch,
    test_the_browsers_back_is_the_back_key,
    test_the_data_folder_survives_a_reload,
    test_a_phones_screen_gets_the_picture_it_can_show,
    test_runs_replay_alike_in_the_browser_and_on_the_desktop,
]


def main():
    ap = argparse.ArgumentParser(description="The game in headless Chromium against longshot-server.")
    ap.add_argument("--build", required=True, help="the desktop build folder (longshot-server, longshot-sim)")
    ap.add_argument("--page", required=True, help="the browser build's page folder (build-web/play)")
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    ap.add_argument("--only", help="run the tests whose name contains this")
    try:
        args = ap.parse_args()
    except SystemExit as e:
        sys.exit(0 if e.code == 0 else 2)
    for path, what in ((args.page, "page folder"), (os.path.join(args.build, "bin", "longshot-server"), "server")):
        if not os.path.exists(path):
            print("browser_test: no %s at %s" % (what, path), file=sys.stderr)
            sys.exit(2)
    args.page = os.path.abspath(args.page)
    fx = Fixture(args)
    passed = failed = 0
    try:
        fx.start_server()
        passed, failed = run_tests(TESTS, fx, args.only)
    finally:
        fx.stop()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
