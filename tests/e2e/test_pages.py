#!/usr/bin/env python3
"""The program's pages under attack: frames, remote content, crashes of the web process.

Run by tests/with_desktop.sh with the program's path as the only argument, and
$VELLUMIN_PAGE_PROBE_LIBRARY naming the page probe (tests/e2e/page_probe.c),
which runs a test's script in the program's own pages.
"""
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness
from harness import Instance, wait_for, window_info

# What a frame's page or a remote script does if it ever runs: ask the program
# to write a file, as the page itself may.
ATTACK = ("<script>window.webkit.messageHandlers.vellumin.postMessage(JSON.stringify("
          "{cmd: 'save_base64', args: {path: '%s', b64: 'cHduZWQ='}}))</script>")


class Server(http.server.ThreadingHTTPServer):
    """A web server on 127.0.0.1 that serves ATTACK and notes every path asked for."""

    def __init__(self, folder):
        self.paths = []
        self.folder = folder
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                body = (ATTACK % os.path.join(outer.folder, "pwned-http")).encode()
                if self.path.endswith(".js"):
                    body = body[len(b"<script>"):-len(b"</script>")]
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def origin(self):
        return "http://127.0.0.1:%d" % self.server_address[1]


# Runs in the main window's page once it has loaded; writes what it saw to
# REPORT through the page's own channel.
FRAMES_PROBE = r"""
(function () {
  if (!window.__VELLUMIN__ || window.__VELLUMIN__.label !== 'main') return;
  const native = window.__VELLUMIN__;
  const call = (cmd, args) => native.post(JSON.stringify({cmd, args})).then(JSON.parse);
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
  window.addEventListener('load', async () => {
    const report = {};
    const frame = (name, set) => {
      const f = document.createElement('iframe');
      f.style.display = 'none';
      set(f);
      document.body.appendChild(f);
      return f;
    };
    frame('http', (f) => { f.src = ORIGIN + '/frame.html'; });
    frame('data', (f) => { f.src = 'data:text/html,' + encodeURIComponent(ATTACK.replace('PATH', FOLDER + '/pwned-data')); });
    frame('srcdoc', (f) => { f.srcdoc = ATTACK.replace('PATH', FOLDER + '/pwned-srcdoc'); });
    // Remote script, style, image and connection.
    const script = document.createElement('script');
    script.src = ORIGIN + '/remote.js';
    document.head.appendChild(script);
    const style = document.createElement('link');
    style.rel = 'stylesheet';
    style.href = ORIGIN + '/remote.css';
    document.head.appendChild(style);
    const image = new Image();
    image.src = ORIGIN + '/remote.png';
    report.fetch = await fetch(ORIGIN + '/remote-fetch').then(() => 'answered', () => 'refused');
    // A frame's own handler, used by the page's script: still not the page.
    const blank = frame('blank', () => {});
    report.frame = {};
    for (const cmd of ['list_monitors', 'plugin:window|get_all_windows', 'save_base64']) {
      report.frame[cmd] = JSON.parse(await blank.contentWindow.webkit.messageHandlers.vellumin.postMessage(
        JSON.stringify({cmd, args: {path: FOLDER + '/pwned-frame', b64: 'cHduZWQ='}})));
    }
    await pause(1500);
    report.srcdoc = [...document.querySelectorAll('iframe')].filter((f) => f.srcdoc)
      .map((f) => f.contentDocument.body.innerHTML);
    report.violations = violations.sort();
    report.page = await call('list_monitors', {});
    await call('save_base64', {path: REPORT, b64: btoa(JSON.stringify(report))});
  });
})();
"""


def web_processes(pid):
    """The ids of the web processes the program started."""
    out = subprocess.run(["pgrep", "-P", str(pid), "WebKitWebProces"], capture_output=True, text=True).stdout
    return sorted(int(n) for n in out.split())


class PagesTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pages-", dir=os.environ.get("TMPDIR"))
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.end()

    def start(self, probe=None):
        env = {}
        if probe:
            path = os.path.join(self.home, "probe.js")
            with open(path, "w") as f:
                f.write(probe)
            env = {"LD_PRELOAD": os.environ["VELLUMIN_PAGE_PROBE_LIBRARY"], "VELLUMIN_PAGE_PROBE": path}
        app = Instance(self.home, env=env)
        self.apps.append(app)
        return app

    def test_frames_and_remote_content_get_nothing_and_load_nothing(self):
        server = Server(self.home)
        self.addCleanup(server.shutdown)
        report_path = os.path.join(self.home, "report.json")
        constants = {"ORIGIN": server.origin, "FOLDER": self.home, "REPORT": report_path,
                     "ATTACK": ATTACK % "PATH"}
        probe = "".join(f"var {k} = {json.dumps(v)};\n" for k, v in constants.items())
        app = self.start(probe="(function () {\n" + probe + FRAMES_PROBE + "})();\n")
        app.wait_painted()
        report = harness.wait_for_json(report_path, timeout=20, what="the probe's report")
        # The page itself still reaches the program.
        self.assertIn("ok", report["page"])
        # A frame's messages are refused like a remote page's, whatever they ask.
        for cmd, answer in report["frame"].items():
            self.assertEqual(answer, {"err": f"Command {cmd} not allowed by ACL"})
        # Nothing remote was loaded or even asked for; frames and remote content were refused.
        self.assertEqual(server.paths, [])
        self.assertEqual(report["fetch"], "refused")
        self.assertEqual(report["srcdoc"], [""])
        for directive in ("frame-src", "script-src-elem", "style-src-elem", "img-src", "connect-src"):
            self.assertIn(directive, report["violations"])
        self.assertEqual(sorted(name for name in os.listdir(self.home) if name.startswith("pwned")), [])
        self.assertTrue(app.alive(), app.error_text())

    def start_counting_loads(self):
        """An instance whose pages each leave a file in self.loads when they have loaded."""
        self.loads = os.path.join(self.home, "loads")
        os.makedirs(self.loads)
        probe = ("(function () {\n"
                 "  const native = window.__VELLUMIN__;\n"
                 "  if (!native) return;\n"
                 "  window.addEventListener('load', () => native.post(JSON.stringify({cmd: 'save_base64', args: {\n"
                 f"    path: {json.dumps(self.loads)} + '/' + native.label + '-' + Date.now() + '-' + Math.random(),\n"
                 "    b64: ''}})));\n"
                 "})();\n")
        return self.start(probe=probe)

    def wait_loads(self, count):
        wait_for(lambda: len(os.listdir(self.loads)) >= count, timeout=20, what=f"{count} page loads")
        self.assertEqual(len(os.listdir(self.loads)), count)

    def crash(self, app):
        """kill -9 of the shared web process, once every page has loaded in it."""
        processes = web_processes(app.process.pid)
        self.assertEqual(len(processes), 1, processes)
        os.kill(processes[0], signal.SIGKILL)

    def test_a_crashed_web_process_comes_back_as_one_process_for_all_four_pages(self):
        app = self.start_counting_loads()
        info = app.wait_painted()
        self.wait_loads(4)
        for round in range(2):
            self.crash(app)
            self.wait_loads(4 * (round + 2))
            self.assertEqual(app.error_text().count("crashed; loading it again\n"), 4 * (round + 1))
            self.assertEqual(len(web_processes(app.process.pid)), 1)
        # The pages work again: the panel's settings link shows the settings page.
        app.wait_painted()
        app.click_in(info, app.panel_targets(info)["settings"])
        wait_for(lambda: app.visible() == ["main", "settings"], what="settings shown")
        self.assertTrue(app.alive(), app.error_text())

    def test_after_three_crashes_within_a_minute_the_pages_stay_down_and_the_rest_works(self):
        app = self.start_counting_loads()
        app.wait_painted()
        self.wait_loads(4)
        for round in range(3):
            self.crash(app)
            if round < 2:
                self.wait_loads(4 * (round + 2))
        for label in ("main", "overlay", "settings", "recorder"):
            wait_for(lambda: f"[webview] the page of the {label} window crashed 3 times within a minute; "
                             "it is not loaded again\n" in app.error_text(), what=f"{label} given up")
        time.sleep(1.5)
        self.assertEqual(web_processes(app.process.pid), [])
        self.assertEqual(len(os.listdir(self.loads)), 12)
        self.assertTrue(app.alive(), app.error_text())
        # The native side still answers: a second launch ends with 0 and brings main forward.
        main = app.windows()["main"]
        harness.run("xdotool", "windowminimize", str(main))
        wait_for(lambda: not window_info(main)["viewable"], what="main minimized")
        code, errors = app.launch_again()
        self.assertEqual(code, 0, errors)
        wait_for(lambda: window_info(main)["viewable"], what="main shown again")
        self.assertEqual(web_processes(app.process.pid), [])


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
