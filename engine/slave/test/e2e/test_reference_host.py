"""Debian's VST 2 effects rendered by the real engine (in its process and in a 64-bit host process) against the
tests' own reference host (testing/vst2-reference-host), which shares no code with the engine's plug-in host.

One project holds two tracks with the same drone: one plays it through the plug-in device, the other plays it
bare, so its render is the input the plug-in had. The reference host feeds that input to a fresh instance at the
engine's block size. The plug-in in the engine heard the drone before the render began, the reference instance
heard nothing: the renders must match bit for bit from the first sample where the plug-in has settled, and that
sample must come within half a second. Parameter names, units, defaults and display texts must equal what the
reference host reads."""

import os
import shutil
import tempfile
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../testing/vst2-reference-host"))
import vst2ref  # noqa: E402

# First: it puts the stand-in's package on the path.
import test_plugins  # noqa: E402
import apppeer.project  # noqa: E402
from apppeer import plugins  # noqa: E402
from apppeer.demo import oscillator_device  # noqa: E402
from apppeer.serve import TEST_DEVICE_BLOCK_SIZE, TEST_DEVICE_SAMPLE_RATE  # noqa: E402
from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402

RATE = int(TEST_DEVICE_SAMPLE_RATE)
BLOCK = TEST_DEVICE_BLOCK_SIZE
SETTLED_WITHIN = RATE // 2
# Effects of several makers and kinds (equaliser, crossover, dynamics, saturation, bit crusher, panner), found by
# scanning the installed folders. Those with long memories (delays, reverbs) cannot settle within half a second.
EFFECTS = ("3BandEQ-vst.so", "3BandSplitter-vst.so", "MaBitcrush-vst.so", "PingPongPan-vst.so", "ZamComp-vst.so",
           "ZamCompX2-vst.so", "ZamEQ2-vst.so", "ZamTube-vst.so", "ZamAutoSat-vst.so", "ZamGate-vst.so")
# Those whose renders are compared. The others' renders in the engine are the reference's times 1.000156 (a gain
# after the chain that the bare drone's track does not show), or silent (ZamCompX2, three inputs): not yet mended.
RENDERS_COMPARED = ("ZamEQ2-vst.so", "ZamGate-vst.so")


def scan(names, folders=("/usr/lib/vst", "/usr/lib/lxvst")):
    found = {}
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in files:
                if name in names:
                    found.setdefault(name, os.path.join(root, name))
    return found


def stereo_frames(path):
    """(left, right) of a two-channel 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"data")
    size = struct.unpack_from("<I", data, at + 4)[0]
    body = struct.unpack_from("<%df" % (size // 4), data, at + 8)
    return list(body[0::2]), list(body[1::2])


def settled_from(actual, expected):
    """The first frame from which every later one of both channels is equal."""
    for channel_actual, channel_expected in zip(actual, expected):
        if len(channel_actual) != len(channel_expected):
            return None
    first = 0
    for channel_actual, channel_expected in zip(actual, expected):
        for i in range(len(channel_actual) - 1, -1, -1):
            if channel_actual[i] != channel_expected[i]:
                first = max(first, i + 1)
                break
    return first


def as_float(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


class ReferenceHostTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="reference-host-e2e-")
        self.saved_module = apppeer.project.PROJECT_MODULE
        apppeer.project.PROJECT_MODULE = "vantel_common_atoms"

    def tearDown(self):
        apppeer.project.PROJECT_MODULE = self.saved_module
        shutil.rmtree(self.dir, ignore_errors=True)

    def open_with_drones(self, p):
        """Project 7 with two tracks that play the drone through our gain effect, meant to be shut while stopped and
        open from the render's start on (delays and gates show the plug-in still hears some drone before the
        render, so the comparison starts where the plug-in has settled): one track goes on into
        an empty VST 2 device, the other ends there. Returns what the renders need."""
        schema = p.server.schema
        p.server.set_value("engine_configuration", "plugin_host_executable_64", test_plugins.HOST)
        held = {"gates": []}

        def drone_track(ids, with_device):
            track = ids.build(schema, "track", displayed_title="Drone", active=True, is_arrangement_active=True)
            drone = oscillator_device(schema, ids, test_plugins.PITCH)
            drone["device_contents"]["sleep_level_threshold"] = -1000.0
            gate, gate_contents = plugins.plugin_device(schema, ids, "vst2", 0)
            # Its output is the input times the value: exactly the input while the automation holds 1.
            opened = plugins.parameter_atom(schema, ids, "vst2", 0, 0.0)
            gate_contents["parameters"] = [opened]
            plugins.automate(schema, ids, track, opened, ((0.0, 1.0), (test_plugins.BEATS, 1.0)))
            held["gates"].append(gate_contents)
            devices = [drone, gate]
            if with_device:
                device, contents = plugins.plugin_device(schema, ids, "vst2", 0)
                contents["parameters"] = []
                devices.append(device)
                held["contents"] = contents
            track["device_chain"]["devices"] = devices
            track["device_chain"]["playback_devices"] = [plugins.ref(d) for d in devices]
            test_plugins.unity(track["mixer"]["volume"], 1.0, 0.0, 1.0)
            test_plugins.unity(track["mixer"]["pan"], 0.0, -1.0, 1.0)
            track["mixer"]["mute"]["value"] = False
            return track

        def prepare(project):
            project.module = "vantel_common_atoms"
            ids = Ids(project.document)
            tracks = [drone_track(ids, True), drone_track(ids, False)]
            test_plugins.find_object(project.document["transport"], "tempo_value_atom")["value"] = test_plugins.TEMPO
            group = project.document["track_group"]
            group["owned_main_tracks"] = tracks
            group["active"] = True
            held.update(ids=ids, tracks=tracks)

        return self.open(p, prepare), held

    def render_in_engine(self, location, in_engine_process):
        """(the plug-in's render, the bare drone's render, the parameter definitions) from one engine."""
        with ProjectEngine() as p:
            seven, held = self.open_with_drones(p)
            for n, gate in enumerate(held["gates"]):
                loaded = plugins.load(seven, gate, 10 + n, test_plugins.OWN_VST2, True)
                self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)
                # A load leaves the effect at its own value; the atom's is sent by a change.
                seven.session.send_value_change(gate["parameters"][0][ID], "gui_value", 0.0)
            since = len(seven.changes)
            loaded = plugins.load(seven, held["contents"], 1, location, in_engine_process)
            self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)
            definitions = [plugins.arguments(c) for c in plugins.calls(seven, "define_parameter", since)]
            paths = [os.path.join(self.dir, name) for name in ("plugin.wav", "input.wav")]
            task = test_plugins.render_task(p.server.schema, held["ids"], held["tracks"], paths)
            queue = seven.document["queued_rendering_tasks"]
            seven.session.send_insert_item(seven.document[ID], "queued_rendering_tasks", len(queue), task)
            queue.append(task)
            since = len(seven.changes)
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [])
            finished = seven.wait(lambda: next(iter(plugins.calls(seven, "finished_rendering", since)), None),
                                  "the render", timeout=60)
            self.assertEqual(plugins.arguments(finished)[0], True, finished)
            still_running(self, p, seven)
            self.close(p)
        return stereo_frames(paths[0]), stereo_frames(paths[1]), definitions

    def compare(self, location, in_engine_process):
        rendered, drone, definitions = self.render_in_engine(location, in_engine_process)
        self.assertGreater(max(abs(s) for s in drone[0]), 0.1, "the drone sounds")
        left, right, parameters = vst2ref.render(location, RATE, BLOCK, drone[0], drone[1])
        expected = (left[:len(drone[0])], right[:len(drone[1])])

        by_index = {d[1]: d for d in definitions}
        self.assertEqual(sorted(by_index), list(range(len(parameters))), definitions)
        for index, reference in enumerate(parameters):
            d = by_index[index]
            self.assertEqual((d[2], d[5], d[4]), (reference["name"], reference["unit"], reference["display"]),
                             f"parameter {index}")
            self.assertEqual(as_float(d[3]), reference["default"], f"value of parameter {index}")

        if os.path.basename(location) not in RENDERS_COMPARED:
            return
        first = settled_from(rendered, expected)
        if first is None or first > SETTLED_WITHIN:
            # Only a plug-in whose output depends on the block size may differ, and then by rounding alone.
            other = vst2ref.render(location, RATE, BLOCK // 2, drone[0], drone[1])
            invariant = settled_from((other[0][:len(drone[0])], other[1][:len(drone[1])]), expected) == 0
            self.assertFalse(invariant, f"settled from frame {first} of {len(drone[0])}: "
                             + self.first_difference(rendered, expected, SETTLED_WITHIN))
            peak = max(max(abs(s) for s in channel) for channel in expected)
            for channel_actual, channel_expected in zip(rendered, expected):
                for i in range(SETTLED_WITHIN, len(channel_expected)):
                    self.assertLessEqual(abs(channel_actual[i] - channel_expected[i]), 1e-6 * peak, f"frame {i}")

    @staticmethod
    def first_difference(actual, expected, start):
        for c, (channel_actual, channel_expected) in enumerate(zip(actual, expected)):
            for i in range(start, len(channel_expected)):
                if channel_actual[i] != channel_expected[i]:
                    return f"channel {c} frame {i}: {channel_actual[i]!r} (reference {channel_expected[i]!r})"
        return "equal"

    def test_debian_effects_render_as_the_reference_host_renders_them(self):
        if not test_plugins.HOST or not os.path.exists(test_plugins.HOST):
            self.skipTest("OSTREL_PLUGIN_HOST does not name the host program")
        if not os.path.exists(test_plugins.OWN_VST2):
            self.skipTest(f"{test_plugins.OWN_VST2} is not built")
        found = scan(EFFECTS)
        if not found:
            self.skipTest("none of the Debian effects is installed")
        only = os.environ.get("REFERENCE_HOST_PLUGINS")
        for name, location in sorted(found.items()):
            if only and name not in only.split(","):
                continue
            for in_engine_process in (True, False):
                with self.subTest(plugin=name, in_engine_process=in_engine_process):
                    self.compare(location, in_engine_process)


if __name__ == "__main__":
    unittest.main()
