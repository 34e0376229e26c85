#!/usr/bin/env python3
"""Resident memory of the real engine per plain track.

Serves projects of N plain tracks (each a device chain with one drone oscillator, its strip, into the master track;
`--empty` leaves the devices out) to the engine on the dummy audio device, lets it run for a while with every drone
sounding, and reads the process's resident set (VmRSS of /proc/<pid>/status). An empty project is measured the same
way first; a row's "per track" is its growth over the empty project divided by N. Each count is measured `--runs`
times, interleaved, with the load average beside each run.

    python3 bench/track_memory.py --engine build/dev/engine/slave/OstrelAudioEngine [--tracks 1 64 256] [--runs 3]

`--smaps` also prints the largest private mappings of the last run of each count (from /proc/<pid>/smaps), which
tells big blocks of one allocation from many small ones on the heap. `--wrapper "heaptrack -o FILE"` starts the
engine under a tool (the resident figures are then the tool's process's, so read its own report instead).
"""

import argparse
import os
import shlex
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing", "app-peer"))
from apppeer import demo  # noqa: E402
from apppeer.project import ProjectService  # noqa: E402
from apppeer.serve import EngineServer  # noqa: E402

SERVICE = 7


def status_kilobytes(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def largest_mappings(pid, count=12):
    """(private kB, mapping line) of the `count` mappings holding the most private resident memory."""
    rows = []
    header = None
    private = 0
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if not first.endswith(":") or "-" in first:
                if header is not None:
                    rows.append((private, header))
                header, private = line.strip(), 0
            elif first in ("Private_Clean:", "Private_Dirty:"):
                private += int(line.split()[1])
    if header is not None:
        rows.append((private, header))
    return sorted(rows, reverse=True)[:count]


def measure(engine, tracks, settle, devices, smaps, wrapper=()):
    """Resident kB of an engine that opened a project of `tracks` tracks and ran `settle` seconds."""
    prefix = "mem-" + uuid.uuid4().hex[:8]
    server = EngineServer(timeout=120, semaphore_prefix=prefix)
    process = None
    project = None
    try:
        project = ProjectService(server.schema, SERVICE, prefix=prefix, timeout=120, module=demo.DEMO_MODULE)
        document, made = demo.plain_tracks_document(server.schema, tracks, project.shared_memory_name,
                                                    volume=0.5 / max(tracks, 1), devices=devices)
        project.document = document
        server.projects = {SERVICE: project}
        env = dict(os.environ, BASE_NAMED_OBJECT_PREFIX=prefix)
        process = subprocess.Popen([*wrapper, engine, str(server.port)], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env)
        server.wait_for_login()
        server.set_value("engine_configuration", "active_document_service_id", SERVICE)
        project.wait_for_call("engine_connected", timeout=300)
        if devices:
            demo.wake_drones(project, made, tracks)
        time.sleep(settle)
        if process.poll() is not None:
            raise RuntimeError(f"the engine ended with {process.returncode} while the project was open")
        resident = status_kilobytes(process.pid, "VmRSS")
        mappings = largest_mappings(process.pid) if smaps else []
        return resident, mappings
    finally:
        if process is not None and wrapper:
            # The engine ends by itself once its configuration connection closes: a tool around it then writes
            # its report.
            server.close()
            try:
                process.wait(300)
            except subprocess.TimeoutExpired:
                pass
        if process is not None and process.poll() is None:
            process.kill()
            process.wait(60)
        if project is not None:
            project.close()
        server.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", required=True, help="the OstrelAudioEngine program")
    parser.add_argument("--tracks", type=int, nargs="+", default=[1, 64, 256])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds the opened project runs before reading")
    parser.add_argument("--empty", action="store_true", help="tracks without a device")
    parser.add_argument("--smaps", action="store_true", help="print the largest private mappings")
    parser.add_argument("--wrapper", default="", help="a command the engine runs under, e.g. \"heaptrack -o F\"")
    args = parser.parse_args(argv)
    if any(n < 1 for n in args.tracks) or args.runs < 1 or args.settle < 0:
        parser.error("track counts and runs must be positive")
    devices = not args.empty
    wrapper = shlex.split(args.wrapper)
    print(f"tracks: {'empty' if args.empty else 'one drone oscillator device each'}; "
          f"{args.settle:.1f} s open before reading")
    for run in range(1, args.runs + 1):
        base, _ = measure(args.engine, 0, args.settle, devices, False)
        load = os.getloadavg()[0]
        print(f"run {run}: empty project {base / 1024:8.1f} MB  (load {load:.1f})")
        for tracks in args.tracks:
            resident, mappings = measure(args.engine, tracks, args.settle, devices, args.smaps and run == args.runs,
                                         wrapper)
            load = os.getloadavg()[0]
            per_track = (resident - base) / 1024 / tracks
            print(f"run {run}: {tracks:5d} tracks {resident / 1024:8.1f} MB  {per_track:7.3f} MB per track  "
                  f"(load {load:.1f})", flush=True)
            for private, header in mappings:
                print(f"        {private / 1024:8.1f} MB  {header}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
