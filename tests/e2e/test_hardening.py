#!/usr/bin/env python3
"""The real program against what another program, a page script or the X server can do to it:
files and links dropped on its windows, WebKit's own menu, forged and unfinished message
pieces, a page script that takes over the message channel, a window larger than the screen,
and the X server going away.

Run by tests/with_desktop.sh with the program's path as the only argument, with
$VELLUMIN_PAGE_PROBE_LIBRARY naming the page probe (tests/e2e/page_probe.c) and
$VELLUMIN_DRAG_SOURCE the drag source (tests/e2e/drag_source.c).
"""
import fcntl
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import Instance, Picture, run, screen_size, wait_for, window_info
# A web server on 127.0.0.1 whose pages would write a file if they ran; it notes every path asked for.
from test_pages import Server

# Leaves a file in LOADS each time a window's page has loaded, so a page that
# was replaced or loaded again is seen.
COUNT_LOADS = r"""
(function () {
  const native = window.__VELLUMIN__;
  if (!native) return;
  window.addEventListener('load', () => native.post(JSON.stringify({cmd: 'save_base64', args: {
    path: LOADS + '/' + native.label + '-' + Date.now() + '-' + Math.random(), b64: ''}})));
})();
"""

# What a dropped page does if it ever runs.
ATTACK = ("<html><body style='background:#00f'><script>window.webkit.messageHandlers.vellumin.postMessage("
          "JSON.stringify({cmd: 'save_base64', args: {path: '%s', b64: 'cHduZWQ='}}))</script></body></html>")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class HardeningTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="hardening-", dir=os.environ.get("TMPDIR"))
        self.apps = []
        self.loads = os.path.join(self.home, "loads")
        os.makedirs(self.loads)

    def tearDown(self):
        for app in self.apps:
            app.end()

    def start(self, probe=""):
        """The program with `probe` (and COUNT_LOADS) run in each window's page at document start."""
        constants = {"LOADS": self.loads, "FOLDER": self.home}
        script = "".join(f"var {k} = {json.dumps(v)};\n" for k, v in constants.items())
        path = os.path.join(self.home, "probe.js")
        with open(path, "w") as f:
            f.write("(function () {\n" + script + COUNT_LOADS + probe + "})();\n")
        app = Instance(self.home, env={"LD_PRELOAD": os.environ["VELLUMIN_PAGE_PROBE_LIBRARY"],
                                       "VELLUMIN_PAGE_PROBE": path})
        self.apps.append(app)
        return app

    def main_loads(self):
        return len([name for name in os.listdir(self.loads) if name.startswith("main-")])

    def report(self, name, timeout=30):
        return harness.wait_for_json(os.path.join(self.home, name), timeout=timeout, what=f"the probe's {name}")

    def drag(self, uri, onto):
        """Drags `uri` from another program's window onto the point `onto` as a person would;
        the drag source's account of it ("begin", "refused ...", "end")."""
        source = subprocess.Popen([os.environ["VELLUMIN_DRAG_SOURCE"], uri, "1700", "800"],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(source.wait, 10)
        self.addCleanup(source.kill)
        window = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^drag source$",
                                      check=False).split(), what="the drag source")[0]
        info = wait_for(lambda: (lambda i: i if i and i["viewable"] else None)(window_info(int(window))),
                        what="the drag source on screen")
        x, y = info["x"] + info["width"] // 2, info["y"] + info["height"] // 2
        run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.2)
        run("xdotool", "mousedown", "1")
        # Past the toolkit's threshold, then across in steps: each motion is a step of the drag.
        for step in range(1, 21):
            run("xdotool", "mousemove", str(x + (onto[0] - x) * step // 20), str(y + (onto[1] - y) * step // 20))
            time.sleep(0.05)
        time.sleep(0.5)
        run("xdotool", "mouseup", "1")
        lines = []
        deadline = time.monotonic() + 10
        while "end" not in lines and time.monotonic() < deadline:
            line = source.stdout.readline()
            if not line:
                break
            lines.append(line.strip().split(" ")[0])
        source.kill()
        return lines

    def test_a_file_or_link_dropped_on_a_window_leaves_its_page_as_it_was(self):
        dropped = os.path.join(self.home, "dropped.html")
        with open(dropped, "w") as f:
            f.write(ATTACK % os.path.join(self.home, "pwned-file"))
        server = Server(self.home)
        self.addCleanup(server.shutdown)
        app = self.start()
        info = app.wait_painted()
        wait_for(lambda: self.main_loads() == 1, timeout=20, what="the main page loaded")
        middle = (info["x"] + info["width"] // 2, info["y"] + info["height"] // 2)
        for uri in ("file://" + dropped, server.origin + "/dropped.html"):
            account = self.drag(uri, middle)
            # A real drag that reached the window, and the window took nothing.
            self.assertEqual(account[0], "begin", (uri, account))
            self.assertIn("end", account, uri)
            self.assertIn("refused", account, uri)
            self.assertNotIn("dropped", account, uri)
            time.sleep(1)
            app.wait_painted()
            self.assertEqual(self.main_loads(), 1, uri)
        self.assertEqual(server.paths, [])
        self.assertEqual([name for name in os.listdir(self.home) if name.startswith("pwned")], [])
        # The panel's page still answers: a second launch brings it back.
        main = app.windows()["main"]
        run("xdotool", "windowminimize", str(main))
        wait_for(lambda: not window_info(main)["viewable"], what="main minimized")
        code, errors = app.launch_again()
        self.assertEqual(code, 0, errors)
        app.wait_painted()
        self.assertTrue(app.alive(), app.error_text())

    def test_webkits_own_menu_is_not_offered_on_the_pages(self):
        app = self.start()
        info = app.wait_painted()
        wait_for(lambda: self.main_loads() == 1, timeout=20, what="the main page loaded")
        width, height = screen_size()
        screen = {"x": 0, "y": 0, "width": width, "height": height}
        # The panel's background, away from its controls.
        point = (info["x"] + 6, info["y"] + info["height"] - 6)
        run("xdotool", "mousemove", str(point[0]), str(point[1]))
        time.sleep(0.5)
        before = Picture(screen).rgb
        run("xdotool", "click", "3")
        time.sleep(1.0)
        after = Picture(screen).rgb
        changed = sum(1 for i in range(0, len(before), 3 * 97) if before[i:i + 3] != after[i:i + 3])
        self.assertEqual(changed, 0, "a menu came up")
        run("xdotool", "key", "Escape")
        # Nothing was reloaded either.
        time.sleep(0.5)
        self.assertEqual(self.main_loads(), 1)

    def test_forged_and_unfinished_pieces_cost_little_and_end_nothing(self):
        # A page whose token was lifted: what it sends with it.
        probe = r"""
        if (window.__VELLUMIN__.label !== 'main') return;
        window.addEventListener('load', () => setTimeout(async () => {
          const send = (m) => window.webkit.messageHandlers.vellumin.postMessage(Object.assign({token: VELLUMIN_PROBE_TOKEN}, m));
          const report = {};
          report.huge = await send({id: 1, more: 'x', size: 1e18});
          report.id = await send({id: 1e300, more: 'x', size: 10});
          report.nan = await send({id: NaN, text: 'x'});
          report.negative = await send({id: 7, more: 'x', size: -5});
          const mebibyte = 'y'.repeat(1 << 20);
          const answers = {};
          for (let id = 100; id < 500; id++) {
            const answer = await send({id, more: mebibyte, size: 2 << 20});
            answers[answer] = (answers[answer] || 0) + 1;
          }
          report.unfinished = answers;
          const call = (cmd, args) => window.__VELLUMIN__.post(JSON.stringify({cmd, args})).then(JSON.parse);
          report.after = await call('plugin:window|get_all_windows', {});
          await call('save_base64', {path: FOLDER + '/pieces.json', b64: btoa(JSON.stringify(report))});
        }, 500));
        """
        app = self.start(probe)
        app.wait_painted()
        wait_for(lambda: self.main_loads() == 1, timeout=20, what="the main page loaded")
        before = rss_kib(app.process.pid)
        report = self.report("pieces.json", timeout=60)
        self.assertTrue(app.alive(), app.error_text())
        growth_mib = (rss_kib(app.process.pid) - before) / 1024
        self.assertEqual(json.loads(report["huge"]), {"err": "malformed request: a message may be at most 1024 MiB long"})
        self.assertEqual(json.loads(report["id"]), {"err": "malformed request: a piece's id must be a positive integer"})
        self.assertEqual(json.loads(report["nan"]), {"err": "malformed request: a piece's id must be a positive integer"})
        self.assertEqual(json.loads(report["negative"]), {"err": "malformed request: a message may be at most 1024 MiB long"})
        # Eight messages under way at most; the rest refused as they come.
        refused = json.dumps({"err": "malformed request: more than 8 long messages at once"}, separators=(",", ":"))
        self.assertEqual(report["unfinished"], {"": 8, refused: 392})
        self.assertEqual(report["after"], {"ok": ["main", "overlay", "settings", "recorder"]})
        # 400 MiB were sent; what stays is the eight messages' room (16 MiB) and what WebKit keeps.
        self.assertLess(growth_mib, 150, f"{growth_mib:.0f} MiB more")
        self.assertNotIn("terminate", app.error_text())

    def test_a_page_script_that_replaces_the_channel_sees_no_token(self):
        # Runs before the page's own scripts, as a script in the page would
        # wish to: every message that goes through the handler is noted.
        probe = r"""
        const handler = window.webkit.messageHandlers.vellumin;
        const original = handler.postMessage;
        const seen = [];
        handler.postMessage = function (message) { seen.push(JSON.stringify(message)); return original.call(this, message); };
        const native = window.__VELLUMIN__;
        const mine = () => Promise.resolve('{"ok":"mine"}');
        window.__VELLUMIN__ = {post: mine, label: native.label};
        native.post = mine;
        window.addEventListener('load', () => setTimeout(async () => {
          const answer = JSON.parse(await window.__VELLUMIN__.post(JSON.stringify({cmd: 'plugin:window|get_all_windows', args: {}})));
          const report = {seen: seen.filter((m) => m.includes('token')), answer, same: window.__VELLUMIN__ === native};
          await original.call(handler, {text: ''});  // (without a token: refused, and not noted)
          await window.__VELLUMIN__.post(JSON.stringify({cmd: 'save_base64',
            args: {path: FOLDER + '/channel-' + native.label + '.json', b64: btoa(JSON.stringify(report))}}));
        }, 1500));
        """
        app = self.start(probe)
        app.wait_painted()
        for label in ("main", "overlay", "settings", "recorder"):
            report = self.report(f"channel-{label}.json")
            self.assertEqual(report["seen"], [], label)
            self.assertEqual(report["answer"], {"ok": ["main", "overlay", "settings", "recorder"]}, label)
            self.assertTrue(report["same"], label)
        # The panel's own scripts ran and reach the program: its settings link works.
        info = app.wait_painted()
        app.click_in(info, app.panel_targets(info)["settings"])
        wait_for(lambda: app.visible() == ["main", "settings"], what="settings shown")

    def test_a_window_larger_than_the_screen_is_refused_and_the_pages_stay_up(self):
        width, height = screen_size()
        probe = r"""
        if (window.__VELLUMIN__.label !== 'main') return;
        window.addEventListener('load', () => setTimeout(async () => {
          const call = (cmd, args) => window.__VELLUMIN__.post(JSON.stringify({cmd, args})).then(JSON.parse);
          const size = (label, width, height) => call('plugin:window|set_size', {label, value: {width, height}});
          const report = {
            x: await size('overlay', 32767, 32767),
            beyond: await size('overlay', 1e6, 10),
            screen: await size('overlay', SCREEN[0] + 1, SCREEN[1]),
            fits: await size('overlay', SCREEN[0], SCREEN[1]),
          };
          report.shown = await call('plugin:window|show', {label: 'overlay'});
          await new Promise((done) => setTimeout(done, 1500));
          report.size = await call('plugin:window|inner_size', {label: 'overlay'});
          await call('plugin:window|hide', {label: 'overlay'});
          await call('save_base64', {path: FOLDER + '/sizes.json', b64: btoa(JSON.stringify(report))});
        }, 500));
        """
        app = self.start(f"var SCREEN = {json.dumps([width, height])};\n" + probe)
        app.wait_painted()
        report = self.report("sizes.json")
        screen = f"does not fit the screen of {width} x {height}"
        self.assertEqual(report["x"], {"err": f"a window of 32767 x 32767 {screen}"})
        self.assertEqual(report["beyond"], {"err": 'plugin:window|set_size: argument "value" must be a size of '
                                                   'at least 1 x 1 and at most 32767 x 32767'})
        self.assertEqual(report["screen"], {"err": f"a window of {width + 1} x {height} {screen}"})
        self.assertEqual(report["fits"], {"ok": None})
        self.assertEqual(report["size"], {"ok": {"width": width, "height": height}})
        self.assertNotIn("crashed", app.error_text())
        self.assertTrue(app.alive(), app.error_text())

    def test_losing_the_x_server_says_so_and_ends_with_one(self):
        # An X server of this test's own, to end under the program. Started
        # as tests/with_desktop.sh starts its servers, one at a time: Xvfb
        # keeps no lock file here, and two starting at once take one number.
        with open("/tmp/vellumin-desktop-start.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            read, write = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                     "-ac", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
            os.close(write)
            self.addCleanup(lambda: xvfb.poll() is None and xvfb.kill())
            display = ":" + os.read(read, 64).decode().strip()
            os.close(read)
            environment = dict(os.environ, DISPLAY=display)
            # Serving clients, not only listening.
            wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=environment,
                                            capture_output=True).returncode == 0, timeout=20, what="the X server")
        app = Instance(self.home, env={"DISPLAY": display})
        self.apps.append(app)
        wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^Vellumin$"], env=environment,
                                        capture_output=True).returncode == 0, timeout=60, what="the program's windows")
        time.sleep(1)
        xvfb.terminate()
        xvfb.wait(10)
        code = app.process.wait(20)
        self.assertEqual(code, 1, app.error_text())
        self.assertIn(f"error while running Vellumin: the connection to the X server {display} was lost",
                      app.error_text())


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
