#!/usr/bin/env python3
"""What an opened project costs the real engine while it plays on the test audio device (48 kHz, 256 frames).

The application stand-in (testing/app-peer) serves a project of N tracks into the master track, each track either
empty (no device, nothing sounding) or a drone (one built-in device running a phase-modulation oscillator, as in the
demo). The engine opens it in its ordinary mode; after a settling time the script reads the engine's processor time
over a measuring window and prints it as a share of one core: the scheduler's count of the time every thread ran
(/proc/<pid>/task/<tid>/schedstat), exact where the utime + stime of /proc/<pid>/stat are sampled at the timer tick
and miss or double short runs that line up with it (--threads shows both).

Each row runs the engine as it starts (its audio threads under SCHED_FIFO when it may use it) and, with --ordinary,
also without the right to real-time scheduling (the ordinary scheduler); --one-core adds the same project with the
engine bound to one processor (the lowest the script may use), the figure the spread engine is compared with (no polling overhead: spread / one core
near 1). With --anchor every figure has its anchor beside it: the same engine with every track running every block
(OSTREL_ENGINE_TRACK_SETTLING_OFF, so settled tracks do not skip their blocks), in the same run. Every other run takes
the modes in reverse order; over several runs the script prints the median ratio and the ratio of the sums, as a
single run's ratio moves by a fifth and more either way on a shared machine. --threads also prints, per thread, how
often it was switched in, migrated and preempted per second (/proc/<pid>/task/<tid>/sched). With --floor, each
run also runs bench_IdleFloorBench the same way (same cores, every other run first): the same wakes as the idle
engine's threads with no work in them, for 10 s, and the script prints the engine's figure beside that floor (what
the machine charges for the wakes alone), the median and sums of their ratio over the runs, and the median, range
and mean of the difference (the engine's own work) in points of a core.

    python3 bench/engine_cpu.py --engine build/dev/engine/slave/OstrelAudioEngine --tracks 64 --kind empty
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../testing/app-peer"))
from apppeer import EngineServer  # noqa: E402
from apppeer.demo import DEMO_MODULE, _Ids, _play_into, _ref, _set_linear, _track, oscillator_device  # noqa: E402
from apppeer.project import ProjectService, project_document  # noqa: E402
from apppeer.schema import ID_MEMBER  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def project(schema, memory_name, tracks, kind):
    """The project document and its tracks: `tracks` tracks of `kind` ("empty" or "drone") into the master."""
    document = project_document(schema, memory_name)
    group = document["track_group"]
    ids = _Ids(document)
    made = []
    for i in range(tracks):
        devices = [oscillator_device(schema, ids, 55.0 + i)] if kind == "drone" else []
        made.append(_track(schema, ids, f"T{i}", 0.5 / max(1, tracks), devices))
    group["owned_main_tracks"] = made
    group["active"] = True
    master = group["master_track"]
    _play_into(ids, schema, master, [t["post_fader_source_with_delay"] for t in made], made)
    _set_linear(master["mixer"]["volume"], 1.0)
    _set_linear(master["mixer"]["pan"], 0.0, -1.0, 1.0)
    master["mixer"]["mute"]["value"] = False
    return document, made


def stat_seconds(pid):
    """utime + stime of /proc/<pid>/stat (every thread), in seconds."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_counts(pid):
    """{thread name: [seconds run, times switched in, migrations, preemptions]} of every thread of the process (same
    names summed): schedstat's run time and time slices, and the scheduler's counts from /proc/.../sched."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm", encoding="utf-8", errors="replace") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat", encoding="ascii") as f:
                fields = f.read().split()
        except OSError:
            continue
        sched = {}
        try:
            # Only kernels built with scheduler debugging have the file; the counts are 0 without it.
            with open(f"/proc/{pid}/task/{tid}/sched", encoding="ascii", errors="replace") as f:
                sched = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in f if ":" in line)}
        except OSError:
            pass
        counts = [int(fields[0]) / 1e9, int(fields[2]), int(sched.get("se.nr_migrations", 0)),
                  int(sched.get("nr_involuntary_switches", 0))]
        total = result.setdefault(name, [0.0, 0, 0, 0])
        for i, value in enumerate(counts):
            total[i] += value
    return result


def measure(engine, tracks, kind, settle, window, prefix_command=(), threads=None, settling=True):
    """The engine's processor time per second of the window, in cores, with the project open and playing; with
    `threads` (a dict) also, by thread name, [share of a core, switches in, migrations, preemptions per second] (the
    utime + stime figure only its share); without `settling` every track runs every block."""
    prefix = "cpu-" + uuid.uuid4().hex[:8]
    server = EngineServer(timeout=60, semaphore_prefix=prefix)
    process = None
    try:
        service = ProjectService(server.schema, 7, prefix=prefix, timeout=60, module=DEMO_MODULE)
        document, made = project(server.schema, service.shared_memory_name, tracks, kind)
        service.document = document
        server.projects = {7: service}
        # The debug builds' check of every track's block plan is no part of what the engine costs.
        env = dict(os.environ, BASE_NAMED_OBJECT_PREFIX=prefix, OSTREL_ENGINE_PLAN_CHECK_OFF="true")
        if not settling:
            env["OSTREL_ENGINE_TRACK_SETTLING_OFF"] = "true"
        process = subprocess.Popen([*prefix_command, engine, str(server.port)], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env)
        server.wait_for_login()
        server.set_value("engine_configuration", "active_document_service_id", 7)
        service.wait_for_call("engine_connected")
        if kind == "drone":
            # New contents sleep until their wiring changes; the drones have no input to wake them.
            for track in made:
                settings = track["device_chain"]["devices"][0]["device_contents"]["child_components"][0]["settings"]
                service.session.send_operation_call(settings[ID_MEMBER], "inport_connection_changed",
                                                    [_ref(settings["inport_connections"][0])], sync=False)
        time.sleep(settle)
        start, ticked, begun = thread_counts(process.pid), stat_seconds(process.pid), time.monotonic()
        time.sleep(window)
        end, ticked, elapsed = thread_counts(process.pid), stat_seconds(process.pid) - ticked, time.monotonic() - begun
        used = sum(c[0] for c in end.values()) - sum(c[0] for c in start.values())
        if threads is not None:
            for name, counts in end.items():
                before = start.get(name, [0.0, 0, 0, 0])
                threads[name] = [(now - then) / elapsed for now, then in zip(counts, before)]
            threads["(utime + stime)"] = [ticked / elapsed]
        if process.poll() is not None:
            raise RuntimeError(f"the engine ended with {process.returncode}")
        return used / elapsed
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        for p in getattr(server, "projects", {}).values():
            p.close()
        server.close()


def floor(bench):
    """The idle floor's counters (bench_IdleFloorBench): each thread role's share of one core in percent, and
    "total_pct" their sum."""
    out = subprocess.run([bench, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"][0]


def print_ratios(label, ratios, totals):
    """The median and range of a ratio over the runs, and the ratio of the sums (totals: numerator, denominator)."""
    if len(ratios) > 1:
        # Single runs move with the machine: the median and the ratio of the sums say more than any one run.
        print(f"{len(ratios)} runs: {label} median {statistics.median(ratios):.2f} "
              f"(range {min(ratios):.2f}-{max(ratios):.2f}), of the sums {totals[0] / totals[1]:.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", required=True, help="the OstrelAudioEngine program")
    parser.add_argument("--tracks", type=int, default=64)
    parser.add_argument("--kind", choices=("empty", "drone"), default="empty")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds before the window")
    parser.add_argument("--window", type=float, default=5.0, help="seconds measured")
    parser.add_argument("--ordinary", action="store_true", help="also without real-time scheduling")
    parser.add_argument("--one-core", action="store_true", help="also bound to one processor")
    parser.add_argument("--threads", action="store_true", help="also the busiest threads of each run")
    parser.add_argument("--anchor", action="store_true", help="also every mode with every track running every block")
    parser.add_argument("--floor", help="also the idle floor: the bench_IdleFloorBench program, run the same way")
    args = parser.parse_args()
    ordinary = ("setpriv", "--bounding-set=-sys_nice", "--inh-caps=-sys_nice")
    modes = [("as started", ())]
    if args.ordinary:
        modes.append(("ordinary scheduler", ordinary))
    if args.one_core:
        modes.append(("one core", ("taskset", "-c", str(min(os.sched_getaffinity(0))))))
    settlings = (True, False) if args.anchor else (True,)
    ratios, totals = [], [0.0, 0.0]
    floor_ratios, floor_totals, floor_points = [], [0.0, 0.0], []
    steps = modes + [("floor", ())] if args.floor else modes
    for run in range(args.runs):
        figures = {}
        # Every other run takes the modes in reverse order, so that a drift of the machine's load over the runs
        # weighs on each mode alike.
        for name, command in steps if run % 2 == 0 else steps[::-1]:
            if name == "floor":
                load = os.getloadavg()[0]
                counters = floor(args.floor)
                figures["floor"] = counters["total_pct"] / 100
                roles = ", ".join(f"{r} {counters[r + '_pct']:.2f}%" for r in ("device", "sender", "client", "model",
                                                                                "main"))
                print(f"run {run + 1}: idle floor (the same wakes with no work): {counters['total_pct']:.1f}% of a "
                      f"core (load {load:.1f})\n    {roles}", flush=True)
                continue
            for settling in settlings:
                load = os.getloadavg()[0]
                threads = {} if args.threads else None
                cores = measure(args.engine, args.tracks, args.kind, args.settle, args.window, command, threads,
                                settling)
                if settling:
                    figures[name] = cores
                label = name if settling else name + ", every block run"
                print(f"run {run + 1}: {args.tracks} {args.kind} tracks, {label}: {100 * cores:.1f}% of a core "
                      f"(load {load:.1f})", flush=True)
                if threads:
                    busiest = sorted(threads.items(), key=lambda t: -t[1][0])[:6]
                    print("    " + ", ".join(f"{n} {100 * c[0]:.2f}%" for n, c in busiest), flush=True)
                    # Where a thread's cost may come from: how often it is woken, moved and preempted.
                    print("    per second, switched in / migrated / preempted: " + ", ".join(
                        f"{n} {c[1]:.0f} / {c[2]:.1f} / {c[3]:.1f}" for n, c in busiest if len(c) == 4), flush=True)
        if args.floor:
            floor_ratios.append(figures["as started"] / figures["floor"])
            floor_totals[0] += figures["as started"]
            floor_totals[1] += figures["floor"]
            floor_points.append(100 * (figures["as started"] - figures["floor"]))
            print(f"run {run + 1}: engine / idle floor = {floor_ratios[-1]:.2f} (the engine's own work "
                  f"{floor_points[-1]:+.1f} points)", flush=True)
        if args.one_core:
            ratios.append(figures["as started"] / figures["one core"])
            totals[0] += figures["as started"]
            totals[1] += figures["one core"]
            print(f"run {run + 1}: spread / one core = {ratios[-1]:.2f}", flush=True)
    print_ratios("spread / one core", ratios, totals)
    print_ratios("engine / idle floor", floor_ratios, floor_totals)
    if len(floor_points) > 1:
        mean = 100 * (floor_totals[0] - floor_totals[1]) / len(floor_points)
        print(f"{len(floor_points)} runs: the engine's own work over the idle floor median "
              f"{statistics.median(floor_points):+.2f} points of a core (range {min(floor_points):+.2f} to "
              f"{max(floor_points):+.2f}), mean {mean:+.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
