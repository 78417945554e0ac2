#!/usr/bin/python3
"""The HTML plot in a real browser: Debian's Chromium, headless, driven through its DevTools
protocol over a pipe (nothing to install beyond Chromium itself). The page is loaded, zoomed
with the wheel, moved with a drag, stepped by bar and section with the keys, moved with the
overview strip, and the time in view is read back after each; a screenshot of the zoomed page
is kept.

Usage: plot_browser_test.py PULSOR SCREENSHOT.png
Exits 77 (skipped, saying why) only where Chromium is not installed or cannot start here.
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIP = 77
TIMEOUT = 30.0  # seconds for any one answer of the browser


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


class Browser:
    """Chromium with --remote-debugging-pipe: commands on its fd 3, answers and events on its
    fd 4, each a JSON message ended by a zero byte."""

    def __init__(self, executable, profile):
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--remote-debugging-pipe", f"--user-data-dir={profile}", "--window-size=1300,900",
                 "--mute-audio", "--autoplay-policy=no-user-gesture-required", "about:blank"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")  # Chromium does not start as root without it
        self._log = open(Path(profile) / "chromium.log", "wb")
        pid = os.fork()
        if pid == 0:  # the child: the pipes at 3 and 4, as Chromium expects them
            try:
                # Copies first: either end may already sit at 3 or 4, where dup2 onto itself
                # would leave it closed on exec.
                commands, answers = os.dup(to_browser_read), os.dup(from_browser_write)
                os.dup2(commands, 3)
                os.dup2(answers, 4)
                os.dup2(self._log.fileno(), 1)
                os.dup2(self._log.fileno(), 2)
                os.closerange(5, 1024)
                os.execv(executable, [executable, *flags])
            finally:
                os._exit(127)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.pid = pid
        self._buffer = b""
        self._next = 0
        self.events = []

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.waitpid(self.pid, os.WNOHANG)[0] == self.pid:
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self._to_browser)
        os.close(self._from_browser)
        self._log.close()

    def _message(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._from_browser], [], [], left)[0]:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self._buffer += chunk
        text, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            answer = self._message(deadline)
            if answer.get("id") == self._next:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, session):
        deadline = time.monotonic() + TIMEOUT
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method and event.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self._message(deadline))


class Page:
    def __init__(self, browser, url):
        self.browser = browser
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1300, "height": 900, "deviceScaleFactor": 1, "mobile": False})
        self.call("Page.navigate", {"url": url})
        self.browser.wait_event("Page.loadEventFired", self.session)

    def call(self, method, params=None):
        return self.browser.call(method, params, self.session)

    def js(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def settle(self):
        """Until the page has drawn what the last input asked for (two animation frames)."""
        self.js("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")

    def view(self):
        return self.js("pulsorPlot.view()")

    def mouse(self, kind, x, y, **more):
        self.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, **more})

    def key(self, key, code, keycode, shift=False):
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": code,
                                                 "windowsVirtualKeyCode": keycode,
                                                 "modifiers": 8 if shift else 0})
        self.settle()


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


def main():
    pulsor, screenshot = sys.argv[1], Path(sys.argv[2])
    executable = os.environ.get("PULSOR_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not executable:
        skip("no chromium on PATH (scripts/setup-debian.sh --browser installs Debian's chromium)")
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        song = work / "song.wav"
        subprocess.run([pulsor, "generate-example", song.name], check=True, cwd=work)
        subprocess.run([pulsor, "plot", "--no-cache", "--no-progress", song.name, "-o", "page.html"], check=True,
                       cwd=work)
        profile = work / "profile"
        profile.mkdir()
        browser = Browser(executable, profile)
        try:
            try:
                browser.call("Browser.getVersion")
            except (TimeoutError, EOFError) as problem:
                log = (profile / "chromium.log").read_bytes().decode(errors="replace").strip().splitlines()
                skip(f"chromium cannot run here ({problem}): {log[-1] if log else 'it printed nothing'}")
            run(Page(browser, (work / "page.html").as_uri()), screenshot)
            # Four minutes: over the whole piece no two ticks merge (they are drawn by bar),
            # and zoomed in every beat has its tick again.
            subprocess.run([pulsor, "generate-example", "--seconds", "240", "long.wav"], check=True, cwd=work)
            subprocess.run([pulsor, "plot", "--no-cache", "--no-progress", "long.wav", "-o", "long.html"], check=True,
                           cwd=work)
            dense(Page(browser, (work / "long.html").as_uri()))
        finally:
            browser.close()


def run(page, screenshot):
    page.settle()
    data = page.js("JSON.parse(document.getElementById('pulsor-data').textContent)")
    start, end = data["start"], data["end"]
    beats = [b[0] for b in data["beats"]]
    bar_starts = [beats[i] for i in data["bars"]]
    section_starts = [s[0] for s in data["sections"]]
    view = page.view()
    check(abs(view[0] - start) < 1e-6 and abs(view[1] - end) < 1e-6, f"the whole piece in view at first: {view}")

    # Where the plot is on the screen, to point at a time.
    box = page.js("(() => { const r = document.getElementById('plot').getBoundingClientRect();"
                  " return [r.left, r.top, r.width, r.height]; })()")
    geometry = data["geometry"]
    ratio = box[2] / 1200.0

    def screen_x(t, v):
        return box[0] + (geometry["left"] + (t - v[0]) * (geometry["right"] - geometry["left"]) / (v[1] - v[0])) * ratio

    middle_y = box[1] + 200 * ratio

    # The wheel zooms in around the time under the pointer.
    anchor = 12.0
    page.mouse("mouseWheel", screen_x(anchor, view), middle_y, deltaX=0, deltaY=-600)
    page.settle()
    zoomed = page.view()
    check(zoomed[1] - zoomed[0] < (view[1] - view[0]) / 2, f"the wheel zoomed in: {zoomed}")
    check(abs(screen_x(anchor, zoomed) - screen_x(anchor, view)) < 2,
          "the time under the pointer stayed under it")
    in_view = [t for t in beats if zoomed[0] <= t <= zoomed[1]]
    drawn = page.js("document.querySelectorAll('#timeline line.beat').length")
    check(drawn == len(in_view) > 0, f"a tick for every beat in view when zoomed ({drawn} of {len(in_view)})")
    readout = page.js("document.getElementById('range').textContent")
    check(readout.startswith("0:"), f"the readout names the time in view: {readout}")

    # A drag to the left moves the view later by as much time as the drag covers.
    x0 = screen_x((zoomed[0] + zoomed[1]) / 2, zoomed)
    page.mouse("mousePressed", x0, middle_y, button="left", buttons=1, clickCount=1)
    for step in range(1, 11):
        page.mouse("mouseMoved", x0 - 30 * step, middle_y, button="left", buttons=1)
    page.mouse("mouseReleased", x0 - 300, middle_y, button="left", buttons=0, clickCount=1)
    page.settle()
    dragged = page.view()
    seconds = 300 / ratio / (geometry["right"] - geometry["left"]) * (zoomed[1] - zoomed[0])
    check(abs((dragged[0] - zoomed[0]) - seconds) < 0.05 * seconds, f"a drag of 300 px moved the view {seconds:.2f} s")

    # The keys step the music to the next bar and the next section, and the view follows.
    page.js("document.getElementById('audio').currentTime = 0")
    page.settle()
    page.key("ArrowRight", "ArrowRight", 39)
    now = page.js("document.getElementById('audio').currentTime")
    first_bar = next(t for t in bar_starts if t > 0.001)
    check(abs(now - first_bar) < 1e-3, f"the right arrow went to the first bar after 0 s: {now:.3f} s")
    page.key("ArrowRight", "ArrowRight", 39)
    second_bar = next(t for t in bar_starts if t > first_bar + 0.001)
    now = page.js("document.getElementById('audio').currentTime")
    check(abs(now - second_bar) < 1e-3, f"and then to the next: {now:.3f} s")
    page.key("ArrowRight", "ArrowRight", 39, shift=True)
    now = page.js("document.getElementById('audio').currentTime")
    section = next(t for t in section_starts if t > second_bar + 0.001)
    v = page.view()
    check(abs(now - section) < 1e-3 and v[0] <= now <= v[1], f"shift+right went to the next section, in view: {now:.3f} s")
    cursor_x = page.js("Number(document.getElementById('cursor').getAttribute('x1'))")
    expected_x = geometry["left"] + (now - v[0]) * (geometry["right"] - geometry["left"]) / (v[1] - v[0])
    check(abs(cursor_x - expected_x) < 0.2, "the cursor is drawn at the music's time")

    # The overview strip: a click there centres the view on that time.
    strip = page.js("(() => { const r = document.getElementById('overview').getBoundingClientRect();"
                    " return [r.left, r.top, r.width, r.height]; })()")
    before = page.view()
    page.mouse("mousePressed", strip[0] + strip[2] * 0.8, strip[1] + strip[3] / 2, button="left", buttons=1,
               clickCount=1)
    page.mouse("mouseReleased", strip[0] + strip[2] * 0.8, strip[1] + strip[3] / 2, button="left", buttons=0,
               clickCount=1)
    page.settle()
    moved = page.view()
    target = start + 0.8 * (end - start)
    centre = (moved[0] + moved[1]) / 2
    check(abs(centre - target) < 0.05 * (end - start) or moved[1] == end,
          f"the overview moved the view to {centre:.2f} s (asked {target:.2f} s)")
    check(abs((moved[1] - moved[0]) - (before[1] - before[0])) < 1e-6, "and kept its span")

    page.call("Page.bringToFront")
    shot = page.call("Page.captureScreenshot", {"format": "png"})["data"]
    png = base64.b64decode(shot)
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 10000, f"a screenshot of the zoomed page ({len(png)} bytes)")
    screenshot.parent.mkdir(parents=True, exist_ok=True)
    screenshot.write_bytes(png)

    page.key("0", "Digit0", 48)
    whole = page.view()
    check(abs(whole[0] - start) < 1e-6 and abs(whole[1] - end) < 1e-6, "the 0 key shows the whole piece again")
    page.key("+", "Equal", 187)
    check(abs((page.view()[1] - page.view()[0]) - (end - start) / 2) < 1e-6, "the + key halves the time in view")
    print(f"the plot zooms, moves and steps in Chromium; screenshot: {screenshot}")


def dense(page):
    page.settle()
    ticks = "[...document.querySelectorAll('#timeline line.beat')].map(l => Number(l.getAttribute('x1')))"
    xs = sorted(page.js(ticks))
    beats = page.js("JSON.parse(document.getElementById('pulsor-data').textContent).beats.length")
    gaps = [b - a for a, b in zip(xs, xs[1:])]
    check(0 < len(xs) < beats and min(gaps) >= 2.9, f"the whole of four minutes: {len(xs)} ticks for {beats} beats, "
          f"none closer than {min(gaps):.1f} px")
    legend = page.js("document.getElementById('legend').textContent")
    check("one per" in legend, f"the legend says what a tick stands for: {legend.split(';')[3].strip()}")
    page.js("pulsorPlot.setView(100, 110)")
    data = page.js("JSON.parse(document.getElementById('pulsor-data').textContent).beats.map(b => b[0])")
    in_view = [t for t in data if 100 <= t <= 110]
    check(page.js("pulsorPlot.ticks()") == len(in_view) > 0, f"zoomed to 10 s, a tick for each of its {len(in_view)} beats")


if __name__ == "__main__":
    main()
