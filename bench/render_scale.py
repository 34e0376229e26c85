#!/usr/bin/env python3
"""Offline render speed of a wide project on the real engine: N plain tracks (each a drone oscillator device and its
strip) into the master track, rendered in render mode at the demo's 256-frame blocks. Printed per run: the wall time
from queueing the render to its end, the engine's processor time over it (every thread, the scheduler's count) and
seconds of audio per second of rendering, and a hash of the master's file: the same project renders the same
samples, so it is the same in every run and on any number of cores. Bind it to cores to compare them, e.g. one core
against eight:

    taskset -c 0 python3 bench/render_scale.py --engine build/dev/engine/slave/OstrelAudioEngine
    taskset -c 0-7 python3 bench/render_scale.py --engine build/dev/engine/slave/OstrelAudioEngine

The engine inherits the binding and starts as many audio workers as it may use cores. With --floor, each run first
runs bench_RenderSpeedupFloorBench the same way: the speed-up this machine gives a block of pure arithmetic on every
core it may use against on one. A machine whose processors are not all equally fast all the time shows it there
too: read the render's speed-up against the floor's range over the runs, since the machine's state changes within
seconds and one floor does not foretell the render after it.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../testing/app-peer"))
from apppeer import demo  # noqa: E402


def speedup_floor(bench):
    """The floor's counters (bench_RenderSpeedupFloorBench): "alone_us", "shared_us" and "speedup"."""
    out = subprocess.run([bench, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"][0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", required=True, help="the engine program (OstrelAudioEngine)")
    parser.add_argument("--tracks", type=int, default=256)
    parser.add_argument("--beats", type=float, default=8.0, help="beats at the demo's tempo")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--floor", help="also the speed-up floor: the bench_RenderSpeedupFloorBench program")
    args = parser.parse_args()
    engine = os.path.abspath(args.engine)
    audio_seconds = args.beats * 60.0 / demo.TEMPO
    cores = len(os.sched_getaffinity(0))
    for _ in range(args.runs):
        floor = ""
        if args.floor:
            counters = speedup_floor(args.floor)
            floor = (f" floor_alone_us={counters['alone_us']:.1f} floor_shared_us={counters['shared_us']:.1f} "
                     f"floor_speedup={counters['speedup']:.2f}")
        out = tempfile.mkdtemp(prefix="render-scale-")
        try:
            def build(schema, shared_memory_name, folder):
                document, tracks = demo.plain_tracks_document(schema, args.tracks, shared_memory_name,
                                                              volume=0.5 / args.tracks)
                return document, [(document["track_group"]["master_track"], os.path.join(folder, "mix.wav"))], tracks

            usage = {}
            seconds = demo.render_project(engine, out, build, timeout=1800.0, stream=open(os.devnull, "w"),
                                          beats=args.beats, what=f"{args.tracks}-track project", usage=usage)
            with open(os.path.join(out, "mix.wav"), "rb") as mix:
                digest = hashlib.sha256(mix.read()).hexdigest()[:16]
            print(f"tracks={args.tracks} cores={cores} audio_s={audio_seconds:.2f} wall_s={seconds:.3f} "
                  f"cpu_s={usage['render']:.3f} x_real_time={audio_seconds / seconds:.2f} "
                  f"load={os.getloadavg()[0]:.1f} mix_sha256={digest}{floor}", flush=True)
        finally:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
