"""Notes end to end: the real engine opens a project whose master track's device chain holds a device with a
note-generating atom graph (note generator -> monophonic note voice -> oscillator), renders the oscillator's
output offline, and the samples show the note: a sine at the generated key's pitch while the gate is open,
silence while it is closed. A polyphonic voice with fewer voices than held notes steals the voice of the oldest
note, which the frequencies of the rendered voice sum show step by step. A track's output notes, routed to another
track's note input, play that track's instrument; a muted strip stops its delay-compensated output notes. A note
clip's note in the render's first block plays a new instrument from the note's frame."""

import math
import os
import shutil
import struct
import tempfile
import unittest

from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402
from apppeer import demo  # noqa: E402  (on the path once test_document_state is imported)
from apppeer.serve import TEST_DEVICE_BLOCK_SIZE  # noqa: E402

RATE = 48000
KEY = 69


def ref(obj):
    return {"$ref": obj[ID]}


def port(schema, ids, class_name, inport, **values):
    return ids.build(schema, class_name, is_inport=inport, **values)


def settings(schema, ids, connections, polyphonic=False):
    """Component settings with one inport connection per (source, outport index, unconnected value)."""
    made = []
    for source, index, unconnected in connections:
        made.append(ids.build(schema, "inport_connection",
                              processable_source_component=None if source is None else ref(source),
                              engine_outport_index=index, unconnected_value=unconnected, high_quality=True))
    return ids.build(schema, "component_settings", is_polyphonic=polyphonic, is_effectively_polyphonic=polyphonic,
                     inport_connections=made)


def note_device(schema, ids, gate_open):
    """A native device whose contents generate a note of KEY (gate from an unconnected input), play it on a
    monophonic voice and sound an oscillator at the voice's pitch (in Hz, so KEY Hz)."""
    mono = {"channel_count": "mono"}
    generator = ids.build(schema, "note_generator_atom", **mono)
    generator["in_ports"] = [port(schema, ids, "boolean_port", True), port(schema, ids, "integer_port", True),
                             port(schema, ids, "audio_port", True, **mono)]
    generator["out_ports"] = [port(schema, ids, "note_port", False)]
    generator["settings"] = settings(schema, ids, [(None, 0, 1.0 if gate_open else 0.0), (None, 0, float(KEY)),
                                                   (None, 0, 1.0)])

    voice = ids.build(schema, "monophonic_note_voice_atom", keytrack=True, **mono)
    voice["in_ports"] = [port(schema, ids, "note_port", True)]
    voice["out_ports"] = [port(schema, ids, "note_trigger_port", False)] + \
        [port(schema, ids, "audio_port", False, **mono) for _ in range(6)]
    voice["settings"] = settings(schema, ids, [(generator, 0, 0.0)])

    oscillator = ids.build(schema, "phasemod_oscillator_atom", **mono)
    oscillator["in_ports"] = [port(schema, ids, "audio_port", True, **mono), port(schema, ids, "audio_port", True, **mono)]
    oscillator["out_ports"] = [port(schema, ids, "audio_port", False, **mono)]
    oscillator["settings"] = settings(schema, ids, [(voice, 1, 0.0), (None, 0, 0.0)])

    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, channel_count="stereo")
    out["settings"] = settings(schema, ids, [(oscillator, 0, 0.0)])

    # No input ever wakes a generator: a threshold below the detection floor keeps the contents awake.
    contents = ids.build(schema, "device_contents", allocated_voices=1, sleep_level_threshold=-1000.0)
    contents["child_components"] = [generator, voice, oscillator]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(generator), ref(voice), ref(oscillator), ref(out)]

    device = ids.build(schema, "native_device", has_audio_output=True, effective_active=True)
    if isinstance(device.get("enabled"), dict):
        device["enabled"]["value"] = True
    device["device_contents"] = contents
    return device, oscillator


def arpeggiated_voice(schema, ids, octaves):
    """A native device whose contents hold a note of KEY, arpeggiate it over `octaves` octaves ("up", four steps a
    beat, each note half a step long) and play the notes on a monophonic voice; returns the device and the voice,
    whose output 1 is the pitch of the playing note."""
    mono = {"channel_count": "mono"}
    generator = ids.build(schema, "note_generator_atom", **mono)
    generator["in_ports"] = [port(schema, ids, "boolean_port", True), port(schema, ids, "integer_port", True),
                             port(schema, ids, "audio_port", True, **mono)]
    generator["out_ports"] = [port(schema, ids, "note_port", False)]
    generator["settings"] = settings(schema, ids, [(None, 0, 1.0), (None, 0, float(KEY)), (None, 0, 1.0)])

    # Inputs 0 notes, 1 reset on empty, 2 shuffle, 3 rate (steps a beat), 4 mode, 5 octaves; the rest unconnected.
    arpeggiator = ids.build(schema, "arpeggiator_atom")
    arpeggiator["settings"] = settings(schema, ids, [(generator, 0, 0.0), (None, 0, 0.0), (None, 0, 0.0),
                                                     (None, 0, 4.0), (None, 0, 1.0), (None, 0, float(octaves))])

    voice = ids.build(schema, "monophonic_note_voice_atom", keytrack=True, **mono)
    voice["in_ports"] = [port(schema, ids, "note_port", True)]
    voice["out_ports"] = [port(schema, ids, "note_trigger_port", False)] + \
        [port(schema, ids, "audio_port", False, **mono) for _ in range(6)]
    voice["settings"] = settings(schema, ids, [(arpeggiator, 0, 0.0)])

    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, channel_count="stereo")
    out["settings"] = settings(schema, ids, [(voice, 1, 0.0)])

    contents = ids.build(schema, "device_contents", allocated_voices=1, sleep_level_threshold=-1000.0)
    contents["child_components"] = [generator, arpeggiator, voice]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(generator), ref(arpeggiator), ref(voice), ref(out)]

    device = ids.build(schema, "native_device", has_audio_output=True, effective_active=True)
    if isinstance(device.get("enabled"), dict):
        device["enabled"]["value"] = True
    device["device_contents"] = contents
    return device, voice


def stealing_device(schema, ids, voices, soft_limit):
    """A native device of `voices` voices: a held note of KEY arpeggiated "up" over four octaves, one step a beat,
    every step's note overlapping (held far beyond the render), so each step adds a held note; every voice sounds
    an oscillator at its pitch (in Hz) and a combiner mixes the voices, its gate always open, so a voice sounds
    while the allocator holds it and fades out once it is released. Returns the device and the combiner."""
    mono = {"channel_count": "mono"}
    generator = ids.build(schema, "note_generator_atom", **mono)
    generator["in_ports"] = [port(schema, ids, "boolean_port", True), port(schema, ids, "integer_port", True),
                             port(schema, ids, "audio_port", True, **mono)]
    generator["out_ports"] = [port(schema, ids, "note_port", False)]
    generator["settings"] = settings(schema, ids, [(None, 0, 1.0), (None, 0, float(KEY)), (None, 0, 1.0)])

    # Inputs by index: 0 notes, 1 reset on empty, 2 shuffle, 3 rate (steps a beat), 4 mode ("up"), 5 octaves,
    # 6 step count, 7 velocity amount, 8 gate amount, 9-24 step velocities, 25-40 step gates (0.5 of a step, times
    # the amount), 41-56 step transposes, 57 pressure to velocity, 58 free running, 59 overlapping notes.
    inputs = [(generator, 0, 0.0), (None, 0, 0.0), (None, 0, 0.0), (None, 0, 1.0), (None, 0, 1.0), (None, 0, 4.0),
              (None, 0, 1.0), (None, 0, 1.0), (None, 0, 20.0)]
    inputs += [(None, 0, 1.0)] * 16 + [(None, 0, 0.5)] * 16 + [(None, 0, 0.0)] * 16
    inputs += [(None, 0, 0.0), (None, 0, 0.0), (None, 0, 1.0)]
    arpeggiator = ids.build(schema, "arpeggiator_atom")
    arpeggiator["settings"] = settings(schema, ids, inputs)

    voice = ids.build(schema, "polyphonic_note_voice_atom", user_requested_voices=voices,
                      soft_voice_limit=soft_limit, **mono)
    glide = voice.get("glide_time")
    if isinstance(glide, dict) and "value" in glide:
        glide["value"] = 0.0  # a pitch that jumps keeps the windows clean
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

    total = ids.build(schema, "audio_voice_combiner_atom", **mono)
    total["in_ports"] = [port(schema, ids, "audio_port", True, **mono), port(schema, ids, "boolean_port", True)]
    total["out_ports"] = [port(schema, ids, "audio_port", False, **mono)]
    total["settings"] = settings(schema, ids, [(oscillator, 0, 0.0), (None, 0, 1.0)], polyphonic=True)

    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, channel_count="stereo")
    out["settings"] = settings(schema, ids, [(total, 0, 0.0)])

    contents = ids.build(schema, "device_contents", allocated_voices=voices, sleep_level_threshold=-1000.0)
    contents["child_components"] = [generator, arpeggiator, voice, oscillator, total]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(generator), ref(arpeggiator), ref(voice), ref(oscillator), ref(total),
                                         ref(out)]
    device = ids.build(schema, "native_device", has_audio_output=True, effective_active=True)
    if isinstance(device.get("enabled"), dict):
        device["enabled"]["value"] = True
    device["device_contents"] = contents
    return device, total


def note_player(schema, ids):
    """A native device whose contents hold a note of KEY (gate always open) and offer it at their note output; no
    audio."""
    mono = {"channel_count": "mono"}
    generator = ids.build(schema, "note_generator_atom", **mono)
    generator["in_ports"] = [port(schema, ids, "boolean_port", True), port(schema, ids, "integer_port", True),
                             port(schema, ids, "audio_port", True, **mono)]
    generator["out_ports"] = [port(schema, ids, "note_port", False)]
    generator["settings"] = settings(schema, ids, [(None, 0, 1.0), (None, 0, float(KEY)), (None, 0, 1.0)])
    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "note_port", True)
    out["settings"] = settings(schema, ids, [(generator, 0, 0.0)])
    contents = ids.build(schema, "device_contents", allocated_voices=1, sleep_level_threshold=-1000.0)
    contents["child_components"] = [generator]
    contents["proxy_out_ports"] = [out]
    contents["note_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(generator), ref(out)]
    device = ids.build(schema, "native_device", has_note_output=True, effective_active=True)
    if isinstance(device.get("enabled"), dict):
        device["enabled"]["value"] = True
    device["device_contents"] = contents
    return device


def note_instrument(schema, ids):
    """A native device playing the notes it is given on a monophonic voice: a sine at the note's key (in Hz).
    Returns the device and the oscillator."""
    mono = {"channel_count": "mono"}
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
    oscillator = ids.build(schema, "phasemod_oscillator_atom", **mono)
    oscillator["in_ports"] = [port(schema, ids, "audio_port", True, **mono) for _ in range(2)]
    oscillator["out_ports"] = [port(schema, ids, "audio_port", False, **mono)]
    oscillator["settings"] = settings(schema, ids, [(voice, 1, 0.0), (None, 0, 0.0)])
    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, channel_count="stereo")
    out["settings"] = settings(schema, ids, [(oscillator, 0, 0.0)])
    contents = ids.build(schema, "device_contents", allocated_voices=1, sleep_level_threshold=-1000.0)
    contents["child_components"] = [voice, oscillator]
    contents["proxy_in_ports"] = [audio_in, notes_in]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_in_port"] = ref(audio_in)
    contents["note_proxy_in_port"] = ref(notes_in)
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(audio_in), ref(notes_in), ref(voice), ref(oscillator), ref(out)]
    device = ids.build(schema, "native_device", has_audio_output=True, has_note_input=True, effective_active=True)
    if isinstance(device.get("enabled"), dict):
        device["enabled"]["value"] = True
    device["device_contents"] = contents
    return device, oscillator


def amplitude_at(samples, frequency):
    """The amplitude of the sine of `frequency` Hz in `samples` (a single-bin DFT)."""
    re = sum(s * math.cos(2.0 * math.pi * frequency * n / RATE) for n, s in enumerate(samples))
    im = sum(s * math.sin(2.0 * math.pi * frequency * n / RATE) for n, s in enumerate(samples))
    return 2.0 * math.hypot(re, im) / len(samples)


def float_wav_samples(path):
    """The samples of a 32-bit float WAV file, every channel interleaved."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"data")
    size = struct.unpack_from("<I", data, at + 4)[0]
    body = data[at + 8:at + 8 + size]
    return struct.unpack("<%df" % (len(body) // 4), body)


def channels_of(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"fmt ")
    return struct.unpack_from("<H", data, at + 10)[0]


class NotesTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="notes-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def render_queue_and_close(self, p, seven):
        """Renders the project's queue, which must succeed, and closes the engine."""
        since = len(seven.changes)
        seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [], sync=False)
        finished = seven.wait(lambda: [c for c in seven.changes[since:] if c["kind"] == "call"
                                       and c["operation"] == "finished_rendering"] or None, "the render")
        self.assertEqual(finished[0]["arguments"][0]["value"], True, finished)
        still_running(self, p, seven)
        self.close(p)

    def render_note_device(self, gate_open):
        """The oscillator's output over one beat from beat 1: (samples of channel 0, tempo)."""
        return self.render(lambda schema, ids: note_device(schema, ids, gate_open), 0,
                           "open.wav" if gate_open else "closed.wav")

    def render(self, build, output_index, name, beats=1, in_document=False):
        """Output `output_index` of the atom that `build` (schema, ids) returns beside its device, over `beats`
        beats from beat 1: (samples of channel 0, tempo). With `in_document`, `build` (schema, ids, document)
        places its devices itself and returns the atom."""
        path = os.path.join(self.dir, name)
        with ProjectEngine() as p:
            schema = p.server.schema
            # The atoms are classes of the common-atoms module, which builds on the core module: the stand-in
            # encodes the document against both.
            p.server.projects[7].module = "vantel_common_atoms"
            held = {}

            def prepare(project):
                ids = Ids(project.document)
                if in_document:
                    source = build(schema, ids, project.document)
                else:
                    master = project.document["track_group"]["master_track"]
                    device, source = build(schema, ids)
                    master["device_chain"]["devices"] = [device]
                    master["device_chain"]["playback_devices"] = [ref(device)]
                sub = ids.build(schema, "audio_rendering_sub_task", output_index=output_index,
                                source_object=ref(source),
                                output_file=path, streamed_data_receiver_id=0, output_latency=0,
                                error_simulation_mode=0)
                project.document["queued_rendering_tasks"] = [
                    ids.build(schema, "rendering_task", start_beat_time=1.0, end_beat_time=1.0 + beats, real_time=False,
                              dither=False, bit_depth="float32", sub_tasks=[sub])]
                transport = project.document.get("transport")
                tempo = transport.get("tempo") if isinstance(transport, dict) else None
                held["tempo"] = tempo.get("value") if isinstance(tempo, dict) else None

            seven = self.open(p, prepare)
            self.render_queue_and_close(p, seven)
        samples = float_wav_samples(path)
        channels = channels_of(path)
        return samples[0::channels], held["tempo"]

    def render_routed_notes(self, source, muted, name):
        """A player track whose device holds a note of KEY, its strip muted or not, and a listening track whose
        note input takes the player's output `source` ("post_fx_note_source" or "post_fx_note_source_with_delay")
        into an instrument: the instrument's oscillator over one beat from beat 1 (samples of channel 0)."""
        def build(schema, ids, document):
            group = document["track_group"]
            player = ids.build(schema, "track", displayed_title="player", active=True, is_arrangement_active=True)
            device = note_player(schema, ids)
            player["device_chain"]["devices"] = [device]
            player["device_chain"]["playback_devices"] = [ref(device)]
            player["mixer"]["mute"]["value"] = muted
            listener = ids.build(schema, "track", displayed_title="listener", active=True,
                                 is_arrangement_active=True)
            instrument, oscillator = note_instrument(schema, ids)
            listener["device_chain"]["devices"] = [instrument]
            listener["device_chain"]["playback_devices"] = [ref(instrument)]
            listener["note_destination"]["sources"] = [ref(player[source])]
            listener["prerequisite_tracks"] = [ref(player)]
            group["owned_main_tracks"] = [player, listener]
            group["active"] = True
            return oscillator
        sound, _ = self.render(build, 0, name, in_document=True)
        return sound

    def test_a_tracks_output_notes_play_another_tracks_instrument_and_its_mute_stops_the_delayed_ones(self):
        # The post-effects notes leave the track as they are; their delay-compensated twin passes the strip's mute.
        for source, muted, sounds in (("post_fx_note_source_with_delay", False, True),
                                      ("post_fx_note_source_with_delay", True, False),
                                      ("post_fx_note_source", True, True)):
            with self.subTest(source=source, muted=muted):
                sound = self.render_routed_notes(source, muted, "%s-%s.wav" % (source, muted))
                self.assertGreater(len(sound), 0)
                peak = max(abs(s) for s in sound)
                if not sounds:
                    self.assertLess(peak, 1e-6)
                    continue
                self.assertGreater(peak, 0.5, "the instrument should sound the player's key")
                crossings = sum(1 for a, b in zip(sound, sound[1:]) if a < 0.0 <= b)
                cycles = len(sound) / RATE * KEY
                self.assertLessEqual(abs(crossings - cycles), 1.5, (crossings, cycles))

    def test_an_open_gate_sounds_the_generated_key_and_a_closed_one_is_silent(self):
        sound, tempo = self.render_note_device(True)
        self.assertGreater(len(sound), 0)
        if isinstance(tempo, (int, float)) and tempo > 0:
            self.assertEqual(len(sound), round(60.0 / tempo * RATE))
        peak = max(abs(s) for s in sound)
        self.assertGreater(peak, 0.5, "the oscillator should sound at full level")
        # KEY Hz: one upward zero crossing per cycle (a cycle either way at the edges).
        crossings = sum(1 for a, b in zip(sound, sound[1:]) if a < 0.0 <= b)
        cycles = len(sound) / RATE * KEY
        self.assertLessEqual(abs(crossings - cycles), 1.5, (crossings, cycles))
        self.assertTrue(all(math.isfinite(s) for s in sound))

        silence, _ = self.render_note_device(False)
        self.assertEqual(len(silence), len(sound))
        self.assertLess(max(abs(s) for s in silence), 1e-6)


    def test_the_arpeggiator_atom_steps_the_voice_through_the_octaves_on_the_beat_grid(self):
        pitch, tempo = self.render(lambda schema, ids: arpeggiated_voice(schema, ids, 2), 1, "arpeggio.wav")
        tempo = tempo if isinstance(tempo, (int, float)) and tempo > 0 else 120.0
        step = 0.25 * 60.0 / tempo * RATE
        self.assertEqual(len(pitch), round(4 * step))
        # The render starts the transport at beat 1, a step line: "up" over KEY and its octave, a step each.
        for index in range(4):
            first = math.ceil(index * step) + 2
            last = math.floor((index + 1) * step) - 2
            expected = KEY + 12 * (index % 2)
            window = pitch[first:last]
            self.assertTrue(all(abs(v - expected) < 1e-3 for v in window),
                            (index, expected, min(window), max(window)))

    def test_a_polyphonic_voice_short_of_voices_steals_the_voice_of_the_oldest_note(self):
        # A new held note a beat: KEY, +12, +24, +36. Once the soft limit's two voices play, each note-on releases
        # the voice started first (the combiner fades it out) and takes the first free voice or, with every voice
        # busy, the voice after the last chosen one: the two newest notes sound, the oldest held one is gone.
        # The contents run before the render starts, so the first beat may still carry an earlier note.
        for voices, soft_limit in ((2, 2), (3, 2)):
            with self.subTest(voices=voices, soft_limit=soft_limit):
                sound, tempo = self.render(lambda schema, ids: stealing_device(schema, ids, voices, soft_limit), 0,
                                           "stealing-%d.wav" % voices, beats=4)
                tempo = tempo if isinstance(tempo, (int, float)) and tempo > 0 else 120.0
                step = 60.0 / tempo * RATE
                self.assertEqual(len(sound), round(4 * step))
                keys = [KEY + 12 * octave for octave in range(4)]
                for index in range(4):
                    # Whole cycles of the 12 Hz spacing keep the other keys' bins apart.
                    first = math.ceil(index * step) + 240
                    window = sound[first:first + RATE // 3]
                    levels = {key: amplitude_at(window, key) for key in keys}
                    self.assertGreater(levels[keys[index]], 0.8, (index, levels))
                    if index == 0:
                        continue
                    for key in keys:
                        if key in keys[index - 1:index + 1]:
                            self.assertGreater(levels[key], 0.8, (index, key, levels))
                        else:
                            self.assertLess(levels[key], 0.1, (index, key, levels))

    def render_first_block_note(self, frame, inserted, name):
        """A note track whose clip starts at the render's start (beat 1) and holds KEY from `frame` frames into it,
        into a built-in instrument that is in the opened project or, with `inserted`, inserted by the peer right
        before the render is asked for. Over one beat: the instrument voice's pitch and its oscillator's sound."""
        paths = [os.path.join(self.dir, "%s-%s.wav" % (name, output)) for output in ("pitch", "sound")]
        with ProjectEngine() as p:
            schema = p.server.schema
            p.server.projects[7].module = "vantel_common_atoms"
            held = {}

            def prepare(project):
                ids = Ids(project.document)
                beat = frame / (60.0 / 120.0 * RATE)
                track = ids.build(schema, "track", displayed_title="notes", active=True, is_arrangement_active=True)
                track["timeline"]["clip_timeline"]["events"] = [demo.note_clip(schema, ids, ((beat, 2.0, KEY),), 1.0)]
                group = project.document["track_group"]
                group["owned_main_tracks"] = [track]
                group["active"] = True
                device, oscillator = note_instrument(schema, ids)
                voice = device["device_contents"]["child_components"][0]
                # A task sent as data names the objects outside it (the inserted device's) by their ids.
                subs = [ids.build(schema, "audio_rendering_sub_task", output_index=index,
                                  source_object={"$external": str(source[ID])} if inserted else ref(source),
                                  output_file=path, streamed_data_receiver_id=0, output_latency=0,
                                  error_simulation_mode=0)
                        for index, source, path in ((1, voice, paths[0]), (0, oscillator, paths[1]))]
                task = ids.build(schema, "rendering_task", start_beat_time=1.0, end_beat_time=2.0, real_time=False,
                                 dither=False, bit_depth="float32", sub_tasks=subs)
                held.update(chain=track["device_chain"], device=device, task=task)
                if not inserted:
                    track["device_chain"]["devices"] = [device]
                    track["device_chain"]["playback_devices"] = [ref(device)]
                    project.document["queued_rendering_tasks"] = [task]

            seven = self.open(p, prepare)
            if inserted:
                chain = held["chain"][ID]
                seven.session.send_insert_item(chain, "devices", 0, held["device"])
                seven.session.send_insert_item(chain, "playback_devices", 0, held["device"][ID])
                seven.session.send_insert_item(seven.document[ID], "queued_rendering_tasks", 0, held["task"])
            self.render_queue_and_close(p, seven)
        return [float_wav_samples(path)[0::channels_of(path)] for path in paths]

    def test_a_note_in_the_first_block_of_a_new_instrument_sounds_from_its_frame(self):
        # The render starts at the clip's start: its first block holds the note, at its first frame or inside it.
        # The instrument came with the project or, inserted, reached the graph right before the render's pre-roll;
        # either way the note's block is the first the instrument plays with the transport running.
        for frame, inserted in ((0, False), (100, False), (0, True), (100, True)):
            with self.subTest(frame=frame, inserted=inserted):
                self.assertLess(frame, TEST_DEVICE_BLOCK_SIZE)
                pitch, sound = self.render_first_block_note(frame, inserted, "note-%d-%s" % (frame, inserted))
                self.assertEqual(len(pitch), RATE // 2)
                self.assertEqual(len(sound), len(pitch))
                wrong = next((f for f in range(frame, len(pitch)) if abs(pitch[f] - KEY) > 1e-3), None)
                self.assertIsNone(wrong, "the voice's pitch is not the note's key at frame %s: %s"
                                  % (wrong, pitch[wrong:wrong + 4] if wrong is not None else None))
                self.assertTrue(all(abs(p - KEY) > 1e-3 for p in pitch[:frame]), pitch[:frame])
                self.assertLess(max((abs(s) for s in sound[:frame]), default=0.0), 1e-6, "sounding early")
                # KEY Hz from the note's frame: full level within its first cycle, a cycle per cycle after.
                self.assertGreater(max(abs(s) for s in sound[frame:frame + RATE // KEY]), 0.5)
                crossings = sum(1 for a, b in zip(sound[frame:], sound[frame + 1:]) if a < 0.0 <= b)
                cycles = (len(sound) - frame) / RATE * KEY
                self.assertLessEqual(abs(crossings - cycles), 1.5, (crossings, cycles))


if __name__ == "__main__":
    unittest.main()
