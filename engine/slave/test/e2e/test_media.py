"""Media files end to end: the real engine opens a project whose tracks play audio clips of WAV files made by sox
(mono and stereo, 16-bit, 24-bit and float, one RF64), each longer than one 65,536-frame block, and renders every
track; the renders hold the files' samples exactly. A file deleted while its project plays it plays on from what the
engine holds; a file deleted before the engine reads it is reported, and the engine keeps running."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer.project import find_object  # noqa: E402

from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_engine_program import configuration  # noqa: E402
from test_project_opens import ProjectEngine, wait_for_match  # noqa: E402

RATE = 48000
TEMPO = 120.0
SECONDS_PER_BEAT = 60.0 / TEMPO
# Past the first 65,536-frame block of the media queue.
FRAMES = 70000
# Beats rendered: the whole file and a little silence after it.
BEATS = 3.0
RENDERED = round(BEATS * SECONDS_PER_BEAT * RATE)

# name, channels, encoding, RF64
FILES = (("mono16", 1, "int16", False), ("stereo24", 2, "int24", False), ("stereofloat", 2, "float", False),
         ("mono24", 1, "int24", True))


def sample(frame, channel, encoding):
    """The sample that frame `frame` of `channel` holds in a test file of `encoding` (exact in float)."""
    h = (frame * 2654435761 + channel * 40503) & 0xFFFFFFFF
    if encoding == "int24":
        code = (h >> 4) & 0xFFFFFF
        code = code - (1 << 24) if code & 0x800000 else code
        return code / 8388608.0
    code = (h >> 8) & 0xFFFF
    code = code - (1 << 16) if code & 0x8000 else code
    value = code / 32768.0
    if encoding == "float":
        # A float file holds other values than the int files: a quarter of the 16-bit value plus a small offset.
        return struct.unpack("<f", struct.pack("<f", value * 0.25 + 1.0 / 1024))[0]
    return value


def make_file(directory, name, channels, encoding, rf64, rate=RATE):
    """Writes the test file at `rate` Hz through sox (and sndfile-convert for RF64); its path."""
    raw = bytearray()
    for f in range(FRAMES):
        for ch in range(channels):
            s = sample(f, ch, encoding)
            if encoding == "int16":
                raw += struct.pack("<h", round(s * 32768.0))
            elif encoding == "int24":
                raw += struct.pack("<i", round(s * 8388608.0))[:3]
            else:
                raw += struct.pack("<f", s)
    raw_path = os.path.join(directory, name + ".raw")
    with open(raw_path, "wb") as out:
        out.write(raw)
    options = {"int16": ["-e", "signed-integer", "-b", "16"], "int24": ["-e", "signed-integer", "-b", "24"],
               "float": ["-e", "floating-point", "-b", "32"]}[encoding]
    wav = os.path.join(directory, name + ".wav")
    subprocess.run(["sox", "-D", "-t", "raw", "-r", str(rate), *options, "-c", str(channels), "-L", raw_path,
                    *options, wav], check=True, capture_output=True)
    if not rf64:
        return wav
    converted = os.path.join(directory, name + ".rf64")
    subprocess.run(["sndfile-convert", wav, converted], check=True, capture_output=True)
    with open(converted, "rb") as f:
        assert f.read(4) == b"RF64", converted
    return converted


# Warp modes of a clip's start.
RAW = 0
REPITCH = 2


def start_audio_record(lookup_id, mode=RAW, seconds_per_beat=SECONDS_PER_BEAT, beat=0.0):
    """One 38-byte playback record: at `beat`, audio player 0 starts the sample `lookup_id` in warp mode `mode`
    from its first second, `seconds_per_beat` seconds of file per beat (raw plays the file at its own rate)."""
    record = struct.pack("<qBBBBHff", round(beat * 2.0**32), 3, 0, 0, 0, mode, 0.0, seconds_per_beat)
    record += struct.pack("<II", lookup_id, 0) + bytes(8)
    assert len(record) == 38
    return record


def audio_track(schema, ids, title, lookup_id, start=None):
    """A track at unity gain whose arrangement plays one audio clip of the sample `lookup_id` from beat 0, started
    by the playback record `start` (start_audio_record(lookup_id) by default)."""
    track = ids.build(schema, "track", displayed_title=title, active=True, is_arrangement_active=True)
    for name, value, low, high in (("volume", 1.0, 0.0, 1.0), ("pan", 0.0, -1.0, 1.0)):
        atom = track["mixer"][name]
        atom["value"] = value
        if isinstance(atom.get("value_type"), dict):
            atom["value_type"].update(min=low, max=high, parameter_smoothing=False)
    track["mixer"]["mute"]["value"] = False
    clip = ids.build(schema, "audio_note_clip_event", time=0.0, duration=BEATS, name=title)
    content = clip["content_timeline"]
    content["engine_playback_events"] = start if start is not None else start_audio_record(lookup_id)
    markers = content["cue_marker_timeline"]
    markers["is_loop_enabled"] = False
    markers["start_marker"]["time"] = 0.0
    markers["stop_marker"]["time"] = BEATS
    track["timeline"]["clip_timeline"]["events"] = [clip]
    return track


def media_project(schema, document, paths, starts=()):
    """Puts one audio track per file of `paths` in `document`, with the file's reference (lookup ids from 1) and
    a prime location for its first two blocks; the tracks in order. `starts` holds the start_audio_record arguments
    after the lookup id of the first tracks' clips; the others play raw at the file's rate from beat 0."""
    ids = Ids(document)
    find_object(document["transport"], "tempo_value_atom")["value"] = TEMPO
    manager = document["media_manager"]
    manager["engine_audio_file_references"] = [
        ids.build(schema, "engine_audio_file_reference", engine_lookup_id=i + 1, local_playback_path=path)
        for i, path in enumerate(paths)]
    manager["prime_locations"] = [
        ids.build(schema, "sample_reference_prime_location", local_playback_path=path, interleaved_block_ranges=[0, 1])
        for path in paths]
    starts = [start_audio_record(i + 1, *start) for i, start in enumerate(starts)]
    tracks = [audio_track(schema, ids, "Audio %d" % (i + 1), i + 1, starts[i] if i < len(starts) else None)
              for i in range(len(paths))]
    group = document["track_group"]
    group["owned_main_tracks"] = tracks
    group["active"] = True
    return tracks


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# A track's strip at unity volume and centred pan: the pan law's weight at the centre (1.1805121 - 0.180356, in
# float), or exactly 1 where the strip takes its shortcut for a pan that is a constant zero.
CENTRE_WEIGHTS = (f32(f32(1.1805121) - f32(0.180356)), 1.0)


def float_wav(path):
    """(channels, interleaved samples) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"fmt ")
    channels = struct.unpack_from("<H", data, at + 10)[0]
    at = data.index(b"data")
    size = struct.unpack_from("<I", data, at + 4)[0]
    body = data[at + 8:at + 8 + size]
    return channels, struct.unpack("<%df" % (len(body) // 4), body)


@unittest.skipUnless(shutil.which("sox") and shutil.which("sndfile-convert"), "sox and sndfile-convert are needed")
class MediaTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="media-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def queue_render(self, schema, document, tracks, name, real_time=False):
        """Queues a render (a real-time bounce with `real_time`) of output 0 of every track of `tracks` over BEATS
        beats, each into its own float file; the files' paths."""
        ids = Ids(document)
        paths = [os.path.join(self.dir, "%s-%d.wav" % (name, i)) for i in range(len(tracks))]
        subs = [ids.build(schema, "audio_rendering_sub_task", output_index=0, source_object={"$ref": track[ID]},
                          output_file=path, streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
                for track, path in zip(tracks, paths)]
        document["queued_rendering_tasks"] = [
            ids.build(schema, "rendering_task", start_beat_time=0.0, end_beat_time=BEATS, real_time=real_time,
                      dither=False, bit_depth="float32", sub_tasks=subs)]
        return paths

    def render(self, seven):
        """Has the engine render its queue; waits until the task finished successfully."""
        since = len(seven.changes)
        seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [], sync=False)
        finished = seven.wait(lambda: [c for c in seven.changes[since:] if c["kind"] == "call"
                                       and c["operation"] == "finished_rendering"] or None, "the render")
        self.assertEqual(finished[0]["arguments"][0]["value"], True, finished)

    def assert_plays_file(self, path, channels, encoding, label):
        rendered_channels, samples = float_wav(path)
        self.assertEqual(rendered_channels, 2, label)
        self.assertEqual(len(samples), 2 * RENDERED, label)
        # The strip's one weight, read off the first frame that is not zero.
        first = next(f for f in range(FRAMES) if sample(f, 0, encoding) != 0.0)
        weight = next((w for w in CENTRE_WEIGHTS if samples[2 * first] == f32(sample(first, 0, encoding) * w)), None)
        self.assertIsNotNone(weight, (label, samples[2 * first], sample(first, 0, encoding)))
        mismatches = []
        for f in range(RENDERED):
            for side in (0, 1):
                expected = f32(sample(f, min(side, channels - 1), encoding) * weight) if f < FRAMES else 0.0
                got = samples[2 * f + side]
                if got != expected and len(mismatches) < 5:
                    mismatches.append((f, side, got, expected))
        self.assertEqual(mismatches, [], label)

    def test_clips_of_sox_files_render_their_samples_exactly(self):
        files = [(make_file(self.dir, name, channels, encoding, rf64), channels, encoding)
                 for name, channels, encoding, rf64 in FILES]
        # On the real-time test device the "Media Queue" thread loads the blocks; on the other one the jobs run
        # where they are posted.
        for device in ("testing", "real-time"):
            with self.subTest(device), ProjectEngine(document=configuration(-1, device)) as p:
                held = {}

                def prepare(project):
                    tracks = media_project(p.server.schema, project.document, [f[0] for f in files])
                    held["paths"] = self.queue_render(p.server.schema, project.document, tracks, device)

                seven = self.open(p, prepare)
                if device == "real-time":
                    self.assertIn("Media Queue", p.engine.threads())
                self.render(seven)
                still_running(self, p, seven)
                self.close(p)
                for path, (source, channels, encoding) in zip(held["paths"], files):
                    self.assert_plays_file(path, channels, encoding, "%s on %s" % (os.path.basename(source), device))

    def test_clips_bounce_on_the_real_time_test_device_as_they_render_offline(self):
        # Raw clips of a 44.1 kHz file and repitch clips resample the file: on the real-time device their stretch
        # jobs would reach the ring blocks after the clip's start, where the offline render runs them at once. A raw
        # clip of a 48 kHz file plays on the audio thread either way. Some clips start at the range's first frame,
        # the others a beat in, inside a block, from a record inside the clip: both must sound from their frame.
        files = [make_file(self.dir, "slower", 2, "int16", False, rate=44100),
                 make_file(self.dir, "slower-up", 1, "int24", False, rate=44100),
                 make_file(self.dir, "repitched", 2, "int24", False),
                 make_file(self.dir, "repitched-up", 2, "float", False, rate=44100),
                 make_file(self.dir, "plain", 2, "int16", False)]
        starts = [(RAW, SECONDS_PER_BEAT, 0.0), (RAW, SECONDS_PER_BEAT, 1.0), (REPITCH, 0.45, 1.0),
                  (REPITCH, 0.6, 0.0), (RAW, SECONDS_PER_BEAT, 1.0)]
        rendered = {}
        for real_time in (False, True):
            with ProjectEngine(document=configuration(-1, "real-time")) as p:
                held = {}

                def prepare(project):
                    tracks = media_project(p.server.schema, project.document, files, starts)
                    # The second raw clip plays an octave up (oversampled): an expression record (kind 5) of
                    # expression 0, the transpose, for its player 0.
                    transpose = struct.pack("<qBBBBHff", 1 << 32, 5, 0, 0, 0, 0, 12.0, 0.0)
                    clip = tracks[1]["timeline"]["clip_timeline"]["events"][0]["content_timeline"]
                    clip["engine_playback_events"] += transpose + bytes(16)
                    held["paths"] = self.queue_render(p.server.schema, project.document, tracks,
                                                      "bounce" if real_time else "offline", real_time)

                seven = self.open(p, prepare)
                self.render(seven)
                still_running(self, p, seven)
                self.close(p)
                rendered[real_time] = [float_wav(path)[1] for path in held["paths"]]
        for path, (_, _, beat), offline, bounce in zip(files, starts, rendered[False], rendered[True]):
            label = os.path.basename(path)
            start = round(beat * SECONDS_PER_BEAT * RATE)
            self.assertEqual(len(bounce), 2 * RENDERED, label)
            self.assertEqual(max((abs(s) for s in offline[:2 * start]), default=0.0), 0.0, label + " sounds early")
            self.assertGreater(max(abs(s) for s in offline[2 * start:2 * start + 64]), 0.05, label + " starts late")
            first = next((i // 2 for i, (a, b) in enumerate(zip(offline, bounce)) if a != b), None)
            self.assertIsNone(first, "%s: the bounce differs from the offline render from frame %s" % (label, first))
        # The raw clip of the 48 kHz file plays the file as it is: its first frame sounds on the launch frame, a beat
        # in and inside a block, in the real-time bounce (its left channel starts at 0, the right one does not).
        bounce, start = rendered[True][4], round(starts[4][2] * SECONDS_PER_BEAT * RATE)
        self.assertIn(bounce[2 * start + 1], [f32(sample(0, 1, "int16") * w) for w in CENTRE_WEIGHTS],
                      bounce[2 * start - 2:2 * start + 4])

    def test_files_deleted_under_a_running_project_play_on_or_are_reported_not_a_crash(self):
        kept = make_file(self.dir, "kept", 2, "int16", False)
        deleted = make_file(self.dir, "deleted", 1, "int24", False)
        later = make_file(self.dir, "later", 1, "int16", False)
        with ProjectEngine() as p:
            held = {}

            def prepare(project):
                tracks = media_project(p.server.schema, project.document, [kept, deleted])
                held["paths"] = self.queue_render(p.server.schema, project.document, tracks, "render")

            seven = self.open(p, prepare)
            rendered = held["paths"]
            os.remove(deleted)
            os.remove(later)
            # The project holds the blocks of the file it plays: it plays on, and nothing fails.
            self.render(seven)
            self.assert_plays_file(rendered[0], 2, "int16", "kept")
            self.assert_plays_file(rendered[1], 1, "int24", "deleted while playing")

            # A reference the application adds for a file deleted before the engine read it is reported.
            mark = len(p.engine.out)
            manager = seven.document["media_manager"]
            reference = Ids(seven.document).build(p.server.schema, "engine_audio_file_reference", engine_lookup_id=9,
                                                  local_playback_path=later)
            seven.session.send_insert_item(manager[ID], "engine_audio_file_references", 2, reference)
            wait_for_match(p.engine, r"Could not load sample file .*later\.wav", mark)
            still_running(self, p, seven)
            self.close(p)


if __name__ == "__main__":
    unittest.main()
