"""Cue and preview on the real engine and JACK's dummy backend: a shown file preview player following the document's
transport has two tracks, one playing a file into the document's preview bus and one into its cue bus; the hardware
output used for cue and preview, with no source of its own, carries them by the cue mix and cue level. jack_rec
records the output's JACK ports, and the recording is fitted sample by sample to the two files. A preview in its own
timing plays its file when the application starts its transport, whatever the document's transport does."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import records  # noqa: E402
from apppeer.project import find_object, object_like  # noqa: E402

from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_engine_program import ENGINE, TIMEOUT, TIMEOUT_FACTOR  # noqa: E402
from test_jack import CLIENT, JackServer, jack_configuration, wait_until  # noqa: E402
from test_media import CENTRE_WEIGHTS, FRAMES, TEMPO, audio_track, make_file, sample  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402

PORTS = (CLIENT + ":Out 1-L", CLIENT + ":Out 1-R")
# The clips start this many beats (4 s) after the transport, so the recording, started once the transport rolls, holds
# their first frames with both its ports connected; the sanitizer build, slower to start it, waits longer.
LEAD = 8.0 * TIMEOUT_FACTOR
RECORDED_SECONDS = round(8 * TIMEOUT_FACTOR)
CHUNK, CHUNKS = 256, 16  # JACK cycles of the recording compared with the files
SHIFTS = 8  # cycles a loaded machine may drop before or inside the compared stretch
# jack_rec writes sample by sample into its ring, so a ring its disk thread let fill drops single samples and swaps the
# channels from there on: a ring for the whole recording cannot fill.
RING_FRAMES = 48000 * (RECORDED_SECONDS + 2)
# (file of the preview track, file of the cue track): two mono patterns of the media tests that do not correlate
PREVIEW, CUE = ("preview", "int16"), ("cue", "int24")


def level_type(atom):
    """A parameter of [0, 1] that takes its value at once."""
    atom["value_type"].update(min=0.0, max=1.0, parameter_smoothing=False, domain="linear", engine_domain="linear")


def read_int32_wav(path):
    """(channels, frames as lists of floats) of a 32-bit integer WAV file as jack_rec writes it."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"fmt ")
    channels, = struct.unpack_from("<H", data, at + 10)
    bits, = struct.unpack_from("<H", data, at + 22)
    assert bits == 32, bits
    at = data.index(b"data")
    size = min(struct.unpack_from("<I", data, at + 4)[0], len(data) - at - 8)
    values = struct.unpack_from("<%di" % (size // 4), data, at + 8)
    return channels, [[v / 2147483648.0 for v in values[c::channels]] for c in range(channels)]


def fit(recorded, first, second):
    """Least-squares (a, b, largest residual) of recorded = a x first + b x second over the whole of `recorded`."""
    pp = sum(p * p for p in first)
    cc = sum(c * c for c in second)
    pc = sum(p * c for p, c in zip(first, second))
    rp = sum(r * p for r, p in zip(recorded, first))
    rc = sum(r * c for r, c in zip(recorded, second))
    det = pp * cc - pc * pc
    a = (rp * cc - rc * pc) / det
    b = (rc * pp - rp * pc) / det
    return a, b, max(abs(r - a * p - b * c) for r, p, c in zip(recorded, first, second))


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
@unittest.skipUnless(shutil.which("sox") and shutil.which("jack_rec"), "sox and jack_rec are needed")
class CuePreviewTest(OpenedProjectTest):
    def setUp(self):
        self.server = None
        self.dir = tempfile.mkdtemp(prefix="cue-preview-e2e-")
        self.files = {name: make_file(self.dir, name, 1, encoding, False) for name, encoding in (PREVIEW, CUE)}
        self.patterns = {name: [sample(f, 0, encoding) for f in range(FRAMES)] for name, encoding in (PREVIEW, CUE)}

    def tearDown(self):
        if self.server is not None:
            self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_server(self):
        """A JACK server of its own for each recording: its transport starts at frame 0."""
        if self.server is not None:
            self.server.stop()
        self.server = JackServer()
        if self.server.error is not None:
            self.skipTest("no JACK server: " + self.server.error)

    def prepare(self, project, mix, level, held, own_timing=False):
        """A user's shown preview player with a preview track and a cue track, each playing its file from beat 0 in
        the document's timing (or the player's own); the document's cue mix and level."""
        schema = held["schema"]
        document = project.document
        ids = Ids(document)
        manager = document["preview_media_manager"]
        names = (PREVIEW[0], CUE[0])
        manager["engine_audio_file_references"] = [
            ids.build(schema, "engine_audio_file_reference", engine_lookup_id=i + 1, local_playback_path=self.files[n])
            for i, n in enumerate(names)]
        manager["prime_locations"] = [
            ids.build(schema, "sample_reference_prime_location", local_playback_path=self.files[n],
                      interleaved_block_ranges=[0, 1]) for n in names]
        player = ids.build(schema, "file_preview_player", is_shown=True)
        player["preview_transport"]["use_document_transport"] = not own_timing
        find_object(player["preview_transport"]["transport"], "tempo_value_atom")["value"] = TEMPO
        tracks = [audio_track(schema, ids, n, i + 1) for i, n in enumerate(names)]
        if not own_timing:
            for track in tracks:
                track["timeline"]["clip_timeline"]["events"][0]["time"] = LEAD
        for track in tracks:
            track["post_fader_source"]["audio_bus_type"] = "stereo"
        group = player["preview_track_group"]
        group["owned_main_tracks"] = tracks
        group["active"] = True
        user = ids.build(schema, "per_user_engine_settings", user_name="alice")
        user["file_preview_players"] = [player]
        document["per_user_engine_settings"] = [user]
        for bus in ("preview_audio_destination", "cue_audio_destination"):
            document[bus]["audio_bus_type"] = "stereo"
        for name, value in (("cue_mix", mix), ("cue_level", level)):
            level_type(document[name])
            document[name]["value"] = value
        held.update(tracks=tracks, transport=player["preview_transport"]["transport"], ids=ids)

    def record(self, mix, level, cued, own_timing=False):
        """Plays the preview with the cue track routed to the cue bus when `cued`; the recorded left and right
        channels. In its own timing the preview's transport starts once the recording runs, the document's stays
        stopped."""
        self.start_server()
        environment = {"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1"}
        with ProjectEngine(environment=environment, document=jack_configuration()) as p:
            held = {"schema": p.server.schema}
            seven = self.open(p, lambda project: self.prepare(project, mix, level, held, own_timing))
            session, document = seven.session, seven.document
            preview, cue = held["tracks"]
            session.send_insert_item(document["preview_audio_destination"][ID], "sources", 0,
                                     preview["post_fader_source"][ID])
            if cued:
                session.send_insert_item(document["cue_audio_destination"][ID], "sources", 0,
                                         cue["post_fader_source"][ID])
            output = object_like(p.server.schema, "engine_hardware_audio_destination", held["ids"].next,
                                 audio_bus_type="stereo", channel_routing=bytes([0, 1]), name="Out 1/2",
                                 should_be_used_for_cue_and_preview=True)
            session.send_insert_item(document[ID], "engine_hardware_audio_destinations", 0, output)
            still_running(self, p, seven)

            if not own_timing:
                # JACK's transport starts, and the document's follows once the application is ready; the clips
                # start 4 s later, while jack_rec records.
                self.server.transport("play")
                seven.wait_for_call("transport_starting")
                session.send_operation_call(document["transport"][ID], "transport_ready_to_start")
                seven.wait_for_call("transport_started")
            path = os.path.join(self.dir, "recorded-%s-%s-%s-%s.wav" % (mix, level, cued, own_timing))
            recorder = subprocess.Popen(["jack_rec", "-f", path, "-d", str(RECORDED_SECONDS), "-b", "32", "-B", str(RING_FRAMES),
                                         *PORTS],
                                        env=self.server.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
            try:
                if own_timing:
                    # Nothing else takes the right channel.
                    wait_until(lambda: self.server.connections().get(PORTS[1]), "jack_rec connected")
                    session.send_value_change(held["transport"][ID], "is_playing", True)
                _, errors = recorder.communicate(timeout=TIMEOUT + RECORDED_SECONDS)
            finally:
                if recorder.poll() is None:
                    recorder.kill()
                    recorder.wait()
            self.assertEqual(recorder.returncode, 0, errors)
            still_running(self, p, seven)
            self.close(p)
        channels, recorded = read_int32_wav(path)
        self.assertEqual(channels, 2)
        return recorded

    def assert_carries(self, recorded, preview_gain, cue_gain, label):
        """The recording is preview_gain x the preview file + cue_gain x the cue file (each times the tracks'
        strip weight), frame by frame, once it starts. A loaded machine can make JACK drop a cycle, which shifts
        what follows by whole cycles; most of the first cycles after the start must match exactly, each at its own
        shift."""
        left, right = recorded
        start = next((f for f, x in enumerate(left) if abs(x) > 1e-6), None)
        self.assertIsNotNone(start, label + ": the output stayed silent")
        self.assertGreater(start, 0, label + ": the recording began after the preview")
        self.assertLess(start + CHUNK * CHUNKS, len(left), label + ": the preview started too late")
        first, second = self.patterns[PREVIEW[0]], self.patterns[CUE[0]]
        # The transport may start a little before beat 0: the file frame at the first sound is the offset near the
        # files' start that fits a short window best.
        found = min(range(4096), key=lambda o: fit(left[start:start + 64], first[o:o + 64], second[o:o + 64])[2])
        lag = start - found
        self.assertGreaterEqual(lag, 0, label)
        def exact(channel, k, a, b):
            # A cycle JACK dropped on either side moves the rest of the recording by whole cycles against the files.
            at = lag + k * CHUNK
            for files_at in sorted(range(k * CHUNK - SHIFTS * CHUNK, k * CHUNK + (SHIFTS + 1) * CHUNK, CHUNK),
                                   key=lambda f: abs(f - k * CHUNK)):
                if files_at >= 0 and max(abs(channel[at + f] - a * first[files_at + f] - b * second[files_at + f])
                                         for f in range(CHUNK)) < 1e-5:
                    return True
            return False

        # Both channels carry the centred mix: each must match in most of the compared cycles.
        for name, channel in (("left", left), ("right", right)):
            matching = 0
            for weight in CENTRE_WEIGHTS:
                a, b = preview_gain * weight, cue_gain * weight
                matching = max(matching, sum(exact(channel, k, a, b) for k in range(CHUNKS)))
            self.assertGreaterEqual(matching, CHUNKS // 2, (label, name, fit(channel[lag:lag + CHUNK], first[:CHUNK],
                                                                             second[:CHUNK])))

    def test_a_file_preview_and_a_cued_track_reach_the_output_by_cue_mix_and_level(self):
        # (mix, level, cue track routed to the cue bus); the preview comes in at the cue level; the cue at
        # m(1 + m - m^2) x the cue level, the output's own silent sum at (1 - m)(1 + m - m^2).
        for mix, level, cued in ((0.5, 0.5, False), (0.5, 0.5, True), (1.0, 0.25, True)):
            with self.subTest(mix=mix, level=level, cued=cued):
                recorded = self.record(mix, level, cued)
                cue_gain = mix * (1 + mix - mix * mix) * level if cued else 0.0
                self.assert_carries(recorded, level, cue_gain, "mix %s level %s cued %s" % (mix, level, cued))

    def test_a_preview_in_its_own_timing_plays_its_whole_file_on_the_output(self):
        first = self.patterns[PREVIEW[0]]
        sounding = [f for f, x in enumerate(first) if x != 0.0]
        # A loaded machine can hold jack_rec up past whole JACK cycles, which its recording then lacks (runs at a
        # load of 85 lost from a tenth to a third of them, two in seven the last one with sound; one at a load of 50
        # the first): a recording that lacks the file's first or last frames is made again, and an engine that
        # starts late or stops early fails every time.
        for _ in range(4):
            left, _ = self.record(0.5, 0.5, False, own_timing=True)
            start = next((f for f, x in enumerate(left) if abs(x) > 1e-6), None)
            self.assertIsNotNone(start, "the output stayed silent")
            end = max(f for f, x in enumerate(left) if abs(x) > 1e-6)
            began, played = self.file_frames(left, first, start, 1), self.file_frames(left, first, end, -1)
            if began == {sounding[0]} and played == {sounding[-1]}:
                break
        self.assertEqual(began, {sounding[0]}, "the preview did not start at the file's start")
        self.assertEqual(played, {sounding[-1]}, "the preview did not play to the file's end")

    @staticmethod
    def file_frames(recorded, file, at, step):
        """The frames of `file` that frame `at` of `recorded` can play at the preview level, for either strip
        weight, judged by the frames from it `step` by `step` to the edge of its JACK cycle (a lost cycle moves
        whole cycles), 16 at most."""
        count = min(16, CHUNK - 1 - at % CHUNK if step > 0 else at % CHUNK)
        return {g for weight in CENTRE_WEIGHTS for g in range(len(file))
                if 0 <= g + step * count < len(file)
                and all(abs(recorded[at + step * j] - 0.5 * weight * file[g + step * j]) < 1e-5
                        for j in range(count + 1))}


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
@unittest.skipUnless(shutil.which("sox"), "sox is needed")
class OwnTimingPreviewTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="own-preview-e2e-")
        self.files = {name: make_file(self.dir, name, 1, encoding, False) for name, encoding in (PREVIEW, CUE)}

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def peak(self, slot):
        return records.audio_port_observer(slot.record())["peak"][0]

    def test_a_preview_in_its_own_timing_plays_when_its_transport_starts(self):
        # Closing while the preview still plays deletes its players with their samples in flight.
        for stop_first in (True, False):
            with self.subTest(stop_first=stop_first):
                self.play_and_close(stop_first)

    def play_and_close(self, stop_first):
        with ProjectEngine() as p:
            held = {"schema": p.server.schema}
            seven = self.open(p, lambda project: CuePreviewTest.prepare(self, project, 0.5, 0.5, held, True))
            session, document = seven.session, seven.document
            slot = records.Slot(seven.memory.maps[0], 0, 1024)
            slot.prepare(records.AUDIO_PORT_OBSERVER_BYTES)
            oid = held["ids"].next
            helper = object_like(p.server.schema, "engine_shared_memory_helper", oid + 1, shared_memory_id=slot.id,
                                 should_be_updated_by_engine=True)
            source = held["tracks"][0]["post_fader_source"][ID]
            session.send_insert_item(document[ID], "port_observers", 0,
                                     {"$class": "audio_port_observer", ID: oid,
                                      "engine_object": {"$external": str(source)}, "port_index": 0,
                                      "engine_shared_memory_helper": helper})
            wait_until(lambda: records.audio_port_observer(slot.record())["index"] > 10, "the observer did not run")
            self.assertEqual(self.peak(slot), 0.0, "the preview plays before its transport starts")
            # The document's transport stays stopped; the preview's own starts.
            session.send_value_change(held["transport"][ID], "is_playing", True)
            wait_until(lambda: self.peak(slot) > 0.1, "the preview's track stayed silent")
            if stop_first:
                session.send_value_change(held["transport"][ID], "is_playing", False)
                wait_until(lambda: self.peak(slot) == 0.0, "the preview did not stop")
            self.close(p)


if __name__ == "__main__":
    unittest.main()
