"""Plug-in devices end to end: the stand-in puts a plug-in device after a 110 Hz drone in a track's device chain,
asks the real engine to load a Debian VST 2 effect or our own VST 3 test plug-in into it, in the engine's process
and in a host process (the real OstrelPluginHost, 64-bit), reads the parameter definitions, automates a parameter
through an arrangement lane, renders the track offline, saves the instance's state, loads it again from that
state and renders once more. The renders must agree both ways (in the engine and in a host process, before and
after the reload); killing the host process is reported as "plugin_host_crashed" and the project keeps playing."""

import math
import os
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
import apppeer.project  # noqa: E402
from apppeer.project import find_object  # noqa: E402
from apppeer import plugins  # noqa: E402
from apppeer.demo import oscillator_device  # noqa: E402

from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_engine_program import TIMEOUT_FACTOR  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402

RATE = 48000
TEMPO = 120.0
BEATS = 4.0
FRAMES = round(BEATS * 60.0 / TEMPO * RATE)
PITCH = 110.0
# 100 ms: a whole number of the drone's periods, so a window's level does not depend on the phase.
WINDOW = 4800
HOST = os.environ.get("OSTREL_PLUGIN_HOST", "")
DEBIAN_VST2 = "/usr/lib/vst/3BandEQ-vst.so"
# Debian's limiter reports a latency once it runs, which restarts its processing.
LIMITER = "/usr/lib/vst/lsp-plugins/limiter-stereo.so"
LIMITER_SPEC = ("vst2", LIMITER, 0, (None, None, None, None), None)
LIMITER_BEATS = 8.0
RESTART_REQUESTED = "Requesting restart of processing because IO buses or latency have changed"
KIT_VST3 = os.path.join(os.environ.get("OSTREL_VST3_KIT_DIR", ""), "KitGain.vst3")
# Our own VST 2 gain effect, built for x86-64 and for the 32-bit host program.
HOST_I386 = os.environ.get("OSTREL_PLUGIN_HOST_I386", "")
OWN_VST2 = os.path.join(os.environ.get("OSTREL_TEST_PLUGIN_DIR", ""), "GainVst2Plugin.so")
OWN_VST2_I386 = os.path.join(os.path.dirname(HOST_I386), "plugins", "GainVst2Plugin.so")

# Per plug-in: format, location, the id inside the module, the automated parameter (native index, first value,
# last value, its name), and a parameter the application sets that only the saved state carries into the reload
# (native index, the plug-in's default, the value set), or None.
EQUALISER = ("vst2", DEBIAN_VST2, 0, (0, 0.5, 0.0, "Low"), (3, 0.5, 0.25))
KIT_GAIN = ("vst3", KIT_VST3, "", (0, 1.0, 0.25, "Gain"), None)
OWN_GAIN = ("vst2", OWN_VST2, 0, (0, 0.5, 0.25, "Gain"), None)
OWN_GAIN_I386 = ("vst2", OWN_VST2_I386, 0, (0, 0.5, 0.25, "Gain"), None)
# The host library's text for heap use inside a plug-in's process calls on the audio thread.
ALLOCATES_WHILE_PROCESSING = "Allocates heap memory on the audio thread while processing"


def float_frames(path):
    """The left channel of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    channels = struct.unpack_from("<H", data, data.index(b"fmt ") + 10)[0]
    at = data.index(b"data")
    size = struct.unpack_from("<I", data, at + 4)[0]
    body = data[at + 8:at + 8 + size]
    return struct.unpack("<%df" % (len(body) // 4), body)[0::channels]


def cpu_seconds(pid):
    """The CPU time (user and system, all threads) process `pid` has spent so far."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    # utime and stime, the 14th and 15th fields; the name before them may hold spaces.
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def longest_silence(samples):
    """The longest run of exactly silent frames."""
    longest = run = 0
    for s in samples:
        run = run + 1 if s == 0.0 else 0
        longest = max(longest, run)
    return longest


def levels(samples):
    """The RMS level of every whole window."""
    return [math.sqrt(sum(s * s for s in samples[i:i + WINDOW]) / WINDOW)
            for i in range(0, len(samples) - WINDOW + 1, WINDOW)]


def unity(atom, value, minimum, maximum):
    """A mixer parameter at `value` on a linear, unsmoothed [minimum, maximum] type: the strip passes the chain."""
    atom["value"] = value
    if isinstance(atom.get("value_type"), dict):
        atom["value_type"].update(min=minimum, max=maximum, parameter_smoothing=False)


def render_task(schema, ids, tracks, paths, beats=BEATS, real_time=False):
    """One render (offline unless `real_time`) of each of `tracks` into the file of `paths` at the same place."""
    # Sent on its own into the running document: the tracks are outside the task's tree.
    subs = [ids.build(schema, "audio_rendering_sub_task", output_index=0,
                      source_object={"$external": str(track[ID])},
                      output_file=path, streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
            for track, path in zip(tracks, paths)]
    return ids.build(schema, "rendering_task", start_beat_time=0.0, end_beat_time=beats, real_time=real_time,
                     dither=False, bit_depth="float32", sub_tasks=subs)


class PluginsTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plugins-e2e-")
        # The drone is an atom of the common-atoms module: the document is written against it.
        self.saved_module = apppeer.project.PROJECT_MODULE
        apppeer.project.PROJECT_MODULE = "vantel_common_atoms"

    def tearDown(self):
        apppeer.project.PROJECT_MODULE = self.saved_module
        shutil.rmtree(self.dir, ignore_errors=True)

    def require(self, location):
        if not os.path.exists(location):
            self.skipTest(f"{location} is not installed or built")
        if not HOST or not os.path.exists(HOST):
            self.skipTest("OSTREL_PLUGIN_HOST does not name the host program")

    def start_render(self, p, seven, held, name, beats=BEATS, tracks=None, real_time=False):
        """Starts an offline (or `real_time`) render of the track (or of each of `tracks` into a file of its own) from beat 0 over
        `beats` beats into `name`.wav (`name`-<n>.wav); returns the path (the paths) and the index in the project's
        log from which its answers come."""
        # Sent at once: the render applies what was sent before it (a loaded instance, a value).
        if tracks is None:
            path = os.path.join(self.dir, name + ".wav")
            task = render_task(p.server.schema, held["ids"], [held["track"]], [path], beats, real_time)
        else:
            path = [os.path.join(self.dir, f"{name}-{n}.wav") for n in range(len(tracks))]
            task = render_task(p.server.schema, held["ids"], tracks, path, beats, real_time)
        queue = seven.document["queued_rendering_tasks"]
        seven.session.send_insert_item(seven.document[ID], "queued_rendering_tasks", len(queue), task)
        queue.append(task)
        since = len(seven.changes)
        seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [])
        return path, since

    def render(self, p, seven, held, name):
        """Renders the track from beat 0 over BEATS beats into `name`.wav; returns its left channel."""
        path, since = self.start_render(p, seven, held, name)
        finished = seven.wait(lambda: next(iter(plugins.calls(seven, "finished_rendering", since)), None),
                              "the render of " + name, timeout=60)
        self.assertEqual(plugins.arguments(finished)[0], True, finished)
        return float_frames(path)

    def open_with_plugin_device(self, p, spec, tracks=1):
        """Opens project 7 with `tracks` tracks that each play the drone through an empty plug-in device for
        `spec`, whose parameter is automated over BEATS beats; returns the project and what the renders need (the
        first track and contents, and the lists of all)."""
        fmt, location, vst_id, (index, first, last, name), kept = spec
        schema = p.server.schema
        p.server.set_value("engine_configuration", "plugin_host_executable_64", HOST)
        p.server.set_value("engine_configuration", "plugin_host_executable_32", HOST_I386)
        held = {}

        def prepare(project):
            project.module = "vantel_common_atoms"
            ids = Ids(project.document)
            built = [plugin_track(ids) for _ in range(tracks)]
            find_object(project.document["transport"], "tempo_value_atom")["value"] = TEMPO
            group = project.document["track_group"]
            group["owned_main_tracks"] = [track for track, _ in built]
            group["active"] = True
            held.update(ids=ids, track=built[0][0], contents=built[0][1], tracks=[track for track, _ in built],
                        contents_list=[contents for _, contents in built])

        def plugin_track(ids):
            track = ids.build(schema, "track", displayed_title="Plug-in", active=True, is_arrangement_active=True)
            drone = oscillator_device(schema, ids, PITCH)
            # Nothing wakes a drone without input: a threshold below the detection floor keeps it awake.
            drone["device_contents"]["sleep_level_threshold"] = -1000.0
            device, contents = plugins.plugin_device(schema, ids, fmt, vst_id)
            contents["parameters"] = []
            if index is not None:
                automated = plugins.parameter_atom(schema, ids, fmt, index, first)
                contents["parameters"].append(automated)
            if kept is not None:
                contents["parameters"].append(plugins.parameter_atom(schema, ids, fmt, kept[0], kept[1]))
            track["device_chain"]["devices"] = [drone, device]
            track["device_chain"]["playback_devices"] = [plugins.ref(drone), plugins.ref(device)]
            unity(track["mixer"]["volume"], 1.0, 0.0, 1.0)
            unity(track["mixer"]["pan"], 0.0, -1.0, 1.0)
            track["mixer"]["mute"]["value"] = False
            if index is not None:
                plugins.automate(schema, ids, track, automated, ((0.0, first), (BEATS, last)))
            return track, contents

        return self.open(p, prepare), held

    def run_plugin(self, spec, in_engine_process, kill_host=False, is_64_bit=True):
        """One engine: load, render, save, reload from the state, render again (and kill the host when asked);
        a plug-in that is not `is_64_bit` runs in the 32-bit host program. Returns (first render, render after the
        reload, the parameter definitions)."""
        fmt, location, vst_id, (index, first, last, name), kept = spec
        with ProjectEngine() as p:
            seven, held = self.open_with_plugin_device(p, spec)
            contents = held["contents"]
            since = len(seven.changes)
            loaded = plugins.load(seven, contents, 1, location, in_engine_process, is_64_bit=is_64_bit)
            self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)
            definitions = [plugins.arguments(c) for c in plugins.calls(seven, "define_parameter", since)]
            if not in_engine_process:
                hosts = plugins.host_processes(p.engine.process.pid)
                self.assertTrue(hosts, "no host process runs the plug-in")
                self.assertEqual(os.path.realpath(f"/proc/{hosts[0]}/exe"),
                                 os.path.realpath(HOST if is_64_bit else HOST_I386))
            # The state carries a value the application set (the reload's parameter keeps its last value sent).
            if kept is not None:
                seven.session.send_value_change(contents["parameters"][1][ID], "gui_value", kept[2])
            before = self.render(p, seven, held, "before")

            state = os.path.join(self.dir, "state." + ("fxp" if fmt == "vst2" else "vstpreset"))
            saved = plugins.save_state(seven, contents, 2, state)
            self.assertEqual(saved["operation"], "engine_saved_plugin_state", saved)
            self.assertTrue(os.path.getsize(plugins.arguments(saved)[1]) > 0)
            self.assertEqual(plugins.unload(seven, contents, 3)["operation"], "engine_unloaded_plugin")
            reloaded = plugins.load(seven, contents, 4, location, in_engine_process, plugins.arguments(saved)[1],
                                    is_64_bit)
            self.assertEqual(reloaded["operation"], "engine_loaded_plugin", reloaded)
            after = self.render(p, seven, held, "after")

            if kill_host:
                self.kill_host(p, seven, held)
            still_running(self, p, seven)
            self.close(p)
        return before, after, definitions

    def kill_host(self, p, seven, held):
        hosts = plugins.host_processes(p.engine.process.pid)
        self.assertEqual(len(hosts), 1, hosts)
        since = len(seven.changes)
        os.kill(hosts[0], signal.SIGKILL)
        crashed = seven.wait(lambda: next(iter(plugins.calls(seven, "plugin_host_crashed", since)), None),
                             "plugin_host_crashed")
        self.assertEqual(plugins.arguments(crashed), [4], "the crash names the load that made the instance")
        # The project keeps playing: it renders again (the dead device is silent) and answers round trips.
        silent = self.render(p, seven, held, "after-crash")
        self.assertEqual(len(silent), FRAMES)
        self.assertLess(max(abs(s) for s in silent), 1e-6)
        time.sleep(0.2)
        self.assertIsNone(p.engine.process.poll(), p.engine.err)

    def test_debian_plugins_that_allocate_on_the_audio_thread_render_in_the_engines_process(self):
        # Found by scanning the installed folders: these allocate in their own calls (a block size change, or
        # every process call), which is theirs to do; the engine's own code stays trapped around them. The
        # application hears of it once per kind of call: Dragonfly allocates in every process call, 3BandEQ never.
        # The others are not pinned (whether they allocate depends on their block size history).
        expected = {"DragonflyHallReverb-vst.so": [[ALLOCATES_WHILE_PROCESSING]], "3BandEQ-vst.so": [],
                    "ZamVerb-vst.so": None, "compressor-stereo.so": None, "limiter-stereo.so": None,
                    "amsynth_vst.so": None}
        found = {}
        for folder in ("/usr/lib/vst", "/usr/lib/lxvst"):
            for root, _, files in os.walk(folder):
                for name in files:
                    if name in expected:
                        found.setdefault(name, os.path.join(root, name))
        if not found:
            self.skipTest("none of Debian's plug-ins that allocate is installed")
        for name, location in sorted(found.items()):
            with self.subTest(plugin=name), ProjectEngine() as p:
                seven, held = self.open_with_plugin_device(p, ("vst2", location, 0, (0, 0.5, 0.5, ""), None))
                device = held["contents"][ID]
                loaded = plugins.load(seven, held["contents"], 1, location, True)
                self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)
                # In real time: the blocks run on the engine's audio thread, where the trap is armed. Twice: the
                # second render's allocations are no news.
                for render in ("allocating", "again"):
                    path, since = self.start_render(p, seven, held, render, beats=2.0, real_time=True)
                    finished = seven.wait(lambda: next(iter(plugins.calls(seven, "finished_rendering", since)), None),
                                          "the " + render + " render", timeout=60)
                    self.assertEqual(plugins.arguments(finished)[0], True, finished)
                    self.assertTrue(all(math.isfinite(s) for s in float_frames(path)))
                    if expected[name]:
                        seven.wait(lambda: plugins.calls(seven, "plugin_is_misbehaving", object_id=device) or None,
                                   "plugin_is_misbehaving")
                still_running(self, p, seven)
                # The texts reach the application on the instance's next ticks (40 ms apart); a few of them.
                time.sleep(0.3)
                reports = [plugins.arguments(c) for c in plugins.calls(seven, "plugin_is_misbehaving")]
                self.assertEqual([plugins.arguments(c) for c in plugins.calls(seven, "plugin_is_misbehaving",
                                                                                object_id=device)], reports)
                if expected[name] is None:
                    self.assertEqual(len(reports), len(set(map(tuple, reports))), f"one report per kind: {reports}")
                else:
                    self.assertEqual(reports, expected[name])
                self.close(p)

    def test_twice_as_many_devices_as_their_host_has_workers_share_them_and_all_sound(self):
        self.require(OWN_VST2)
        # The engine's plug-in audio slots: one per logical processor and one more; each host has as many workers.
        slots = os.cpu_count() + 1
        with ProjectEngine() as p:
            seven, held = self.open_with_plugin_device(p, OWN_GAIN, tracks=2 * slots)
            requests = iter(range(1, 1000))

            def render(name):
                """Renders every track; returns the renders and the CPU time the engine and its host spent."""
                processes = [p.engine.process.pid] + plugins.host_processes(p.engine.process.pid)
                spent = -sum(map(cpu_seconds, processes))
                paths, since = self.start_render(p, seven, held, name, tracks=held["tracks"])
                finished = seven.wait(lambda: next(iter(plugins.calls(seven, "finished_rendering", since)), None),
                                      "the render of " + name, timeout=300)
                spent += sum(map(cpu_seconds, processes))
                self.assertEqual(plugins.arguments(finished)[0], True, finished)
                return [float_frames(path) for path in paths], spent

            def load(devices):
                for n in devices:
                    loaded = plugins.load(seven, held["contents_list"][n], next(requests), OWN_VST2, False)
                    self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)

            def unload(devices):
                for n in devices:
                    unloaded = plugins.unload(seven, held["contents_list"][n], next(requests))
                    self.assertEqual(unloaded["operation"], "engine_unloaded_plugin", unloaded)

            # The same tracks every time: first half of them with an instance (one device per worker), then all,
            # three times over, alternating, so that both kinds of render meet the same load.
            second_half = range(slots, 2 * slots)
            load(range(slots))
            one_per_worker, two_per_worker = [], []
            for _ in range(3):
                one_per_worker.append(render("half")[1])
                load(second_half)
                self.assertEqual(len(plugins.host_processes(p.engine.process.pid)), 1, "one host runs every instance")
                renders, spent = render("all")
                two_per_worker.append(spent)
                unload(second_half)
                # A device that waits for a worker and gets none renders a silent block, whatever the machine's
                # load: the drone never stays at zero for a tenth of a block.
                for n, frames in enumerate(renders):
                    self.assertGreater(max(abs(s) for s in frames), 0.1, f"device {n} of {2 * slots} is silent")
                    self.assertLess(longest_silence(frames), 48, f"device {n} of {2 * slots} has a silent stretch")
            # Measured in CPU time, which here tells what the wall time of an idle machine would: the render's
            # waits for its host are blocking reads, so the figure is the work the engine and the host do (a
            # device spinning for a worker included), while wall time on a loaded machine adds each round trip's
            # wait for a processor. A busy machine still moves single figures, and unevenly (one render of 1.33 s
            # beside 2.12 and 2.33; pairs of 0.46 and 1.23 s beside 0.40 and 1.66 s), and not only upwards: the
            # engine's idle workers spin for a while, so a render the machine slows may also cost less (one of
            # 0.41 s beside 1.20 and 1.28). A device that spins for a worker spins in every render with two per
            # worker, so their least shows it; it is held to twice the middle figure of one per worker, which no
            # single outlier moves.
            ratio = min(two_per_worker) / statistics.median(one_per_worker)
            self.assertLessEqual(ratio, 2.0,
                                 f"CPU seconds, one device per worker {one_per_worker}, two {two_per_worker}")
            still_running(self, p, seven)
            self.close(p)

    def test_a_host_stopped_during_an_offline_render_is_given_up_and_the_render_finishes_without_it(self):
        self.require(OWN_VST2)
        with ProjectEngine() as p:
            seven, held = self.open_with_plugin_device(p, OWN_GAIN)
            loaded = plugins.load(seven, held["contents"], 1, OWN_VST2, False)
            self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)
            host = plugins.host_processes(p.engine.process.pid)[0]
            # Long enough that the host is stopped well inside the render: half a minute of audio.
            path, since = self.start_render(p, seven, held, "stopped", beats=60.0)
            frame_bytes = 2 * 4
            deadline = time.monotonic() + 60
            while (not os.path.exists(path) or os.path.getsize(path) < 200000) and time.monotonic() < deadline:
                time.sleep(0.001)
            os.kill(host, signal.SIGSTOP)
            stopped = time.monotonic()
            try:
                written = os.path.getsize(path) // frame_bytes
                self.assertFalse(plugins.calls(seven, "finished_rendering", since), "the render ended before the stop")
                finished = seven.wait(lambda: next(iter(plugins.calls(seven, "finished_rendering", since)), None),
                                      "the render", timeout=30 * TIMEOUT_FACTOR)
                # Giving the host up and rendering the rest take seconds, in the sanitizer build some more.
                self.assertLessEqual(time.monotonic() - stopped, 10.0 * TIMEOUT_FACTOR,
                                     "the render waited too long for the host")
                self.assertEqual(plugins.arguments(finished)[0], True, finished)
                crashed = plugins.calls(seven, "plugin_host_crashed", since)
                self.assertEqual([plugins.arguments(c) for c in crashed], [[1]], "one crash, for the load")
                self.assertLess(seven.changes.index(crashed[0]), seven.changes.index(finished),
                                "the crash reached the application while the render ran")
            finally:
                if host in plugins.host_processes(p.engine.process.pid):
                    os.kill(host, signal.SIGKILL)
            samples = float_frames(path)
            self.assertEqual(len(samples), round(60.0 * 60.0 / TEMPO * RATE))
            # Sound up to the stop, silence from it on: the device gave its host up at one block.
            sounding = [i for i, s in enumerate(samples) if abs(s) > 1e-6]
            self.assertTrue(sounding, "the host played before it was stopped")
            self.assertGreaterEqual(sounding[-1] + 1, written // 2, "the host played up to the stop")
            self.assertLess(sounding[-1], len(samples) - RATE, "silent from the stop on")
            self.assertLess(max(b - a for a, b in zip(sounding, sounding[1:])), RATE // 10,
                            "no sound after the silence began")
            still_running(self, p, seven)
            self.close(p)

    def render_after_restart(self, p, seven, held, name, real_time=False):
        """Renders `name` once the engine has taken up the limiter's request to restart its processing; returns its
        left channel and the engine's calls from the render's start to its answer."""
        p.engine.wait_for_line(RESTART_REQUESTED)
        path, since = self.start_render(p, seven, held, name, beats=LIMITER_BEATS, real_time=real_time)
        finished = seven.wait(lambda: next(iter(plugins.calls(seven, "finished_rendering", since)), None),
                              "the render of " + name, timeout=60)
        self.assertEqual(plugins.arguments(finished)[0], True, finished)
        calls = [c["operation"] for c in seven.changes[since:seven.changes.index(finished) + 1] if c["kind"] == "call"]
        return float_frames(path), calls

    def test_a_limiter_that_restarts_as_an_offline_render_starts_sounds_through_the_render(self):
        # The limiter reports its latency once it first runs and so asks to restart its processing. The device
        # stalls at its first block: only the renders run the graph, so the first render (which runs the instance)
        # brings the request, and the restart's fade and the round trip to the host after it fall inside the next
        # render, whatever the machine's load. That render must not stay silent while the round trip waits.
        self.require(LIMITER)
        for in_engine_process in (True, False):
            with self.subTest(in_engine_process=in_engine_process), \
                    ProjectEngine(environment={"OSTREL_TEST_DEVICE_STALL_AFTER_BLOCKS": "1"}) as p:
                seven, held = self.open_with_plugin_device(p, LIMITER_SPEC)
                seven.wait_for_call("device_stopped_responding")
                loaded = plugins.load(seven, held["contents"], 1, LIMITER, in_engine_process)
                self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)
                first = self.render(p, seven, held, "first")
                self.assertGreater(min(levels(first)), 0.05, "the drone passes the limiter")
                samples, calls = self.render_after_restart(p, seven, held, "restarted")
                # The fade and the round trip lie in the pre-roll: the whole range sounds.
                self.assertEqual(len(samples), round(LIMITER_BEATS * 60.0 / TEMPO * RATE))
                self.assertGreater(min(levels(samples)), 0.05, levels(samples))
                self.assertIn("begin_define_io", calls, "the restart ends inside the render")
                still_running(self, p, seven)
                self.close(p)

    def test_a_limiter_that_restarts_as_a_real_time_bounce_starts_sounds_once_it_has_faded(self):
        # Bounced at once after the load: the restart the limiter asks for as it starts to run meets the bounce's
        # start on a loaded machine. Its fade may silence the start; the bounce must sound again long before its
        # end, and at its end.
        self.require(LIMITER)
        with ProjectEngine() as p:
            seven, held = self.open_with_plugin_device(p, LIMITER_SPEC)
            for attempt in range(3):
                request = 2 * attempt + 1
                loaded = plugins.load(seven, held["contents"], request, LIMITER, True)
                self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)
                path, since = self.start_render(p, seven, held, f"bounce-{attempt}", beats=LIMITER_BEATS,
                                                real_time=True)
                finished = seven.wait(lambda: next(iter(plugins.calls(seven, "finished_rendering", since)), None),
                                      "the bounce", timeout=60)
                self.assertEqual(plugins.arguments(finished)[0], True, finished)
                windows = levels(float_frames(path))
                # Four seconds: a round trip slower than half of them is a fault, not load.
                self.assertGreater(min(windows[len(windows) // 2:]), 0.05, f"bounce {attempt}: {windows}")
                self.assertEqual(plugins.unload(seven, held["contents"], request + 1)["operation"],
                                 "engine_unloaded_plugin")
            still_running(self, p, seven)
            self.close(p)

    def check(self, spec, hosted_spec=None):
        """`spec` in the engine and in a host process; `hosted_spec`, when given, is the 32-bit build of the same
        plug-in, which runs in the 32-bit host program instead."""
        _, _, _, (index, first, last, name), kept = spec
        inside, inside_reloaded, definitions = self.run_plugin(spec, True)
        if hosted_spec is None:
            hosted, hosted_reloaded, hosted_definitions = self.run_plugin(spec, False, kill_host=True)
        else:
            hosted, hosted_reloaded, hosted_definitions = self.run_plugin(hosted_spec, False, kill_host=True,
                                                                          is_64_bit=False)

        # The definitions name the automated parameter at its native index; both hosts define the same.
        by_index = {d[1]: d for d in definitions}
        self.assertIn(index, by_index, definitions)
        self.assertEqual(by_index[index][2], name)
        self.assertEqual([d[:3] for d in definitions], [d[:3] for d in hosted_definitions])

        # The automation moves the level from the first value to the last over the render.
        reference = levels(inside)
        self.assertGreater(reference[0], 0.05, "the drone passes the plug-in")
        self.assertLess(reference[-1], reference[0] * 0.7, reference)
        if kept is not None:
            # The value the application set took effect: its -12 dB are in the first window, before the reload
            # (sent by its parameter) and after it (carried by the saved state alone).
            drone = 1.0 / math.sqrt(2.0)
            self.assertLess(reference[0], 0.4 * drone, reference)
            self.assertLess(levels(inside_reloaded)[0], 0.4 * drone, levels(inside_reloaded))
        for what, samples, expected, tolerance in (
                ("in a host", hosted, inside, 0.01),
                ("in a host, reloaded", hosted_reloaded, inside_reloaded, 0.01),
                # A state round trip may move a plug-in's parameters by their text precision.
                ("in the engine, reloaded", inside_reloaded, inside, 0.1)):
            self.assertEqual(len(samples), FRAMES, what)
            self.assertTrue(all(math.isfinite(s) for s in samples), what)
            for window, (a, b) in enumerate(zip(levels(samples), levels(expected))):
                self.assertAlmostEqual(a, b, delta=tolerance * b + 1e-4, msg=f"{what}: window {window}")

    def test_a_debian_vst2_effect_renders_alike_in_the_engine_and_in_a_host_and_after_reloading_its_state(self):
        self.require(DEBIAN_VST2)
        self.check(EQUALISER)

    def test_our_vst3_plugin_renders_alike_in_the_engine_and_in_a_host_and_after_reloading_its_state(self):
        self.require(KIT_VST3)
        self.check(KIT_GAIN)

    def test_a_32_bit_vst2_effect_in_the_32_bit_host_renders_as_its_64_bit_build_does_in_the_engine(self):
        self.require(OWN_VST2)
        self.require(OWN_VST2_I386)
        self.check(OWN_GAIN, OWN_GAIN_I386)


if __name__ == "__main__":
    unittest.main()
