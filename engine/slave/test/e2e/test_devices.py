"""Devices end to end: the real engine runs native devices whose atom graphs the stand-in builds in the project.

- A polyphonic graph (note generator -> arpeggiator -> polyphonic note voice -> per-voice oscillator -> voice sum)
  renders the same samples, to the bit, whether its contents run straight or with the voices spread over the
  engine's audio pool.
- Chain containers inside a device's graph, each chain an instrument sounding the note's key at its own gain: drum
  pads play a generated note on the pad of its key only (a key without a pad stays silent), a layer on every chain,
  an instrument selector on the chain its mode selects. A chain whose oscillator the application gives port shapes
  it refuses stays silent, with one log line, while the others play.
- On the test device, a device on the master track (it doubles its input) sleeps while its input is silent, wakes
  when a hardware input reaches the track, suspends itself again once the input has gone and stayed silent, and
  resumes when it returns; its activity word in the project's shared memory and an observer of its output show
  each step.
"""

import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
import apppeer.project  # noqa: E402
from apppeer import records  # noqa: E402
from apppeer.project import max_object_id, object_like, project_document  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from test_document_state import ID, CommonAtomsProjectTest, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_notes import channels_of, float_wav_samples, port, ref  # noqa: E402
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

KEY = 57
VOICES = 8
# With this hook the test device's input channel c carries the constant (c + 1) / 100.
LEVELS = {"OSTREL_TEST_DEVICE_INPUT_LEVELS": "true"}
ACTIVITY_SLOT = 1024
OBSERVER_SLOT = 2048


def settings(schema, ids, connections, polyphonic=False):
    """Component settings with one inport connection per (source, outport index, unconnected value)."""
    made = [ids.build(schema, "inport_connection",
                      processable_source_component=None if source is None else ref(source),
                      engine_outport_index=index, unconnected_value=unconnected, high_quality=True)
            for source, index, unconnected in connections]
    return ids.build(schema, "component_settings", is_polyphonic=polyphonic, is_effectively_polyphonic=polyphonic,
                     inport_connections=made)


def native_device(schema, ids, contents, **values):
    device = ids.build(schema, "native_device", has_audio_output=True, effective_active=True, **values)
    if isinstance(device.get("enabled"), dict):
        device["enabled"]["value"] = True
    device["device_contents"] = contents
    return device


def polyphonic_device(schema, ids, strategy):
    """A native device of VOICES voices: a held note of KEY arpeggiated over four octaves, four steps a beat, each
    step a new voice of the allocator; every voice sounds an oscillator at its pitch and the sum adds the voices.
    Returns the device and the sum atom."""
    mono = {"channel_count": "mono"}
    generator = ids.build(schema, "note_generator_atom", **mono)
    generator["in_ports"] = [port(schema, ids, "boolean_port", True), port(schema, ids, "integer_port", True),
                             port(schema, ids, "audio_port", True, **mono)]
    generator["out_ports"] = [port(schema, ids, "note_port", False)]
    generator["settings"] = settings(schema, ids, [(None, 0, 1.0), (None, 0, float(KEY)), (None, 0, 1.0)])

    # Inputs 0 notes, 1 reset on empty, 2 shuffle, 3 rate (steps a beat), 4 mode ("up"), 5 octaves.
    arpeggiator = ids.build(schema, "arpeggiator_atom")
    arpeggiator["settings"] = settings(schema, ids, [(generator, 0, 0.0), (None, 0, 0.0), (None, 0, 0.0),
                                                     (None, 0, 4.0), (None, 0, 1.0), (None, 0, 4.0)])

    voice = ids.build(schema, "polyphonic_note_voice_atom", user_requested_voices=VOICES, soft_voice_limit=VOICES,
                      **mono)
    voice["in_ports"] = [port(schema, ids, "note_port", True)]
    voice["out_ports"] = [port(schema, ids, "note_trigger_port", False)] + \
        [port(schema, ids, "audio_port", False, **mono) for _ in range(7)] + \
        [port(schema, ids, "note_port", False), port(schema, ids, "integer_port", False),
         port(schema, ids, "audio_port", False, **mono)]
    voice["settings"] = settings(schema, ids, [(arpeggiator, 0, 0.0)], polyphonic=True)

    oscillator = ids.build(schema, "phasemod_oscillator_atom", **mono)
    oscillator["in_ports"] = [port(schema, ids, "audio_port", True, **mono),
                              port(schema, ids, "audio_port", True, **mono)]
    oscillator["out_ports"] = [port(schema, ids, "audio_port", False, **mono)]
    oscillator["settings"] = settings(schema, ids, [(voice, 1, 0.0), (None, 0, 0.0)], polyphonic=True)

    total = ids.build(schema, "audio_voice_sum_atom", **mono)
    total["in_ports"] = [port(schema, ids, "audio_port", True, **mono)]
    total["out_ports"] = [port(schema, ids, "audio_port", False, **mono)]
    total["settings"] = settings(schema, ids, [(oscillator, 0, 0.0)], polyphonic=True)

    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, channel_count="stereo")
    out["settings"] = settings(schema, ids, [(total, 0, 0.0)])

    # Nothing outside wakes a generator: a threshold below the detection floor keeps the contents awake.
    contents = ids.build(schema, "device_contents", allocated_voices=VOICES, sleep_level_threshold=-1000.0,
                         processing_strategy=strategy)
    contents["child_components"] = [generator, arpeggiator, voice, oscillator, total]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(generator), ref(arpeggiator), ref(voice), ref(oscillator), ref(total),
                                         ref(out)]
    return native_device(schema, ids, contents), total


class VoiceParallelRenderTest(CommonAtomsProjectTest):
    DIR_PREFIX = "devices-e2e-"

    def test_straight_and_voice_parallel_contents_render_the_same_samples(self):
        # Two copies of the device in one chain, one run straight and one with its voices on the pool: both live
        # through the same blocks from the same start, so their outputs must match to the bit.
        paths = {s: os.path.join(self.dir, s + ".wav") for s in ("straight", "parallel_voices")}
        with ProjectEngine() as p:
            schema = p.server.schema

            def prepare(project):
                project.module = "vantel_common_atoms"  # the service took its module when it was made
                ids = Ids(project.document)
                chain = project.document["track_group"]["master_track"]["device_chain"]
                subs = []
                for strategy, path in paths.items():
                    device, total = polyphonic_device(schema, ids, strategy)
                    chain["devices"].append(device)
                    chain["playback_devices"].append(ref(device))
                    subs.append(ids.build(schema, "audio_rendering_sub_task", output_index=0,
                                          source_object=ref(total), output_file=path, streamed_data_receiver_id=0,
                                          output_latency=0, error_simulation_mode=0))
                project.document["queued_rendering_tasks"] = [
                    ids.build(schema, "rendering_task", start_beat_time=1.0, end_beat_time=3.0, real_time=False,
                              dither=False, bit_depth="float32", sub_tasks=subs)]

            seven = self.open(p, prepare)
            since = len(seven.changes)
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [],
                                              sync=False)
            finished = seven.wait(lambda: [c for c in seven.changes[since:] if c["kind"] == "call"
                                           and c["operation"] == "finished_rendering"] or None, "the render")
            self.assertEqual(finished[0]["arguments"][0]["value"], True, finished)
            still_running(self, p, seven)
            self.close(p)
        straight = float_wav_samples(paths["straight"])
        parallel = float_wav_samples(paths["parallel_voices"])
        samples = straight[0::channels_of(paths["straight"])]
        self.assertGreater(len(samples), 0)
        # Several voices sound at once: a single oscillator never leaves [-1, 1].
        self.assertGreater(max(abs(s) for s in samples), 1.05, "fewer than two voices sounded")
        self.assertEqual(len(straight), len(parallel))
        first = next((i for i, (a, b) in enumerate(zip(straight, parallel)) if a != b), None)
        self.assertIsNone(first, f"the renders differ from sample {first} on")


def unity_strip(mixer):
    """A mixer at unity volume, centred, not muted, without smoothing."""
    for name, value, low in (("volume", 1.0, 0.0), ("pan", 0.0, -1.0)):
        atom = mixer.get(name)
        if isinstance(atom, dict):
            atom["value"] = value
            if isinstance(atom.get("value_type"), dict):
                atom["value_type"].update(min=low, max=1.0, parameter_smoothing=False)
    if isinstance(mixer.get("mute"), dict):
        mixer["mute"]["value"] = False


def pad_instrument(schema, ids, gain, oscillator_channels="mono"):
    """A native device playing the notes it is given on a monophonic voice: a sine at the note's key (in Hz)
    scaled by `gain`; its oscillator's ports have `oscillator_channels` (only mono ones make a sound)."""
    mono = {"channel_count": "mono"}
    wide = {"channel_count": oscillator_channels}
    audio_in = ids.build(schema, "proxy_in_port_component")
    audio_in["port"] = port(schema, ids, "audio_port", False, channel_count="stereo")
    audio_in["settings"] = settings(schema, ids, [])
    notes_in = ids.build(schema, "proxy_in_port_component")
    notes_in["port"] = port(schema, ids, "note_port", False)
    notes_in["settings"] = settings(schema, ids, [])

    voice = ids.build(schema, "monophonic_note_voice_atom", keytrack=True, **mono)
    voice["in_ports"] = [port(schema, ids, "note_port", True)]
    voice["out_ports"] = [port(schema, ids, "note_trigger_port", False)] + \
        [port(schema, ids, "audio_port", False, **mono) for _ in range(6)]
    voice["settings"] = settings(schema, ids, [(notes_in, 0, 0.0)])
    oscillator = ids.build(schema, "phasemod_oscillator_atom", **wide)
    oscillator["in_ports"] = [port(schema, ids, "audio_port", True, **wide) for _ in range(2)]
    oscillator["out_ports"] = [port(schema, ids, "audio_port", False, **wide)]
    oscillator["settings"] = settings(schema, ids, [(voice, 1, 0.0), (None, 0, 0.0)])
    scale = ids.build(schema, "multiply_atom", **mono)
    scale["in_ports"] = [port(schema, ids, "audio_port", True, **mono) for _ in range(2)]
    scale["out_ports"] = [port(schema, ids, "audio_port", False, **mono)]
    scale["settings"] = settings(schema, ids, [(oscillator, 0, 0.0), (None, 0, gain)])
    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, channel_count="stereo")
    out["settings"] = settings(schema, ids, [(scale, 0, 0.0)])

    contents = ids.build(schema, "device_contents", allocated_voices=1, sleep_level_threshold=-1000.0)
    contents["child_components"] = [voice, oscillator, scale]
    contents["proxy_in_ports"] = [audio_in, notes_in]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_in_port"] = ref(audio_in)
    contents["note_proxy_in_port"] = ref(notes_in)
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(audio_in), ref(notes_in), ref(voice), ref(oscillator), ref(scale),
                                         ref(out)]
    return native_device(schema, ids, contents, has_note_input=True)


def container_device(schema, ids, key, container_class, chains, **values):
    """A native device whose contents hold a note of `key` from a note generator and feed it to a chain container
    of `container_class` (with `values`), one nested chain per (play key, gain[, oscillator channels]) of `chains`;
    returns the device."""
    mono = {"channel_count": "mono"}
    generator = ids.build(schema, "note_generator_atom", **mono)
    generator["in_ports"] = [port(schema, ids, "boolean_port", True), port(schema, ids, "integer_port", True),
                             port(schema, ids, "audio_port", True, **mono)]
    generator["out_ports"] = [port(schema, ids, "note_port", False)]
    generator["settings"] = settings(schema, ids, [(None, 0, 1.0), (None, 0, float(key)), (None, 0, 1.0)])

    container = ids.build(schema, container_class, **values)
    container["in_ports"] = [port(schema, ids, "audio_port", True, channel_count="stereo"),
                             port(schema, ids, "note_port", True)]
    container["out_ports"] = [port(schema, ids, "audio_port", False, channel_count="stereo")]
    container["settings"] = settings(schema, ids, [(None, 0, 0.0), (generator, 0, 0.0)])
    for play_key, gain, *oscillator_channels in chains:
        chain = ids.build(schema, "nested_device_chain", is_for_drums=container_class == "drum_pads",
                          has_dedicated_note_input=True, play_note=play_key, active=True, filter_note_channel=-1,
                          override_note_channel=-1)
        instrument = pad_instrument(schema, ids, gain, *oscillator_channels)
        chain["device_chain"]["devices"] = [instrument]
        chain["device_chain"]["playback_devices"] = [ref(instrument)]
        if isinstance(chain.get("mixer"), dict):
            unity_strip(chain["mixer"])
        container["nested_device_chains"].append(chain)

    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, channel_count="stereo")
    out["settings"] = settings(schema, ids, [(container, 0, 0.0)])
    contents = ids.build(schema, "device_contents", allocated_voices=1, sleep_level_threshold=-1000.0)
    contents["child_components"] = [generator, container]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(generator), ref(container), ref(out)]
    return native_device(schema, ids, contents)


class ChainContainersTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="containers-e2e-")
        self.saved_module = apppeer.project.PROJECT_MODULE
        apppeer.project.PROJECT_MODULE = "vantel_common_atoms"

    def tearDown(self):
        apppeer.project.PROJECT_MODULE = self.saved_module
        shutil.rmtree(self.dir, ignore_errors=True)

    def render(self, key, container_class="drum_pads", chains=((60, 1.0), (62, 0.25)), **values):
        """The master track over one beat, its device chain holding a device that generates `key` into a container
        of `container_class` with `chains` (play key, gain): channel 0."""
        path = os.path.join(self.dir, "%s-%d.wav" % (container_class, key))
        with ProjectEngine() as p:
            schema = p.server.schema

            def prepare(project):
                project.module = "vantel_common_atoms"  # the service took its module when it was made
                ids = Ids(project.document)
                master = project.document["track_group"]["master_track"]
                unity_strip(master["mixer"])
                device = container_device(schema, ids, key, container_class, chains, **values)
                master["device_chain"]["devices"] = [device]
                master["device_chain"]["playback_devices"] = [ref(device)]
                sub = ids.build(schema, "audio_rendering_sub_task", output_index=0, source_object=ref(master),
                                output_file=path, streamed_data_receiver_id=0, output_latency=0,
                                error_simulation_mode=0)
                project.document["queued_rendering_tasks"] = [
                    ids.build(schema, "rendering_task", start_beat_time=1.0, end_beat_time=2.0, real_time=False,
                              dither=False, bit_depth="float32", sub_tasks=[sub])]

            seven = self.open(p, prepare)
            since = len(seven.changes)
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [],
                                              sync=False)
            finished = seven.wait(lambda: [c for c in seven.changes[since:] if c["kind"] == "call"
                                           and c["operation"] == "finished_rendering"] or None, "the render")
            self.assertEqual(finished[0]["arguments"][0]["value"], True, finished)
            self.assertFalse(any("no audio source" in line for line in p.engine.err), p.engine.err)
            still_running(self, p, seven)
            self.close(p)
            self.engine_err = list(p.engine.err)
        return float_wav_samples(path)[0::channels_of(path)]

    def peak_at(self, samples, key):
        """The peak of `samples`, checked to be a sine at `key` Hz (one upward zero crossing a cycle)."""
        crossings = sum(1 for a, b in zip(samples, samples[1:]) if a < 0.0 <= b)
        self.assertLessEqual(abs(crossings - len(samples) / 48000.0 * key), 1.5, (key, crossings))
        return max(abs(s) for s in samples)

    def test_pads_layers_and_selectors_play_the_note_on_the_chains_they_choose(self):
        first, second, none = self.render(60), self.render(62), self.render(61)
        self.assertGreater(len(first), 0)
        self.assertEqual(len(first), len(second))
        # Key 60 sounds the first pad's sine at 60 Hz, key 62 the second pad's at 62 Hz a quarter as loud (the
        # strips after the pads are the same for both); no pad answers key 61.
        full = self.peak_at(first, 60)
        self.assertGreater(full, 0.1)
        self.assertAlmostEqual(self.peak_at(second, 62) / full, 0.25, delta=0.01)
        self.assertLess(max(abs(s) for s in none), 1e-6)

        # A layer plays the note on every chain and sums them: 1 + 0.25 of the same sine.
        layered = self.render(60, "parallel_nested_device_chain_container")
        self.assertAlmostEqual(self.peak_at(layered, 60) / full, 1.25, delta=0.02)

        # An instrument selector plays it on the selected chain only: the first (manual, index 0), or, in round
        # robin, the next one, which the note-on itself selects.
        chains = ((60, 1.0), (60, 0.25), (60, 0.5))
        for mode, gain in (("manual", 1.0), ("round_robin", 0.25)):
            selected = self.render(60, "instrument_selector", chains, mode=mode, all_channels=True)
            self.assertAlmostEqual(self.peak_at(selected, 60) / full, gain, delta=0.01 * gain, msg=mode)

    def test_a_chain_whose_oscillator_refuses_its_ports_stays_silent_and_the_others_play(self):
        full = self.peak_at(self.render(60, "parallel_nested_device_chain_container", ((60, 1.0),)), 60)
        # The application gives the second chain's oscillator stereo ports, which it refuses: the project still
        # connects and renders, that chain is silent, and one line names the atom.
        layered = self.render(60, "parallel_nested_device_chain_container", ((60, 1.0), (60, 0.25, "stereo")))
        self.assertAlmostEqual(self.peak_at(layered, 60) / full, 1.0, delta=0.01)
        lines = [line for line in self.engine_err if "has no processor" in line]
        self.assertEqual(len(lines), 1, self.engine_err)
        self.assertRegex(lines[0], r"^Atom phasemod_oscillator_atom \d+ has no processor: "
                                   r"PhasemodOscillatorAtomProcessor: mono audio ports$")


class AutoSuspendTest(unittest.TestCase):
    def setUp(self):
        self.saved_module = apppeer.project.PROJECT_MODULE
        apppeer.project.PROJECT_MODULE = "vantel_common_atoms"

    def tearDown(self):
        apppeer.project.PROJECT_MODULE = self.saved_module

    def _mean(self, slot, expected, timeout=5.0):
        deadline = time.monotonic() + timeout
        observed = records.audio_port_observer(slot.record())
        while time.monotonic() < deadline:
            observed = records.audio_port_observer(slot.record())
            if all(abs(a - b) < 1e-5 for a, b in zip(observed["mean"], expected)):
                break
            time.sleep(0.02)
        return observed["mean"]

    def _activity(self, slot, expected, timeout=5.0):
        deadline = time.monotonic() + timeout
        word = struct.unpack_from("<I", slot.record(), 0)[0]
        while time.monotonic() < deadline and word != expected:
            time.sleep(0.02)
            word = struct.unpack_from("<I", slot.record(), 0)[0]
        return word

    def test_a_device_sleeps_in_silence_wakes_on_input_and_suspends_again_once_it_has_gone(self):
        with ProjectEngine(environment=LEVELS) as p:
            seven = p.server.projects[7]
            schema = seven.schema
            doc = project_document(schema, seven.shared_memory_name)
            ids = Ids(doc)
            source = ids.build(schema, "engine_hardware_audio_source", audio_bus_type="stereo",
                               channel_routing=bytes([0, 1]), name="In 1/2")
            doc["engine_hardware_audio_sources"] = [source]
            master = doc["track_group"]["master_track"]
            summation = ids.build(schema, "track_audio_destination", audio_bus_type="stereo")
            master["input_summation_point"] = summation

            # The contents double their audio input; they sleep by the default threshold (-96 dB) and timeout
            # (0.05 s).
            stereo = {"channel_count": "stereo"}
            into = ids.build(schema, "proxy_in_port_component")
            into["port"] = port(schema, ids, "audio_port", False, **stereo)
            into["settings"] = settings(schema, ids, [])
            double = ids.build(schema, "multiply_atom", **stereo)
            double["in_ports"] = [port(schema, ids, "audio_port", True, **stereo) for _ in range(2)]
            double["out_ports"] = [port(schema, ids, "audio_port", False, **stereo)]
            double["settings"] = settings(schema, ids, [(into, 0, 0.0), (None, 0, 2.0)])
            out = ids.build(schema, "proxy_out_port_component")
            out["port"] = port(schema, ids, "audio_port", True, **stereo)
            out["settings"] = settings(schema, ids, [(double, 0, 0.0)])
            contents = ids.build(schema, "device_contents", allocated_voices=1)
            contents["child_components"] = [double]
            contents["proxy_in_ports"] = [into]
            contents["proxy_out_ports"] = [out]
            contents["audio_proxy_in_port"] = ref(into)
            contents["audio_proxy_out_port"] = ref(out)
            contents["components_to_execute"] = [ref(into), ref(double), ref(out)]
            helper = ids.build(schema, "engine_shared_memory_helper", shared_memory_id=-1,
                               should_be_updated_by_engine=True)
            device = native_device(schema, ids, contents, has_audio_input=True, engine_shared_memory_helper=helper)
            master["device_chain"]["devices"] = [device]
            master["device_chain"]["playback_devices"] = [ref(device)]
            seven.document = doc
            seven.module = "vantel_common_atoms"

            open_project_seven(p)
            session = seven.sessions[-1]
            activity = records.Slot(seven.memory.maps[0], 0, ACTIVITY_SLOT)
            activity.prepare(records.LED_BYTES)
            struct.pack_into("<I", activity.buffer, ACTIVITY_SLOT + records.HEADER_BYTES, 0xEEEEEEEE)
            session.send_value_change(helper[ID], "shared_memory_id", activity.id)
            observed = records.Slot(seven.memory.maps[0], 0, OBSERVER_SLOT)
            observed.prepare(records.AUDIO_PORT_OBSERVER_BYTES)
            observer_helper = object_like(schema, "engine_shared_memory_helper", max_object_id(doc) + 100,
                                          shared_memory_id=observed.id, should_be_updated_by_engine=True)
            session.send_insert_item(doc[ID], "port_observers", 0,
                                     {"$class": "audio_port_observer", ID: max_object_id(doc) + 99,
                                      "engine_object": {"$external": str(device[ID])}, "port_index": 0,
                                      "engine_shared_memory_helper": observer_helper})

            # Nothing reaches the track: the device is asleep (it never ran to write its word) and its output silent.
            self.assertNotEqual(self._activity(activity, 1, timeout=0.5), 1, p.engine.err)
            self.assertEqual(self._mean(observed, (0.0, 0.0)), (0.0, 0.0))

            for round_trip in range(2):
                # The input reaches the track: the device wakes and passes it on.
                session.send_insert_item(summation[ID], "sources", 0, source[ID])
                self.assertEqual(self._activity(activity, 1), 1, (round_trip, p.engine.err))
                left, right = self._mean(observed, (0.02, 0.04))
                self.assertAlmostEqual(left, 0.02, places=5, msg=round_trip)
                self.assertAlmostEqual(right, 0.04, places=5, msg=round_trip)

                # The input leaves: silent for longer than the timeout, the device suspends itself.
                session.send_remove_item(summation[ID], "sources", 0)
                self.assertEqual(self._activity(activity, 0), 0, (round_trip, p.engine.err))
                self.assertEqual(self._mean(observed, (0.0, 0.0)), (0.0, 0.0))

            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            self.assertFalse(any("Refused a change" in line for line in p.engine.err), p.engine.err)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)


if __name__ == "__main__":
    unittest.main()
