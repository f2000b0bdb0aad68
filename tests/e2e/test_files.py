#!/usr/bin/env python3
"""The files the program reads and writes, as users' desktops have them: a
FIFO where a file should be, settings it cannot read, a settings file kept in a
dotfiles folder, a temporary folder's name taken by another user.

Run by tests/with_desktop.sh with the program's path as the only argument, and
$VELLUMIN_PAGE_PROBE_LIBRARY naming the page probe (tests/e2e/page_probe.c),
which runs a test's script in the program's own pages.
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import Instance, wait_for, window_info

# Runs CALLS, one after the other, in the page of the window LABEL once it has
# loaded, and writes their answers to REPORT through the page's own channel.
CALLS_PROBE = r"""
(function () {
  const native = window.__VELLUMIN__;
  if (!native || native.label !== LABEL) return;
  const call = (cmd, args) => native.post(JSON.stringify({cmd, args})).then(JSON.parse);
  window.addEventListener('load', async () => {
    const answers = [];
    for (const [cmd, args] of CALLS) answers.push(await call(cmd, args));
    const text = JSON.stringify(answers);
    const bytes = new TextEncoder().encode(text);
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    await call('save_base64', {path: REPORT, b64: btoa(binary)});
  });
})();
"""

SETTINGS = "settings.json"


class FilesTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="files-", dir=os.environ.get("TMPDIR"))
        self.folder = os.path.join(self.home, "config", "org.vellumin.app")
        os.makedirs(self.folder)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.end()

    def start(self, label=None, calls=None, env=None):
        """The program; with `calls`, those page calls are made in `label`'s page and answered in self.report()."""
        env = dict(env or {})
        self.report_path = os.path.join(self.home, "report-%d.json" % len(self.apps))
        if calls is not None:
            probe = os.path.join(self.home, "probe-%d.js" % len(self.apps))
            constants = {"LABEL": label, "CALLS": calls, "REPORT": self.report_path}
            with open(probe, "w") as f:
                f.write("(function () {\n" + "".join(f"var {k} = {json.dumps(v)};\n" for k, v in constants.items())
                        + CALLS_PROBE + "})();\n")
            env.update({"LD_PRELOAD": os.environ["VELLUMIN_PAGE_PROBE_LIBRARY"], "VELLUMIN_PAGE_PROBE": probe})
        app = Instance(self.home, env=env)
        self.apps.append(app)
        return app

    def report(self):
        return harness.wait_for_json(self.report_path, timeout=30, what="the page's answers")

    def terminate(self, app):
        """SIGTERM ends the program at once: its main loop is not held by any file."""
        os.kill(app.process.pid, signal.SIGTERM)
        try:
            code = app.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("SIGTERM did not end the program: " + app.error_text())
        self.assertEqual(code, 0, app.error_text())

    def settings_file(self):
        return os.path.join(self.folder, SETTINGS)

    def test_a_fifo_for_settings_holds_neither_start_up_nor_a_later_launch_nor_sigterm(self):
        os.mkfifo(self.settings_file())
        app = self.start()
        app.wait_painted()
        line = ("[settings] store open failed, using default hotkeys: cannot read " + self.settings_file() +
                ": it is a FIFO, not a regular file\n")
        wait_for(lambda: line in app.error_text(), what="the settings line")
        # The default hotkeys are there, and a second launch is handed over.
        overlay = app.windows()["overlay"]
        app.press("ctrl+shift+s")
        wait_for(lambda: window_info(overlay)["viewable"], what="the overlay")
        app.press("Escape")
        code, _ = app.launch_again()
        self.assertEqual(code, 0)
        self.terminate(app)
        self.assertTrue(os.path.exists(self.settings_file()))

    def test_a_fifo_as_destination_is_refused_at_once_and_sigterm_still_ends_the_program(self):
        fifo = os.path.join(self.home, "out.png")
        os.mkfifo(fifo)
        temp = os.path.join(self.home, "recording.mp4")
        with open(temp, "wb") as f:
            f.write(b"recording")
        app = self.start("main", [["save_png", {"path": fifo, "dataUrl": "data:image/png;base64,AAEC"}],
                                  ["save_base64", {"path": fifo, "b64": "AAEC"}],
                                  ["save_recording", {"temp": temp, "dest": fifo}],
                                  ["list_monitors", {}]])
        app.wait_painted()
        answers = self.report()
        refused = {"err": fifo + " is a FIFO, not a regular file"}
        self.assertEqual(answers[:3], [refused] * 3)
        # The main loop answered what came after.
        self.assertIn("ok", answers[3])
        # A failed save keeps the recording.
        with open(temp, "rb") as f:
            self.assertEqual(f.read(), b"recording")
        self.terminate(app)

    def test_a_path_with_a_nul_is_refused_and_nothing_is_written(self):
        cut = os.path.join(self.home, "nul")
        temp = os.path.join(self.home, "recording.mp4")
        with open(temp, "wb") as f:
            f.write(b"recording")
        app = self.start("main", [["save_base64", {"path": cut + "\u0000tail", "b64": "AAEC"}],
                                  ["save_png", {"path": cut + "\u0000.png", "dataUrl": "data:image/png;base64,AAEC"}],
                                  ["save_recording", {"temp": temp, "dest": cut + "\u0000.mp4"}]])
        app.wait_painted()
        answers = self.report()
        for answer, (key, command) in zip(answers, [("path", "save_base64"), ("path", "save_png"),
                                                      ("dest", "save_recording")]):
            self.assertIn("err", answer)
            self.assertTrue(answer["err"].startswith(f"invalid args `{key}` for command `{command}`: invalid value: "),
                            answer)
            self.assertTrue(answer["err"].endswith("expected a path without a NUL character"), answer)
        self.assertEqual(sorted(n for n in os.listdir(self.home) if n.startswith("nul")), [])
        self.assertTrue(os.path.exists(temp))

    def test_settings_it_cannot_read_are_set_aside_said_and_kept_through_a_save(self):
        mine = b'{"hotkeys": {"region": "F9"}, "recorder": {"micEnabled": false}, "mine": 1'
        cases = [("a trailing comma", mine + b",}", "is not valid JSON"),
                 ("an invalid UTF-8 byte", mine + b', "format": "p\xffng"}', "is not valid UTF-8"),
                 ("null", b"null", "holds null, not a JSON object"),
                 ("10 MB", mine + b', "pad": "' + b"x" * (10 << 20) + b'"}', "is larger than 1 MiB")]
        # What the settings page's Save does: set the hotkeys, save the store.
        hotkeys = {"region": "CmdOrCtrl+Shift+S", "fullscreen": "CmdOrCtrl+Shift+F", "scroll": "CmdOrCtrl+Shift+R",
                   "timed": "CmdOrCtrl+Shift+T"}
        save = [["plugin:store|load", {"path": SETTINGS}],
                ["plugin:store|set", {"rid": SETTINGS, "key": "hotkeys", "value": hotkeys}],
                ["plugin:store|save", {"rid": SETTINGS}]]
        for what, text, why in cases:
            with self.subTest(what):
                for name in os.listdir(self.folder):
                    os.remove(os.path.join(self.folder, name))
                with open(self.settings_file(), "wb") as f:
                    f.write(text)
                app = self.start("settings", save)
                try:
                    app.wait_painted()
                    answers = self.report()
                    self.assertEqual(answers, [{"ok": SETTINGS}, {"ok": None}, {"ok": None}])
                    asides = [n for n in os.listdir(self.folder) if n.startswith(SETTINGS + ".unreadable-")]
                    self.assertEqual(len(asides), 1, os.listdir(self.folder))
                    aside = os.path.join(self.folder, asides[0])
                    with open(aside, "rb") as f:
                        self.assertEqual(f.read(), text)
                    self.assertIn(f"[settings] {SETTINGS} {why}; it was moved to {aside} and the settings start "
                                  "empty\n", app.error_text())
                    with open(self.settings_file()) as f:
                        self.assertEqual(json.load(f), {"hotkeys": hotkeys})
                    self.terminate(app)
                finally:
                    app.end()

    def test_settings_kept_in_a_dotfiles_folder_are_read_and_saved_through_the_link(self):
        dotfiles = os.path.join(self.home, "dotfiles", "vellumin")
        os.makedirs(dotfiles)
        target = os.path.join(dotfiles, SETTINGS)
        with open(target, "w") as f:
            json.dump({"hotkeys": {"region": "F9"}, "mine": 1}, f)
        os.symlink(os.path.relpath(target, self.folder), self.settings_file())
        app = self.start("settings", [["plugin:store|load", {"path": SETTINGS}],
                                      ["plugin:store|set", {"rid": SETTINGS, "key": "format", "value": "jpeg"}],
                                      ["plugin:store|save", {"rid": SETTINGS}]])
        app.wait_painted()
        self.assertEqual(self.report(), [{"ok": SETTINGS}, {"ok": None}, {"ok": None}])
        # The file's hotkey is the one registered.
        overlay = app.windows()["overlay"]
        app.press("F9")
        wait_for(lambda: window_info(overlay)["viewable"], what="the overlay on F9")
        self.assertTrue(os.path.islink(self.settings_file()))
        with open(target) as f:
            self.assertEqual(json.load(f), {"hotkeys": {"region": "F9"}, "mine": 1, "format": "jpeg"})
        self.assertEqual(sorted(os.listdir(dotfiles)), [SETTINGS])
        self.assertNotIn("[settings]", app.error_text())

    @unittest.skipUnless(os.getuid() == 0, "planting another user's folder needs root")
    def test_a_temporary_folder_taken_by_another_user_is_left_to_them(self):
        temp = os.path.join(self.home, "tmp")
        os.makedirs(temp)
        os.chmod(temp, 0o1777)
        taken = os.path.join(temp, "vellumin-%d" % os.getuid())
        cases = [("a folder of theirs, no runtime folder", lambda: (os.mkdir(taken, 0o700), os.chown(taken, 65534, 65534)),
                  "belongs to another user", ""),
                 ("a link of theirs, with a runtime folder", lambda: (os.symlink("/", taken), os.lchown(taken, 65534, 65534)),
                  "is a symbolic link", os.path.join(self.home, "runtime"))]
        for what, plant, why, runtime in cases:
            with self.subTest(what):
                subprocess.run(["rm", "-rf", taken], check=True)
                plant()
                app = self.start("main", [["start_video_recording", {"nx": 0, "ny": 0, "nw": 0.5, "nh": 0.5,
                                                                      "fps": 10, "audioDevice": None}],
                                          ["discard_video_recording", {}]],
                                 env={"TMPDIR": temp, "XDG_RUNTIME_DIR": runtime})
                try:
                    app.wait_painted()
                    self.assertEqual(self.report(), [{"ok": None}, {"ok": None}])
                    code, _ = app.launch_again()
                    self.assertEqual(code, 0)
                    line = re.search(r"\[files\] the temporary folder " + re.escape(taken) + " " + re.escape(why) +
                                     r"; using (" + re.escape(temp) + r"/vellumin-\d+-\w{6}) instead\n",
                                     app.error_text())
                    self.assertTrue(line, app.error_text())
                    info = os.lstat(line.group(1))
                    self.assertEqual((info.st_uid, info.st_mode & 0o777), (os.getuid(), 0o700))
                    # What was planted is theirs still.
                    self.assertTrue(os.path.lexists(taken))
                    self.terminate(app)
                finally:
                    app.end()
                    subprocess.run(["rm", "-rf", taken], check=True)


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
