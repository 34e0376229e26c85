"""Offline rendering end to end: the real engine renders a queued task of the served project into WAV files in each
bit depth and into the stand-in's "streamed-data" service, answers each task, and the files pass the usual tools."""

import array
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))

from apppeer import demo  # noqa: E402
from apppeer.project import find_object  # noqa: E402

from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402

RATE = 48000


def tool(name):
    return shutil.which(name) is not None


def sox_samples(path):
    out = subprocess.run(["sox", "--i", path], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"= (\d+) samples", out).group(1)), out


def float_frames(path):
    """The samples of a float WAV file, interleaved (the "data" chunk read as little-endian floats)."""
    with open(path, "rb") as f:
        wav = f.read()
    at = 12
    while at + 8 <= len(wav):
        size = struct.unpack_from("<I", wav, at + 4)[0]
        if wav[at:at + 4] == b"data":
            return array.array("f", wav[at + 8:at + 8 + size]).tolist()
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


def tempo_of(document):
    """The project's tempo in beats per minute, None when the served document does not say."""
    transport = document.get("transport")
    tempo = transport.get("tempo") if isinstance(transport, dict) else None
    value = tempo.get("value") if isinstance(tempo, dict) else None
    return float(value) if isinstance(value, (int, float)) and value > 0 else None


class RenderingTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="render-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def render(self, p, seven, since, tasks=1):
        """Has the engine render its queue; the "finished_rendering" calls once `tasks` came."""
        seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [], sync=False)

        def finished():
            calls = [c for c in seven.changes[since:] if c["kind"] == "call" and c["operation"] == "finished_rendering"]
            return calls if len(calls) >= tasks else None
        return seven.wait(finished, "the tasks finished")

    def queue_metronome_renders(self, project, schema, start, end):
        """Queues an offline render and a real-time bounce of the metronome over `start` .. `end` beats, into
        "offline.wav" and "bounce.wav"."""
        ids = Ids(project.document)
        source = {"$ref": project.document["metronome"][ID]}
        tasks = []
        for name, real_time in (("offline", False), ("bounce", True)):
            sub = ids.build(schema, "audio_rendering_sub_task", output_index=0, source_object=source,
                            output_file=os.path.join(self.dir, name + ".wav"), streamed_data_receiver_id=0,
                            output_latency=0, error_simulation_mode=0)
            tasks.append(ids.build(schema, "rendering_task", start_beat_time=start, end_beat_time=end,
                                   real_time=real_time, dither=False, bit_depth="float32", sub_tasks=[sub]))
        project.document["queued_rendering_tasks"] = tasks

    def test_each_bit_depth_renders_a_valid_file_and_the_stream_holds_the_same_samples(self):
        beats = 2.0
        with ProjectEngine() as p:
            held = {}

            def prepare(project):
                ids = Ids(project.document)
                source = {"$ref": project.document["transport"][ID]}
                tasks = []
                for depth in ("int16", "int24", "float32"):
                    subs = [ids.build(p.server.schema, "audio_rendering_sub_task", output_index=0, source_object=source,
                                      output_file=os.path.join(self.dir, depth + ".wav"),
                                      streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)]
                    if depth == "int16":
                        subs.append(ids.build(p.server.schema, "audio_rendering_sub_task", output_index=0, source_object=source,
                                              output_file="", streamed_data_receiver_id=5, output_latency=0,
                                              error_simulation_mode=0))
                    tasks.append(ids.build(p.server.schema, "rendering_task", start_beat_time=0.0,
                                           end_beat_time=beats, real_time=False, dither=False, bit_depth=depth,
                                           sub_tasks=subs))
                held["tasks"] = tasks
                held["tempo"] = tempo_of(project.document)
                project.document["queued_rendering_tasks"] = tasks

            seven = self.open(p, prepare)
            since = len(seven.changes)
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [],
                                              sync=False)
            seven.wait(lambda: True if sum(1 for c in seven.changes[since:] if c["kind"] == "call"
                                           and c["operation"] == "finished_rendering") == 3 else None,
                       "every task finished")
            finished = [c for c in seven.changes[since:] if c["kind"] == "call"
                        and c["operation"] == "finished_rendering"]
            for call in finished:
                self.assertEqual(call["arguments"][0]["value"], True, call)
            markers = [c for c in seven.changes[since:] if c["kind"] == "call" and c["operation"] == "add_warp_marker"]
            self.assertEqual(len(markers), 3, markers)

            streamed = p.server.wait_for_streamed_end(5)
            still_running(self, p, seven)
            self.close(p)

        frames = len(streamed) // 4
        self.assertGreater(frames, 0)
        if held["tempo"] is not None:
            self.assertEqual(frames, round(beats * 60.0 / held["tempo"] * RATE))
        for depth, bits in (("int16", 16), ("int24", 24), ("float32", 32)):
            path = os.path.join(self.dir, depth + ".wav")
            self.assertTrue(os.path.exists(path), path)
            if tool("sox"):
                samples, info = sox_samples(path)
                self.assertEqual(samples, frames, info)
                self.assertIn(f"{bits}-bit", info)
                self.assertIn("Channels       : 2", info)
            if tool("sndfile-info"):
                info = subprocess.run(["sndfile-info", path], capture_output=True, text=True).stdout
                self.assertIn(f"Frames      : {frames}", info)
                self.assertNotIn("Error", info)
            if tool("ffprobe"):
                info = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                       "stream=codec_name,channels,duration_ts", "-of", "default=nw=1", path],
                                      capture_output=True, text=True)
                codec = {"int16": "pcm_s16le", "int24": "pcm_s24le", "float32": "pcm_f32le"}[depth]
                self.assertEqual(info.stdout, f"codec_name={codec}\nchannels=2\nduration_ts={frames}\n",
                                 info.stderr)
        with open(os.path.join(self.dir, "int16.wav"), "rb") as f:
            wav = f.read()
        data = wav.index(b"data") + 8
        self.assertEqual(wav[data:data + len(streamed)], streamed)

    def test_an_error_simulation_mode_fails_its_output_and_the_task(self):
        with ProjectEngine() as p:
            def prepare(project):
                ids = Ids(project.document)
                source = {"$ref": project.document["transport"][ID]}
                sub = ids.build(p.server.schema, "audio_rendering_sub_task", output_index=0, source_object=source,
                                output_file=os.path.join(self.dir, "fails.wav"), streamed_data_receiver_id=0,
                                output_latency=0, error_simulation_mode=1)
                project.document["queued_rendering_tasks"] = [
                    ids.build(p.server.schema, "rendering_task", start_beat_time=0.0, end_beat_time=1.0,
                              real_time=False, dither=True, bit_depth="int24", sub_tasks=[sub])]

            seven = self.open(p, prepare)
            since = len(seven.changes)
            finished = self.render(p, seven, since)
            self.assertEqual(finished[0]["arguments"][0]["value"], False, finished)
            errors = [c for c in seven.changes[since:] if c["kind"] == "call"
                      and c["operation"] == "error_writing_audio_file"]
            self.assertEqual(len(errors), 1, errors)
            self.assertEqual(errors[0]["arguments"][0]["value"], "Simulated error when bouncing and openning file")
            self.assertFalse(os.path.exists(os.path.join(self.dir, "fails.wav")))
            still_running(self, p, seven)
            self.close(p)

    def test_a_range_the_transport_starts_at_the_end_of_fails_offline_and_in_real_time(self):
        # A range shorter than the position's resolution: the transport is at its end from the first frame on.
        with ProjectEngine() as p:
            seven = self.open(p, lambda project: self.queue_metronome_renders(project, p.server.schema, 2.0,
                                                                              2.0 + 1e-12))
            finished = self.render(p, seven, len(seven.changes), tasks=2)
            for call in finished:
                self.assertEqual([a["value"] for a in call["arguments"]],
                                 [False, "The transport did not play the range"], call)
            still_running(self, p, seven)
            self.close(p)

    def test_a_real_time_bounce_plays_the_range_into_the_file(self):
        with ProjectEngine() as p:
            held = {}

            def prepare(project):
                ids = Ids(project.document)
                source = {"$ref": project.document["transport"][ID]}
                tasks = []
                # The offline render first: the device must play the project again after it, or the bounce would wait.
                for name, real_time in (("offline", False), ("bounce", True)):
                    sub = ids.build(p.server.schema, "audio_rendering_sub_task", output_index=0,
                                    source_object=source, output_file=os.path.join(self.dir, name + ".wav"),
                                    streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
                    tasks.append(ids.build(p.server.schema, "rendering_task", start_beat_time=0.0,
                                           end_beat_time=1.0, real_time=real_time, dither=False, bit_depth="int24",
                                           sub_tasks=[sub]))
                project.document["queued_rendering_tasks"] = tasks
                held["tempo"] = tempo_of(project.document)

            seven = self.open(p, prepare)
            since = len(seven.changes)
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [],
                                              sync=False)
            finished = seven.wait(lambda: [c for c in seven.changes[since:] if c["kind"] == "call"
                                           and c["operation"] == "finished_rendering"] or None
                                  if sum(1 for c in seven.changes[since:] if c["kind"] == "call"
                                         and c["operation"] == "finished_rendering") == 2 else None,
                                  "both tasks finished")
            for call in finished:
                self.assertEqual(call["arguments"][0]["value"], True, call)
            still_running(self, p, seven)
            self.close(p)
        path = os.path.join(self.dir, "bounce.wav")
        self.assertTrue(os.path.exists(path))
        if tool("sox"):
            samples, info = sox_samples(path)
            self.assertGreater(samples, 0, info)
            self.assertEqual(samples, sox_samples(os.path.join(self.dir, "offline.wav"))[0], info)
            if held["tempo"] is not None:
                self.assertEqual(samples, round(60.0 / held["tempo"] * RATE), info)
        if tool("sndfile-info"):
            info = subprocess.run(["sndfile-info", path], capture_output=True, text=True).stdout
            self.assertNotIn("Error", info)

    def test_an_offline_render_equals_the_project_played_block_by_block_on_the_test_device(self):
        # The metronome's clicks follow the transport's ticks to the frame, so both renders must hold them at the
        # same frames; the offline render runs its own blocks, the bounce the test device's 256-frame blocks.
        beats = 3.0
        with ProjectEngine() as p:
            def prepare(project):
                metronome = project.document["metronome"]
                metronome["metronome_enabled"] = True
                metronome["play_ticks"] = True
                metronome["level"] = -6.0
                self.queue_metronome_renders(project, p.server.schema, 0.0, beats)

            seven = self.open(p, prepare)
            since = len(seven.changes)
            finished = self.render(p, seven, since, tasks=2)
            for call in finished:
                self.assertEqual(call["arguments"][0]["value"], True, call)
            # Each render ends with one warp marker at the end of the range: three beats, 1.5 s at 120 BPM.
            markers = [[a["value"] for a in c["arguments"]] for c in seven.changes[since:]
                       if c["kind"] == "call" and c["operation"] == "add_warp_marker"]
            self.assertEqual(len(markers), 2, markers)
            self.assertEqual(markers[0], markers[1])
            still_running(self, p, seven)
            self.close(p)
        offline = float_frames(os.path.join(self.dir, "offline.wav"))
        bounce = float_frames(os.path.join(self.dir, "bounce.wav"))
        self.assertGreater(len(offline), 0)
        self.assertEqual(len(offline), len(bounce))
        self.assertGreater(max(abs(x) for x in offline), 0.05, "the render is silent")
        first = next((i for i, (a, b) in enumerate(zip(offline, bounce)) if a != b), None)
        self.assertIsNone(first, f"the renders differ from sample {first} on")

    def test_each_output_of_a_real_time_bounce_starts_at_its_own_latency(self):
        # Two outputs of the same clicks, the second 1,000 frames late: its file is the first one moved earlier by
        # those frames, and both hold the range's length.
        late = 1000
        with ProjectEngine() as p:
            def prepare(project):
                ids = Ids(project.document)
                metronome = project.document["metronome"]
                metronome["metronome_enabled"] = True
                metronome["play_ticks"] = True
                metronome["level"] = -6.0
                source = {"$ref": metronome[ID]}
                subs = [ids.build(p.server.schema, "audio_rendering_sub_task", output_index=0,
                                  source_object=source, output_file=os.path.join(self.dir, f"out{latency}.wav"),
                                  streamed_data_receiver_id=0, output_latency=latency, error_simulation_mode=0)
                        for latency in (0, late)]
                project.document["queued_rendering_tasks"] = [
                    ids.build(p.server.schema, "rendering_task", start_beat_time=0.0, end_beat_time=2.0,
                              real_time=True, dither=False, bit_depth="float32", sub_tasks=subs)]

            seven = self.open(p, prepare)
            since = len(seven.changes)
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [],
                                              sync=False)
            finished = seven.wait(lambda: [c for c in seven.changes[since:] if c["kind"] == "call"
                                           and c["operation"] == "finished_rendering"] or None,
                                  "the bounce finished")
            self.assertEqual(finished[0]["arguments"][0]["value"], True, finished[0])
            still_running(self, p, seven)
            self.close(p)
        first = float_frames(os.path.join(self.dir, "out0.wav"))
        second = float_frames(os.path.join(self.dir, f"out{late}.wav"))
        self.assertEqual(len(first), len(second))
        self.assertGreater(len(first), 4 * late)
        self.assertGreater(max(abs(x) for x in first), 0.05, "the bounce is silent")
        self.assertNotEqual(first, second, "the latency moved nothing")
        shift = 2 * late  # interleaved stereo
        mismatch = next((i for i in range(len(first) - shift) if second[i] != first[i + shift]), None)
        if mismatch is not None:
            self.fail(f"the late output differs from the first one moved by {late} frames at sample {mismatch}: "
                      f"{second[mismatch:mismatch + 4]} against {first[mismatch + shift:mismatch + shift + 4]}")

    def render_clip_project(self, kind, real_time, names, tempo=demo.TEMPO):
        """The demo project without its drone tracks at `tempo`, rendered by an engine of its own over the demo's
        range into "<kind>-<name>.wav" (float), the master track first, then the audio, note and return tracks."""
        with ProjectEngine() as p:
            schema = p.server.schema
            p.server.projects[7].module = demo.DEMO_MODULE

            def prepare(project):
                loop = os.path.join(self.dir, "loop-source.wav")
                demo.write_loop_file(loop)
                document, tracks = demo.demo_document(schema, project.shared_memory_name, loop)
                find_object(document["transport"], "tempo_value_atom")["value"] = tempo
                group = document["track_group"]
                drones = {name for name, _, _ in demo.TRACKS}
                kept = [t for t in tracks if t["displayed_title"] not in drones]
                self.assertEqual(len(kept), len(tracks) - len(drones))
                group["owned_main_tracks"] = [t for t in group["owned_main_tracks"] if t in kept]
                master = group["master_track"]
                master["input_summation_point"]["sources"] = [{"$ref": t["post_fader_source_with_delay"][ID]}
                                                              for t in kept]
                master["prerequisite_tracks"] = [{"$ref": t[ID]} for t in kept]
                task = demo.demo_render_task(schema, document, [master] + kept,
                                             [os.path.join(self.dir, f"{kind}-{n}.wav") for n in names])
                task.update(real_time=real_time, bit_depth="float32")
                document["queued_rendering_tasks"] = [task]
                project.document = document

            seven = self.open(p, prepare)
            finished = self.render(p, seven, len(seven.changes))
            self.assertEqual(finished[0]["arguments"][0]["value"], True, finished)
            still_running(self, p, seven)
            self.close(p)

    def assert_renders_equal(self, names, frames):
        """The "offline-" and "bounce-" files of `names` hold `frames` frames, are not silent and are equal."""
        differ = {}
        for name in names:
            offline = float_frames(os.path.join(self.dir, f"offline-{name}.wav"))
            bounce = float_frames(os.path.join(self.dir, f"bounce-{name}.wav"))
            self.assertEqual(len(offline), 2 * frames, name)
            self.assertEqual(len(offline), len(bounce), name)
            self.assertGreater(max(abs(x) for x in offline), 0.05, name + " is silent")
            first = next((i for i, (a, b) in enumerate(zip(offline, bounce)) if a != b), None)
            if first is not None:
                differ[name] = first // 2
        self.assertEqual(differ, {}, "the first frame where the renders differ")

    def test_a_note_clip_starting_between_frames_sounds_its_first_note_offline_and_in_a_bounce_alike(self):
        # At 137 beats per minute the melody's clip starts at beat 2 between two frames (42,043.8 at 48 kHz). Its
        # first note sounds from the first frame past the start, and nothing of the track before it.
        tempo = 137.0
        names = ("mix", demo.AUDIO_TRACK, demo.NOTE_TRACK, demo.RETURN_TRACK)
        self.render_clip_project("offline", False, names, tempo)
        self.render_clip_project("bounce", True, names, tempo)
        # The range ends on the first frame whose position reaches its end.
        self.assert_renders_equal(names, math.ceil(demo.BEATS * 60.0 / tempo * RATE))
        start = math.ceil(demo.MELODY_START * 60.0 / tempo * RATE)
        self.assertNotEqual(start, demo.MELODY_START * 60.0 / tempo * RATE, "the clip starts between frames")
        quarter = round(0.25 * 60.0 / tempo * RATE)
        for kind in ("offline", "bounce"):
            notes = float_frames(os.path.join(self.dir, f"{kind}-{demo.NOTE_TRACK}.wav"))
            self.assertEqual(max(abs(x) for x in notes[:2 * start]), 0.0, kind + ": sound before the clip")
            self.assertGreater(max(abs(x) for x in notes[2 * start:2 * (start + quarter)]), 0.01,
                               kind + ": the first note is silent")

    def test_an_offline_render_of_clips_an_instrument_automation_and_a_send_equals_a_real_time_bounce(self):
        # The demo project without its drone tracks: their oscillators run free from their devices' start, so their
        # phase at the range's start differs between two renders. What stays is an audio clip under volume
        # automation, a note clip into a built-in instrument and its send to a return track, all through the master
        # track. Each render has an engine of its own: the instrument holds its last note's pitch after the clip,
        # which a second render of the same engine would start with. The offline render runs its own blocks, the
        # bounce the test device's 256-frame blocks. The raw audio clip plays on the audio thread in both, so the
        # bounce holds it from its launch frame as the offline render does.
        names = ("mix", demo.AUDIO_TRACK, demo.NOTE_TRACK, demo.RETURN_TRACK)
        self.render_clip_project("offline", False, names)
        self.render_clip_project("bounce", True, names)
        self.assert_renders_equal(names, demo.expected_frames())

    def test_a_render_of_a_track_or_group_switched_off_after_it_sounded_is_silent(self):
        # A track that stops running keeps its strip's last block: no render may repeat it, offline or bounced. The
        # demo's drones sound from the device's start; the "Bass" track, then the top group, are switched off, each
        # just before a render, and everything that no longer runs renders silence while the rest still sounds.
        # Both are switched on again before the next kind of render.
        with ProjectEngine() as p:
            schema = p.server.schema
            p.server.projects[7].module = demo.DEMO_MODULE
            held = {}

            def prepare(project):
                held["document"], _ = demo.demo_document(schema, project.shared_memory_name)
                project.document = held["document"]

            seven = self.open(p, prepare)
            document = held["document"]
            group = document["track_group"]
            bass = next(t for t in group["owned_main_tracks"] if t["displayed_title"] == demo.TRACKS[0][0])
            sources = {"bass": bass, "master": group["master_track"], "group": group}
            ids = Ids(document)
            ids.next += 1 << 20

            def render(name, real_time, switched_off):
                if switched_off is not None:
                    seven.session.send_value_change(switched_off[ID], "active", False)
                subs = [ids.build(schema, "audio_rendering_sub_task", output_index=0,
                                  source_object={"$external": str(source[ID])},
                                  output_file=os.path.join(self.dir, f"{name}-{key}.wav"),
                                  streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
                        for key, source in sources.items()]
                task = ids.build(schema, "rendering_task", start_beat_time=0.0, end_beat_time=1.0,
                                 real_time=real_time, dither=False, bit_depth="float32", sub_tasks=subs)
                since = len(seven.changes)
                seven.session.send_insert_item(document[ID], "queued_rendering_tasks", 0, task)
                finished = self.render(p, seven, since)
                self.assertEqual(finished[0]["arguments"][0]["value"], True, finished)
                return {key: max(abs(x) for x in float_frames(os.path.join(self.dir, f"{name}-{key}.wav")))
                        for key in sources}

            peaks = {}
            for kind, real_time in (("offline", False), ("bounce", True)):
                for switched in (bass, group):
                    seven.session.send_value_change(switched[ID], "active", True)
                peaks[(kind, "on")] = render(f"{kind}-on", real_time, None)
                peaks[(kind, "bass off")] = render(f"{kind}-bass-off", real_time, bass)
                peaks[(kind, "group off")] = render(f"{kind}-group-off", real_time, group)
            still_running(self, p, seven)
            self.close(p)
        silent = {"on": set(), "bass off": {"bass"}, "group off": {"bass", "master", "group"}}
        for (kind, state), peak in peaks.items():
            for key, level in peak.items():
                if key in silent[state]:
                    self.assertEqual(level, 0.0, f"{kind}: {key} with {state}: {peaks}")
                else:
                    self.assertGreater(level, 0.01, f"{kind}: {key} with {state}: {peaks}")

if __name__ == "__main__":
    unittest.main()
