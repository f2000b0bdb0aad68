#!/usr/bin/env python3
"""The desktop shell of the real program on a private X desktop.

Run by tests/with_desktop.sh with the program's path as the only argument.
Each test starts its own instance with its own config and runtime folders and
ends it before the next one starts.
"""
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness
from harness import DARK_PANEL, TITLES, X11, Instance, Picture, run, screen_size, wait_for, window_info


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="shell-", dir=os.environ.get("TMPDIR"))
        self.instances = []

    def tearDown(self):
        for instance in self.instances:
            instance.end()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, **kwargs):
        instance = Instance(self.home, **kwargs)
        self.instances.append(instance)
        return instance

    def test_start_shows_only_main_centred_and_keeps_the_others_hidden(self):
        # Run from a folder of its own: the page comes from the program, not from files beside it.
        alone = os.path.join(self.home, "alone")
        os.makedirs(alone)
        copy = shutil.copy(harness.PROGRAM, os.path.join(alone, "vellumin"))
        app = self.start(program=copy, cwd=alone)
        info = app.wait_painted()
        windows = app.windows()
        self.assertEqual(app.visible(), ["main"])
        self.assertEqual(set(windows), set(TITLES))
        self.assertEqual((info["width"], info["height"]), (460, 420))
        width, height = screen_size()
        # Centred: the window with its title bar sits in the middle of the screen.
        self.assertLessEqual(abs(info["x"] + info["width"] / 2 - width / 2), 2)
        self.assertLessEqual(abs(info["y"] + info["height"] / 2 - height / 2), 30)
        self.assertEqual(int(run("xdotool", "getactivewindow")), windows["main"])
        # The transparent windows have an alpha channel; the panels do not need one.
        self.assertEqual(window_info(windows["overlay"])["depth"], 32)
        self.assertEqual(window_info(windows["recorder"])["depth"], 32)
        self.assertEqual(window_info(windows["main"])["depth"], 24)
        # main offers neither resizing nor maximizing; the layers have no title bar.
        actions = run("xprop", "-id", str(windows["main"]), "_NET_WM_ALLOWED_ACTIONS")
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE", actions)
        self.assertNotIn("_NET_WM_ACTION_RESIZE", actions)
        for label in ("overlay", "recorder"):
            hints = run("xprop", "-id", str(windows[label]), "_MOTIF_WM_HINTS").split("=")[1]
            flags, _, decorations = (int(v, 16) for v in hints.split(",")[:3])
            self.assertTrue(flags & 2 and decorations == 0, hints)
        self.assertTrue(app.alive(), app.error_text())
        self.assertEqual(harness.without_no_tray_line(app.error_text()), "")

    def test_the_program_and_its_web_processes_ask_for_huge_pages_and_keep_the_users_tunables(self):
        def environment(pid):
            # glibc cuts the variable at each tunable it reads, so look at the bytes.
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f.read()

        app = self.start(env={"GLIBC_TUNABLES": "glibc.malloc.arena_max=4"})
        app.wait_painted()
        # Started again with it, under its own name.
        self.assertEqual(harness.process_name(app.process.pid), "vellumin")
        web = [pid for pid in harness.descendants(app.process.pid) if harness.process_name(pid).startswith("WebKitWebProc")]
        self.assertTrue(web)
        for pid in [app.process.pid, *web]:
            self.assertIn(b"GLIBC_TUNABLES=glibc.malloc.arena_max=4", environment(pid))
            self.assertIn(b"glibc.malloc.hugetlb=1", environment(pid))
        # A choice of the user's own stands.
        mine = Instance(tempfile.mkdtemp(dir=self.home), env={"GLIBC_TUNABLES": "glibc.malloc.hugetlb=0"})
        self.instances.append(mine)
        mine.wait_painted()
        self.assertIn(b"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", environment(mine.process.pid))
        self.assertNotIn(b"hugetlb=1", environment(mine.process.pid))

    def test_second_launch_brings_main_back_and_ends_with_zero(self):
        app = self.start()
        app.wait_painted()
        main = app.windows()["main"]
        run("xdotool", "windowminimize", str(main))
        wait_for(lambda: not window_info(main)["viewable"], what="main minimized")
        started = time.monotonic()
        code, errors = app.launch_again()
        self.assertEqual(code, 0, errors)
        self.assertLess(time.monotonic() - started, 5)
        wait_for(lambda: window_info(main)["viewable"], what="main shown again")
        wait_for(lambda: run("xdotool", "getactivewindow", check=False).strip() == str(main), what="main focused")
        self.assertEqual(app.visible(), ["main"])
        self.assertTrue(app.alive())

    def test_closing_main_keeps_running_and_a_later_launch_brings_it_back(self):
        app = self.start()
        app.wait_painted()
        main = app.windows()["main"]
        X11().close_window(main)
        wait_for(lambda: not window_info(main)["viewable"], what="main closed")
        time.sleep(0.5)
        self.assertTrue(app.alive(), app.error_text())
        self.assertIn("main", app.windows(), "a closed window is kept, hidden")
        code, errors = app.launch_again()
        self.assertEqual(code, 0, errors)
        wait_for(lambda: window_info(main)["viewable"], what="main shown again")
        self.assertTrue(app.alive())

    def test_closing_every_window_keeps_the_program_and_its_windows(self):
        app = self.start()
        app.wait_painted()
        x11 = X11()
        windows = app.windows()
        for label, window in windows.items():
            x11.close_window(window)
        wait_for(lambda: app.visible() == [], what="every window closed")
        time.sleep(0.5)
        # Only the tray's Quit ends the program.
        self.assertTrue(app.alive(), app.error_text())
        self.assertEqual(app.windows(), windows)

    def test_panel_buttons_reach_their_windows(self):
        # (the control clicked, the window that then shows)
        cases = [("region", "overlay"), ("record", "recorder"), ("settings", "settings")]
        for control, label in cases:
            with self.subTest(window=label):
                app = self.start()
                try:
                    info = app.wait_painted()
                    app.click_in(info, app.panel_targets(info)[control])
                    expected = sorted({label, "main"} if label == "settings" else {label})
                    wait_for(lambda: app.visible() == expected, what=f"{label} shown")
                    window = app.windows()[label]
                    geometry = window_info(window)
                    if label == "settings":
                        self.assertEqual((geometry["width"], geometry["height"]), (500, 520))
                    else:
                        # The layers cover the monitor under the pointer and stay off the taskbar.
                        self.assertEqual((geometry["x"], geometry["y"], geometry["width"], geometry["height"]),
                                         (0, 0) + screen_size())
                        state = run("xprop", "-id", str(window), "_NET_WM_STATE")
                        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
                        self.assertIn("_NET_WM_STATE_ABOVE", state)
                    self.assertTrue(app.alive(), app.error_text())
                finally:
                    app.end()
                    self.instances.remove(app)

    def test_launch_at_startup_checkbox_writes_and_removes_the_autostart_entry(self):
        app = self.start()
        info = app.wait_painted()
        entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", "org.vellumin.app.desktop")
        self.assertFalse(os.path.exists(entry))
        checkbox = app.panel_targets(info)["autostart"]
        app.click_in(info, checkbox)
        wait_for(lambda: os.path.exists(entry), what="the autostart entry")
        with open(entry) as f:
            text = f.read()
        self.assertTrue(text.startswith("[Desktop Entry]\n"), text)
        self.assertIn("Type=Application\n", text)
        self.assertIn(f'Exec="{os.path.realpath(harness.PROGRAM)}"\n', text)
        app.click_in(info, checkbox)
        wait_for(lambda: not os.path.exists(entry), what="the autostart entry removed")

    def test_zoom_keys_do_not_zoom_the_page(self):
        app = self.start()
        info = app.wait_painted()
        # Keyboard focus on the page, away from any control.
        app.click_in(info, (info["width"] - 30, 25))
        time.sleep(0.3)
        before = Picture(info).rgb
        self.assertEqual(len(before), info["width"] * info["height"] * 3)
        app.press("ctrl+plus", "ctrl+equal", "ctrl+minus")
        time.sleep(0.5)
        self.assertEqual(before, Picture(info).rgb)

    def test_dark_theme_paints_the_dark_panel(self):
        app = self.start(env={"GTK_THEME": "Adwaita:dark"})
        app.wait_painted(DARK_PANEL)

    def test_a_flood_of_idle_connections_neither_piles_up_nor_spins_nor_keeps_a_launch_out(self):
        app = self.start()
        app.wait_painted()
        pid = app.process.pid
        path = os.path.join(app.env["XDG_RUNTIME_DIR"], "org.vellumin.app.sock")
        descriptors = lambda: len(os.listdir(f"/proc/{pid}/fd"))

        def connections():
            """The connections the program holds open on its socket (the listener left out)."""
            held = set()
            for n in os.listdir(f"/proc/{pid}/fd"):
                try:
                    held.add(os.readlink(f"/proc/{pid}/fd/{n}"))
                except FileNotFoundError:
                    pass  # closed since the listing: the program drops idle connections all the time
            with open("/proc/net/unix") as f:
                ours = [line.split() for line in f.readlines()[1:]]
            return len([1 for fields in ours if fields[-1] == path and f"socket:[{fields[6]}]" in held]) - 1
        cpu_seconds = lambda: sum(int(v) for v in open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[11:13]) \
            / os.sysconf("SC_CLK_TCK")
        before = descriptors()
        resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        stop = threading.Event()
        held = []

        def flood():
            # Connect as fast as the program lets us and never say a word.
            while not stop.is_set() and len(held) < 3000:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(0.05)
                try:
                    s.connect(path)
                    held.append(s)
                except OSError:
                    s.close()

        flooder = threading.Thread(target=flood)
        flooder.start()
        try:
            time.sleep(1.5)
            # Only a few connections are open at a time, and a launch still gets through.
            self.assertLessEqual(connections(), 8)
            main = app.windows()["main"]
            run("xdotool", "windowminimize", str(main))
            wait_for(lambda: not window_info(main)["viewable"], what="main minimized")
            code, errors = app.launch_again()
            self.assertEqual(code, 0, errors)
            wait_for(lambda: window_info(main)["viewable"], what="main shown again")
            self.assertLessEqual(connections(), 8)
            # Out of descriptors, the program waits rather than spins, and recovers.
            soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (min(before, descriptors()) - 2, hard))
            try:
                used = cpu_seconds()
                time.sleep(2)
                self.assertLess(cpu_seconds() - used, 0.5)
            finally:
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        finally:
            stop.set()
            flooder.join()
        self.assertGreater(len(held), 20)
        for s in held:
            s.close()
        run("xdotool", "windowminimize", str(main))
        wait_for(lambda: not window_info(main)["viewable"], what="main minimized")
        code, errors = app.launch_again()
        self.assertEqual(code, 0, errors)
        wait_for(lambda: window_info(main)["viewable"], what="main shown again")
        wait_for(lambda: connections() == 0, what="the connections closed")
        self.assertTrue(app.alive(), app.error_text())

    def test_a_settings_file_too_deep_or_too_large_is_set_aside_and_start_up_goes_on(self):
        # (the settings file's text, why standard error says it was set aside)
        cases = [('{"recorder":' + "[" * 60000 + "]" * 60000 + ',"hotkeys":{"region":"F9"}}',
                  "nests deeper than 128 levels"),
                 ('{"hotkeys":{"region":"F9"},"pad":"' + "x" * (2 << 20) + '"}',
                  "is larger than 1 MiB")]
        for text, why in cases:
            with self.subTest(why=why):
                folder = os.path.join(self.home, "config", "org.vellumin.app")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "settings.json"), "w") as f:
                    f.write(text)
                app = self.start()
                try:
                    app.wait_painted()
                    line = re.compile(r"\[settings\] settings\.json " + re.escape(why) + r"; it was moved to " +
                                      re.escape(folder) + r"/(settings\.json\.unreadable-[0-9TZ-]+) and the settings "
                                      r"start empty\n")
                    wait_for(lambda: line.search(app.error_text()), what="the settings line")
                    # The default capture hotkeys, not the file's F9, open the overlay.
                    overlay = app.windows()["overlay"]
                    app.press("F9")
                    time.sleep(0.5)
                    self.assertFalse(window_info(overlay)["viewable"])
                    app.press("ctrl+shift+s")
                    wait_for(lambda: window_info(overlay)["viewable"], what="the overlay")
                    aside = line.fullmatch(harness.without_no_tray_line(app.error_text()))
                    self.assertTrue(aside, app.error_text())
                    with open(os.path.join(folder, aside.group(1))) as f:
                        self.assertEqual(f.read(), text)
                    self.assertTrue(app.alive())
                finally:
                    app.end()
                    self.instances.remove(app)

    def test_without_a_display_it_ends_with_a_message_and_101(self):
        env = dict(os.environ, DISPLAY=":4093")
        result = subprocess.run([harness.PROGRAM], env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 101)
        self.assertIn("cannot open the X display", result.stderr)


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
