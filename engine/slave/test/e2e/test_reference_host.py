"""Debian's VST 2 and VST 3 plug-ins rendered by the real engine (in its process, in a 64-bit host process and,
for VST 2's i386 builds, in the 32-bit host) against the tests' own reference hosts (testing/vst2-reference-host),
which share no code with the engine's plug-in host.

One engine renders a table of plug-ins at once: a track per effect plays the drone through its device, one more
track plays it bare, so its render is the input every effect had; a track per instrument plays a note clip into
its device. The reference host feeds that input (or the clip's notes at their frames) to a fresh instance at the
engine's block size with the same parameter value set. The plug-in in the engine heard the drone before the render
began, the reference instance heard nothing: the renders must match bit for bit from the first sample where the
plug-in has settled, and that sample must come within half a second. The engine then saves each instance's state
and loads it into a fresh instance, whose render must match the same way. Parameter names, units, defaults and
display texts must equal what the reference host reads. An i386 build is compared with its x86-64 build in the
reference host, within rounding."""

import os
import shutil
import tempfile
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../testing/vst2-reference-host"))
import vst2ref  # noqa: E402
import vst3ref  # noqa: E402

# First: it puts the stand-in's package on the path.
import test_plugins  # noqa: E402
import apppeer.project  # noqa: E402
from apppeer import plugins  # noqa: E402
from apppeer import demo  # noqa: E402
from apppeer.demo import oscillator_device  # noqa: E402
from apppeer.serve import TEST_DEVICE_BLOCK_SIZE, TEST_DEVICE_SAMPLE_RATE  # noqa: E402
from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402

RATE = int(TEST_DEVICE_SAMPLE_RATE)
BLOCK = TEST_DEVICE_BLOCK_SIZE
SETTLED_WITHIN = RATE // 2
# Effects of several makers and kinds (equaliser, crossover, dynamics with and without a sidechain input,
# saturation, bit crusher), found by scanning the installed folders. Those with long memories cannot settle within
# half a second: delays, reverbs, the tube model (its state drifts on while the plug-in hears silence), and the
# auto-panner, whose oscillator runs on from the instance's start.
VST2_EFFECTS = ("3BandEQ-vst.so", "3BandSplitter-vst.so", "MaBitcrush-vst.so", "ZamComp-vst.so", "ZamCompX2-vst.so",
                "ZamEQ2-vst.so", "ZamAutoSat-vst.so", "ZamGate-vst.so")
# Instruments whose voices start alike on every run (no free-running noise), fed NOTES.
VST2_INSTRUMENTS = ("amsynth_vst.so", "Nekobi-vst.so")
# The VST 3 builds of the same makers' effects (not the saturator: its component refuses the state it saves).
VST3_EFFECTS = ("ZamComp.vst3", "ZamCompX2.vst3", "ZamEQ2.vst3", "ZamGate.vst3")
VST2_FOLDERS = ("/usr/lib/vst", "/usr/lib/lxvst")
# Debian's i386 builds, unpacked by the build beside the 32-bit host program.
I386_FOLDER = os.path.join(os.path.dirname(os.path.dirname(test_plugins.HOST_I386 or "/")), "debian-i386")
# The ordinal of "crossfade_ab" among the crossfade modes.
CROSSFADE_AB = 1
# An instrument's notes: (beat, length in beats, key), at velocity 0.8, released at 0.25, from a clip at beat 0.
# The beats fall on whole frames at the tempo and rate.
NOTES = ((0.5, 1.0, 60), (1.0, 1.5, 67), (2.5, 1.0, 64))
NOTE_ON_VELOCITY, NOTE_OFF_VELOCITY = 0.8, 0.25


def midi_velocity(value):
    """The MIDI velocity the engine sends for a note's value."""
    return min(127, max(1, int(value * 126.0 + 0.5) + 1))


def note_clip(schema, ids):
    records = []
    for beat, length, key in NOTES:
        records.append((beat, 1, demo._playback_record(beat, 1, key, NOTE_ON_VELOCITY)))
        records.append((beat + length, 0, demo._playback_record(beat + length, 2, key, NOTE_OFF_VELOCITY)))
    # In time order, a note-off before a note-on at the same beat.
    records = [r for _, _, r in sorted(records, key=lambda r: (r[0], r[1]))]
    return demo._clip(schema, ids, "instrument_note_clip_event", 0.0, test_plugins.BEATS, "Notes", records)


def note_messages():
    """NOTES as the reference host's MIDI messages: (frame, status, key, velocity)."""
    frames_per_beat = RATE * 60.0 / test_plugins.TEMPO
    messages = []
    for beat, length, key in NOTES:
        messages.append((round(beat * frames_per_beat), 0x90, key, midi_velocity(NOTE_ON_VELOCITY)))
        messages.append((round((beat + length) * frames_per_beat), 0x80, key, midi_velocity(NOTE_OFF_VELOCITY)))
    return sorted(messages, key=lambda m: (m[0], m[1] != 0x80))


def scan(names, folders):
    """Where each of `names` (files or bundle folders) lies under `folders`; the first found wins."""
    found = {}
    for folder in folders:
        for root, directories, files in os.walk(folder):
            for name in files + directories:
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
    """The first frame from which every later one of both channels is equal; None for renders of other lengths."""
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


# The parameter set before rendering is an output level where the plug-in has one: a dynamics processor's time
# constants would keep it from settling within half a second; otherwise the first one.
LEVEL_PARAMETERS = ("Makeup", "Master", "Master Gain", "Volume", "master_vol")


def peak(channels):
    return max(max(abs(s) for s in channel) for channel in channels)


def moved(default):
    """A value away from the parameter's default, so that the render and the saved state show it was set."""
    return 0.25 if default >= 0.5 else 0.75


class Row:
    """One plug-in of the table: its format, location, reference host, the reference's parameter list and the
    parameter set before rendering (native index and value, or None for a plug-in without parameters)."""

    def __init__(self, fmt, location, reference_location):
        self.fmt, self.location, self.reference_location = fmt, location, reference_location
        # Another build of the plug-in (an i386 one beside the reference's x86-64 one) rounds its own way.
        self.same_build = os.path.realpath(location) == os.path.realpath(reference_location)
        self.reference = vst2ref if fmt == "vst2" else vst3ref
        if fmt == "vst2":
            plugin = vst2ref.Vst2Plugin(reference_location, RATE, BLOCK)
            try:
                self.parameters = plugin.parameters()
                self.instrument = plugin.is_instrument()
            finally:
                plugin.close()
        else:
            self.parameters = vst3ref.parameters(reference_location, RATE, BLOCK)
            self.instrument = False
        # The engine defines the parameters a plug-in can automate; the others are its own business.
        self.defined = [n for n, p in enumerate(self.parameters) if p["automatable"]]
        levels = [n for n in self.defined if self.parameters[n]["name"] in LEVEL_PARAMETERS]
        chosen = (levels + self.defined)[0] if self.defined else None
        self.default = self.parameters[chosen]["default"] if chosen is not None else None
        self.value = (chosen, moved(self.default)) if chosen is not None else None

    @property
    def name(self):
        return os.path.basename(self.location)


class ReferenceHostTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="reference-host-e2e-")
        self.saved_module = apppeer.project.PROJECT_MODULE
        apppeer.project.PROJECT_MODULE = "vantel_common_atoms"

    def tearDown(self):
        apppeer.project.PROJECT_MODULE = self.saved_module
        shutil.rmtree(self.dir, ignore_errors=True)

    def open_with_drones(self, p, rows):
        """Project 7 with a track per row and one more, each playing the drone through our gain effect, meant to
        be shut while stopped and open from the render's start on (delays and gates show the plug-in still hears
        some drone before the render, so the comparison starts where the plug-in has settled); a row's track goes
        on into an empty device of its format, whose first defined parameter has an atom at the row's value.
        Returns what the renders need."""
        schema = p.server.schema
        p.server.set_value("engine_configuration", "plugin_host_executable_64", test_plugins.HOST)
        p.server.set_value("engine_configuration", "plugin_host_executable_32", test_plugins.HOST_I386)
        held = {"gates": [], "contents": []}

        def drone_track(ids, row):
            track = ids.build(schema, "track", displayed_title="Drone", active=True, is_arrangement_active=True)
            devices = []
            if row is None or not row.instrument:
                drone = oscillator_device(schema, ids, test_plugins.PITCH)
                drone["device_contents"]["sleep_level_threshold"] = -1000.0
                gate, gate_contents = plugins.plugin_device(schema, ids, "vst2", 0)
                # Its output is the input times the value: exactly the input while the automation holds 1.
                opened = plugins.parameter_atom(schema, ids, "vst2", 0, 0.0)
                gate_contents["parameters"] = [opened]
                plugins.automate(schema, ids, track, opened, ((0.0, 1.0), (test_plugins.BEATS, 1.0)))
                held["gates"].append(gate_contents)
                devices = [drone, gate]
            else:
                track["timeline"]["clip_timeline"]["events"] = [note_clip(schema, ids)]
            if row is not None:
                device, contents = plugins.plugin_device(schema, ids, row.fmt, 0 if row.fmt == "vst2" else "")
                device["has_note_input"] = row.instrument
                # At the plug-in's default: the value is sent by a change after the load.
                contents["parameters"] = [] if row.value is None else [
                    plugins.parameter_atom(schema, ids, row.fmt, row.value[0], row.default)]
                devices.append(device)
                held["contents"].append(contents)
            track["device_chain"]["devices"] = devices
            track["device_chain"]["playback_devices"] = [plugins.ref(d) for d in devices]
            test_plugins.unity(track["mixer"]["volume"], 1.0, 0.0, 1.0)
            test_plugins.unity(track["mixer"]["pan"], 0.0, -1.0, 1.0)
            # Out of the crossfader's reach: a strip assigned to a side weighs the signal by the pan law even at
            # the centre, where this one passes it exactly.
            mode = track["mixer"]["crossfade_mode"]
            mode["value_type"]["items"] = [ids.build(schema, "indexed_value_item", id=n) for n in range(3)]
            mode["value"] = CROSSFADE_AB
            track["mixer"]["mute"]["value"] = False
            return track

        def prepare(project):
            project.module = "vantel_common_atoms"
            ids = Ids(project.document)
            tracks = [drone_track(ids, row) for row in rows] + [drone_track(ids, None)]
            test_plugins.find_object(project.document["transport"], "tempo_value_atom")["value"] = test_plugins.TEMPO
            group = project.document["track_group"]
            group["owned_main_tracks"] = tracks
            group["active"] = True
            held.update(ids=ids, tracks=tracks)

        return self.open(p, prepare), held

    def render(self, p, seven, held, name):
        """Every track rendered; returns the rows' renders and the bare drone's."""
        paths = [os.path.join(self.dir, f"{name}-{n}.wav") for n in range(len(held["tracks"]))]
        task = test_plugins.render_task(p.server.schema, held["ids"], held["tracks"], paths)
        queue = seven.document["queued_rendering_tasks"]
        seven.session.send_insert_item(seven.document[ID], "queued_rendering_tasks", len(queue), task)
        queue.append(task)
        since = len(seven.changes)
        seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [])
        finished = seven.wait(lambda: next(iter(plugins.calls(seven, "finished_rendering", since)), None),
                              "the render", timeout=120)
        self.assertEqual(plugins.arguments(finished)[0], True, finished)
        renders = [stereo_frames(path) for path in paths]
        return renders[:-1], renders[-1]

    def load_all(self, seven, held, rows, first_request, in_engine_process, is_64_bit, states=None):
        """Loads every row (from its saved state when `states` gives one) and sends its parameter's value; returns
        each row's parameter definitions."""
        definitions = []
        for n, (row, contents) in enumerate(zip(rows, held["contents"])):
            since = len(seven.changes)
            loaded = plugins.load(seven, contents, first_request + n, row.location, in_engine_process,
                                  states[n] if states else "", is_64_bit)
            self.assertEqual(loaded["operation"], "engine_loaded_plugin", (row.name, loaded))
            definitions.append([plugins.arguments(c) for c in plugins.calls(seven, "define_parameter", since)])
            if row.value is not None:
                # A load leaves the plug-in at its own value; the atom's is sent by a change.
                seven.session.send_value_change(contents["parameters"][0][ID], "gui_value", row.value[1])
        return definitions

    def render_in_engine(self, rows, in_engine_process, is_64_bit=True):
        """One engine: per row (its render, its render after a reload from its saved state, its parameter
        definitions), and the bare drone's render in each of the two renders."""
        with ProjectEngine() as p:
            seven, held = self.open_with_drones(p, rows)
            for n, gate in enumerate(held["gates"]):
                loaded = plugins.load(seven, gate, 1000 + n, test_plugins.OWN_VST2, True)
                self.assertEqual(loaded["operation"], "engine_loaded_plugin", loaded)
                seven.session.send_value_change(gate["parameters"][0][ID], "gui_value", 0.0)
            definitions = self.load_all(seven, held, rows, 1, in_engine_process, is_64_bit)
            renders, drone = self.render(p, seven, held, "first")
            states = []
            for n, (row, contents) in enumerate(zip(rows, held["contents"])):
                path = os.path.join(self.dir, f"state-{n}." + ("fxp" if row.fmt == "vst2" else "vstpreset"))
                saved = plugins.save_state(seven, contents, 100 + n, path)
                self.assertEqual(saved["operation"], "engine_saved_plugin_state", (row.name, saved))
                self.assertGreater(os.path.getsize(plugins.arguments(saved)[1]), 0, row.name)
                states.append(plugins.arguments(saved)[1])
            # A second load makes a fresh instance from the state alone.
            self.load_all(seven, held, rows, 200, in_engine_process, is_64_bit, states)
            reloaded, drone_reloaded = self.render(p, seven, held, "reloaded")
            still_running(self, p, seven)
            self.close(p)
        return list(zip(renders, reloaded, definitions)), drone, drone_reloaded

    def compare_table(self, rows, in_engine_process, is_64_bit=True):
        if not rows:
            self.skipTest("none of the table's plug-ins is installed")
        results, drone, drone_reloaded = self.render_in_engine(rows, in_engine_process, is_64_bit)
        self.assertGreater(peak(drone), 0.1, "the drone sounds")
        for row, (rendered, reloaded, definitions) in zip(rows, results):
            with self.subTest(plugin=row.name, in_engine_process=in_engine_process, is_64_bit=is_64_bit):
                self.compare_definitions(row, definitions)
                values = dict([row.value]) if row.value is not None else {}
                # A state restores every parameter from the value it read, which a plug-in's own conversions
                # need not give back exactly: the reference instance is set the same way.
                restored = {n: p["default"] for n, p in enumerate(row.parameters)} if row.fmt == "vst2" else {}
                restored.update(values)
                # The drone runs on between the renders: each is compared with the reference's render of its own.
                for what, actual, heard, values in (
                        ("render", rendered, drone, values),
                        ("render after reloading the state", reloaded, drone_reloaded, restored)):
                    left, right, _ = self.reference_render(row, BLOCK, heard, values)
                    expected = (left[:len(heard[0])], right[:len(heard[1])])
                    self.assertGreater(peak(expected), 0.01, "the plug-in sounds")
                    self.compare_render(row, what, actual, expected, heard, values)

    @staticmethod
    def reference_render(row, block, drone, values):
        """The reference host's render of the drone, or of silence and NOTES for an instrument."""
        if row.instrument:
            silence = [0.0] * len(drone[0])
            return vst2ref.render(row.reference_location, RATE, block, silence, silence, values,
                                  messages=note_messages())
        return row.reference.render(row.reference_location, RATE, block, drone[0], drone[1], values)

    def compare_definitions(self, row, definitions):
        by_index = {d[1]: d for d in definitions}
        self.assertEqual(sorted(by_index), row.defined, definitions)
        for index in row.defined:
            reference, d = row.parameters[index], by_index[index]
            self.assertEqual((d[2], d[5], d[4]), (reference["name"], reference["unit"], reference["display"]),
                             f"parameter {index}")
            self.assertAlmostEqual(d[3], reference["default"], delta=0 if row.same_build else 1e-6,
                                   msg=f"value of parameter {index}")

    def compare_render(self, row, what, actual, expected, drone, values):
        if not row.same_build:
            # Rounding inside the plug-in scales with what it computes on: its input as much as its output.
            self.assert_close(what, actual, expected, max(peak(drone), peak(expected)))
            return
        first = settled_from(actual, expected)
        if first is not None and first <= SETTLED_WITHIN:
            return
        # Only a plug-in whose output depends on the block size may differ, and then by rounding alone.
        other = self.reference_render(row, BLOCK // 2, drone, values)
        invariant = settled_from((other[0][:len(drone[0])], other[1][:len(drone[1])]), expected) == 0
        self.assertFalse(invariant, f"{what}: settled from frame {first} of {len(drone[0])}: "
                         + self.first_difference(actual, expected, SETTLED_WITHIN))
        self.assert_close(what, actual, expected, peak(expected))

    def assert_close(self, what, actual, expected, scale):
        """Equal within 1e-6 of `scale` from half a second on."""
        for channel_actual, channel_expected in zip(actual, expected):
            self.assertEqual(len(channel_actual), len(channel_expected), what)
            for i in range(SETTLED_WITHIN, len(channel_expected)):
                self.assertLessEqual(abs(channel_actual[i] - channel_expected[i]), 1e-6 * scale, f"{what}: frame {i}")

    @staticmethod
    def first_difference(actual, expected, start):
        for c, (channel_actual, channel_expected) in enumerate(zip(actual, expected)):
            for i in range(start, len(channel_expected)):
                if channel_actual[i] != channel_expected[i]:
                    return f"channel {c} frame {i}: {channel_actual[i]!r} (reference {channel_expected[i]!r})"
        return "equal"

    def require_hosts(self):
        if not test_plugins.HOST or not os.path.exists(test_plugins.HOST):
            self.skipTest("OSTREL_PLUGIN_HOST does not name the host program")
        if not os.path.exists(test_plugins.OWN_VST2):
            self.skipTest(f"{test_plugins.OWN_VST2} is not built")

    def rows(self, fmt, names, folders, reference_folders=None):
        """The table's rows found under `folders`; the reference host loads the same names under
        `reference_folders` (the 64-bit builds of 32-bit plug-ins), by default the same files. REFERENCE_HOST_PLUGINS
        (names, comma-separated) narrows the table."""
        only = os.environ.get("REFERENCE_HOST_PLUGINS")
        found = scan(names, folders)
        references = scan(names, reference_folders) if reference_folders else found
        return [Row(fmt, found[name], references[name]) for name in sorted(found)
                if name in references and (not only or name in only.split(","))]

    def test_vst2_plugins_in_the_engines_process_render_as_the_reference_host_renders_them(self):
        self.require_hosts()
        self.compare_table(self.rows("vst2", VST2_EFFECTS + VST2_INSTRUMENTS, VST2_FOLDERS), True)

    def test_vst2_plugins_in_a_64_bit_host_render_as_the_reference_host_renders_them(self):
        self.require_hosts()
        self.compare_table(self.rows("vst2", VST2_EFFECTS + VST2_INSTRUMENTS, VST2_FOLDERS), False)

    def test_vst2_effects_in_the_32_bit_host_render_as_their_64_bit_builds_do_in_the_reference_host(self):
        self.require_hosts()
        if not test_plugins.HOST_I386 or not os.path.exists(test_plugins.HOST_I386):
            self.skipTest("the 32-bit host program is not built")
        self.compare_table(self.rows("vst2", VST2_EFFECTS, (I386_FOLDER,), VST2_FOLDERS), False, False)

    def test_vst3_effects_in_the_engines_process_render_as_the_reference_host_renders_them(self):
        self.require_hosts()
        self.compare_table(self.rows("vst3", VST3_EFFECTS, ("/usr/lib/vst3",)), True)

    def test_vst3_effects_in_a_64_bit_host_render_as_the_reference_host_renders_them(self):
        self.require_hosts()
        self.compare_table(self.rows("vst3", VST3_EFFECTS, ("/usr/lib/vst3",)), False)


if __name__ == "__main__":
    unittest.main()
