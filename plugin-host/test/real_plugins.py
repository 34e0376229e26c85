#!/usr/bin/env python3
"""The host program's self-test over the plug-ins Debian installs, found by scanning their folders.

Usage: real_plugins.py PROGRAM MODE DISPLAY SELECTION SHARD COUNT [ROOT]
  MODE       "test" (each device in a host process) or "test-local" (in the program's own process)
  DISPLAY    "xvfb" (a private X server) or "none" (no display at all)
  SELECTION  "all" (every module found but amsynth), "local" (the modules of the packages also tested in process,
             but amsynth), or "amsynth" (amsynth alone: its program walk is the longest single run)
  SHARD, COUNT  this run tests the modules whose index in the sorted scan is SHARD modulo COUNT
  ROOT       scan the folders under ROOT instead of "/" (unpacked packages); every module found there is tested

A run that finds no module to test exits with 77 (skipped).

Each module runs in a program of its own in a fresh folder; it passes when the program ends normally with exit code
0 and its report counts no failed device, and a program's exit code must be the report's failed count.
"""

import os
import re
import subprocess
import sys
import tempfile

FOLDERS = ["/usr/lib/vst", "/usr/lib/lxvst", "/usr/lib/vst3", "/usr/local/lib/vst", "/usr/local/lib/vst3"]
# The packages whose modules are also tested in process and without a display.
LOCAL_PACKAGES = ["zam-plugins", "dpf-plugins-vst", "dragonfly-reverb-vst", "amsynth"]
SECONDS_PER_MODULE = 300


def scan(root):
    """Every VST 2 file and VST 3 bundle under the folders, sorted."""
    modules = []
    for folder in FOLDERS:
        folder = os.path.join(root, folder.lstrip("/"))
        if not os.path.isdir(folder):
            continue
        for place, dirs, files in os.walk(folder):
            for d in list(dirs):
                if d.endswith(".vst3"):
                    modules.append(os.path.join(place, d))
                    dirs.remove(d)
            for f in files:
                # LSP's shared core beside its plug-ins is no plug-in.
                if f.endswith(".so") and not re.match(r"lsp-plugins-vst2-", f):
                    modules.append(os.path.join(place, f))
    return sorted(set(modules))


def package_files(package):
    try:
        listing = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=False).stdout
    except OSError:
        return set()
    return set(listing.split("\n"))


def local_modules(modules):
    owned = set()
    for package in LOCAL_PACKAGES:
        owned |= package_files(package)
    return [m for m in modules if m in owned]


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
                               "tcp"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def run_one(program, mode, module, env):
    with tempfile.TemporaryDirectory() as folder:
        try:
            done = subprocess.run([program, mode, module], cwd=folder, env=env, capture_output=True, text=True,
                                  errors="replace", timeout=SECONDS_PER_MODULE)
        except subprocess.TimeoutExpired:
            return "did not finish within %d s" % SECONDS_PER_MODULE
        found = re.search(r"Passed : (\d+) Failed: (\d+) Misbehaving: (\d+)", done.stdout)
        if done.returncode < 0:
            return "ended by signal %d%s" % (-done.returncode, "" if found else " before its report")
        if not found:
            return "no report (exit code %d)" % done.returncode
        passed, failed = int(found.group(1)), int(found.group(2))
        if done.returncode != failed:
            return "exit code %d but the report counts %d failed" % (done.returncode, failed)
        if failed != 0 or passed == 0:
            tail = done.stdout[done.stdout.find("Failed plugins:"):] if failed else done.stdout[-2000:]
            return "passed %d, failed %d:\n%s\n%s" % (passed, failed, tail, done.stderr[-2000:])
    return None


def main():
    program, mode, display, selection, shard, count = sys.argv[1:7]
    root = sys.argv[7] if len(sys.argv) > 7 else "/"
    shard, count = int(shard), int(count)
    modules = scan(root)
    if selection == "local":
        modules = local_modules(modules)
    # amsynth has entries of its own, so that its program walk runs beside the rest.
    modules = [m for m in modules if ("amsynth" in os.path.basename(m)) == (selection == "amsynth")]
    modules = [m for i, m in enumerate(modules) if i % count == shard]
    if not modules:
        print("no modules installed for this selection")
        return 77
    env = dict(os.environ)
    server = None
    if display == "xvfb":
        server, env["DISPLAY"] = start_xvfb()
    else:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    failures = []
    try:
        for module in modules:
            problem = run_one(program, mode, module, env)
            print(("FAIL " if problem else "ok   ") + module + ("" if not problem else ": " + problem), flush=True)
            if problem:
                failures.append(module)
    finally:
        if server:
            # A terminate that lands just before the server sleeps can go unseen for minutes: bounded, then killed.
            server.terminate()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
    print("%d modules, %d failed" % (len(modules), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
