#!/usr/bin/env python3
"""What one big page request costs the real program: save_base64 and save_png.

    tests/with_desktop.sh python3 bench/big_payload.py build/vellumin [--mb 200] [--command save_base64]

The main window's page (through the page probe, build/libvellumin_page_probe.so)
sends one command whose text is about --mb megabytes of base64 (save_png gets a
data URL of a PNG-signed payload), once the pages have settled. Measured:
  * peak memory: the program's peak resident set during the request, above
    its resident set just before (the peak is reset through /proc/PID/clear_refs);
  * stall: the longest time the program's main loop went without running a
    5 ms timer (the probe's, inside the program) from the request's start;
  * answer: from sending the command until its answer reached the page.
Run by hand; not part of the tests.

Measured here for 200 MB (save_base64; save_png alike): with the whole text in
one message, parsed byte by byte, copied to the command and decoded whole, the
peak was 1.2 GB above the resident set (6.0 x) and the main loop stalled 3.7 s;
sent in 1 MiB pieces, parsed without copying, decoded as written: 216 MB
(1.08 x) and 0.6 s. 20 MB: 33 MB (1.65 x), 0.07 s.
"""
import argparse
import json
import os
import subprocess
import tempfile
import time

PROBE = r"""
(function () {
  const native = window.__VELLUMIN__;
  if (!native) return;
  // (A program from before the page's token took the bare handler.)
  const post = native.post || ((text) => window.webkit.messageHandlers.vellumin.postMessage(text));
  const call = (cmd, args) => post(JSON.stringify({cmd, args})).then(JSON.parse);
  const write = (path, text) => call('save_base64', {path, b64: btoa(text)});
  if (native.label !== 'main') return;
  window.addEventListener('load', async () => {
    await write(FOLDER + '/ready', '');
    await new Promise((done) => setTimeout(done, 3000));
    const body = 'A'.repeat(MB * 1000000 / 4 * 4);
    // "iVBORw0KGgo" is the PNG signature: what save_png writes is all the same to it.
    const args = COMMAND === 'save_png' ? {path: FOLDER + '/out', dataUrl: 'data:image/png;base64,iVBORw0KGgoA' + body}
                                        : {path: FOLDER + '/out', b64: body};
    const t = performance.now();
    const answer = await call(COMMAND, args);
    const took = performance.now() - t;
    await write(FOLDER + '/report', JSON.stringify({answer, took}));
  });
})();
"""


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def wait_file(path, timeout=120):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise SystemExit(f"big_payload.py: timed out waiting for {path}")
        time.sleep(0.02)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--mb", type=int, default=200)
    parser.add_argument("--command", choices=["save_base64", "save_png"], default="save_base64")
    parser.add_argument("--probe", help="the page probe library (default: beside the program)")
    args = parser.parse_args()
    program = os.path.realpath(args.program)
    probe = args.probe or os.path.join(os.path.dirname(program), "libvellumin_page_probe.so")

    home = tempfile.mkdtemp(prefix="big-payload-")
    script = os.path.join(home, "probe.js")
    with open(script, "w") as f:
        f.write(f"var FOLDER = {json.dumps(home)}, MB = {args.mb}, COMMAND = {json.dumps(args.command)};\n" + PROBE)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               LD_PRELOAD=probe, VELLUMIN_PAGE_PROBE=script, VELLUMIN_PROBE_STALLS=os.path.join(home, "stall"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    app = subprocess.Popen([program], env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_file(os.path.join(home, "ready"))
        time.sleep(1)
        # Only what the request costs: the start-up's own pauses are forgotten.
        os.remove(os.path.join(home, "stall"))
        resident = status(app.pid, "VmRSS")
        with open(f"/proc/{app.pid}/clear_refs", "w") as f:
            f.write("5")
        wait_file(os.path.join(home, "report"), timeout=300)
        peak = status(app.pid, "VmHWM")
        time.sleep(0.5)
        with open(os.path.join(home, "report")) as f:
            report = json.load(f)
        with open(os.path.join(home, "stall")) as f:
            stall = float(f.read()) / 1000
        text = args.mb * 1000000
        print(f"{args.command} of {args.mb} MB of base64: answer {report['answer']!s:.60}")
        print(f"  peak above resident: {(peak - resident) / 1e6:.0f} MB ({(peak - resident) / text:.2f} x the text)")
        print(f"  longest main-loop stall: {stall / 1000:.2f} s; answer after {report['took'] / 1000:.2f} s")
    finally:
        app.kill()
        app.wait()
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
