"""Where sound lands against the transport's start, on the real-time test device and by frame counts alone: the
device keeps its outputs from the first frame of the block it started the transport in (its capture test hook), so
frame f of the capture lies f / rate seconds after the start whatever the machine's load. An ordinary start from
the opening position plays the arrangement's audio clips from their exact frames; a launcher audio clip launched
while the transport plays starts on a frame of its launch grid, and one replaced in its slot while it plays stops
there, announced or not (under the sanitizers, nothing of it is read once it is freed)."""

import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_engine_program import TIMEOUT, configuration  # noqa: E402
from test_media import (CENTRE_WEIGHTS, RAW, RATE, SECONDS_PER_BEAT, TEMPO, f32, make_file, media_project,  # noqa: E402
                        sample)
from test_project_opens import ProjectEngine  # noqa: E402

FRAMES_PER_BEAT = RATE * 60.0 / TEMPO
# The transport's opening position (beats): not 0, so that a start from the wrong place shows.
OPENING = 2.0
# Output channels of the real-time test device: a stereo pair for each track.
OUTPUTS = 4
# The transport record in chunk 0 of the project's shared memory: a header, then the position and the phase.
RECORD = 256
# Frames the device keeps from the start.
CAPTURED = round(8 * FRAMES_PER_BEAT)
# Frames of each sound compared with its file.
COMPARED = 64


def frame_of(beats_after_start):
    """The capture frame of a point `beats_after_start` beats after the start, from the tempo and the rate."""
    return round(beats_after_start * SECONDS_PER_BEAT * RATE)


def route_to_outputs(schema, document, tracks):
    """Track i's post-fader output plays into device outputs 2i and 2i + 1, alone."""
    ids = Ids(document)
    destinations = []
    for i, track in enumerate(tracks):
        source = track["post_fader_source"]
        source["audio_bus_type"] = "stereo"
        destinations.append(ids.build(schema, "engine_hardware_audio_destination", name="Out %d" % (i + 1),
                                      audio_bus_type="stereo", channel_routing=bytes([2 * i, 2 * i + 1]),
                                      sources=[{"$ref": source[ID]}]))
    document["engine_hardware_audio_destinations"] = destinations


def read_capture(path):
    """The captured frames: one tuple of OUTPUTS samples per frame."""
    with open(path, "rb") as f:
        data = f.read()
    samples = struct.unpack("<%df" % (len(data) // 4), data)
    return [samples[i:i + OUTPUTS] for i in range(0, len(samples), OUTPUTS)]


@unittest.skipUnless(shutil.which("sox"), "sox is needed")
class StartTimingTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="start-timing-e2e-")
        self.capture = os.path.join(self.dir, "capture.f32")
        # Every file starts with a frame whose right channel is not 0 (the left one is), so the first frame is seen.
        self.files = [make_file(self.dir, "file%d" % i, 2, "int16", False) for i in range(2)]

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def engine(self):
        document = configuration(-1, "real-time")
        document["preferences"]["audio_preferences"]["audio_host_apis"][0]["configured_audio_devices"][0][
            "output_count"] = OUTPUTS
        return ProjectEngine(document=document,
                             environment={"OSTREL_TEST_DEVICE_CAPTURE_FILE": self.capture,
                                          "OSTREL_TEST_DEVICE_CAPTURE_FRAMES": str(CAPTURED)})

    def follow_position(self, seven):
        """Has the engine publish the transport's position in the project's shared memory."""
        struct.pack_into("<I", seven.memory.maps[0], RECORD, 16)
        helper = seven.document["transport"]["engine_shared_memory_helper"]
        seven.session.send_value_change(helper[ID], "shared_memory_id", RECORD)

    def position(self, seven):
        return struct.unpack_from("<d", seven.memory.maps[0], RECORD + 8)[0]

    def wait_for_position(self, seven, beats):
        """Waits until the transport reached `beats`; its position only paces the test, it is not checked."""
        deadline = time.monotonic() + 3 * TIMEOUT
        while self.position(seven) < beats:
            self.assertLess(time.monotonic(), deadline, "the transport stands at %r" % self.position(seven))
            time.sleep(0.02)

    def start(self, seven):
        """The application's ordinary start: request, the device's answer, ready, started. As a user's start
        does, it comes after the project's first block: the transport plays its very first block at its default
        tempo, so a start in that block would put everything after it a fraction of a block late."""
        self.wait_for_position(seven, OPENING)
        transport = seven.document["transport"][ID]
        since = len(seven.changes)
        seven.session.send_operation_call(transport, "request_transport_start")
        seven.wait_for_call("transport_starting", since=since)
        seven.session.send_operation_call(transport, "transport_ready_to_start")
        seven.wait_for_call("transport_started", since=since)

    def assert_sound_from(self, frames, track, first, label):
        """Track `track`'s outputs are silent before capture frame `first` and play the file from its frame 0 there,
        at one of the strip's centre weights."""
        left, right = 2 * track, 2 * track + 1
        early = next((f for f in range(first) if frames[f][left] != 0.0 or frames[f][right] != 0.0), None)
        self.assertIsNone(early, "%s sounds from frame %s, before frame %d" % (label, early, first))
        heard = frames[first][right]
        weight = next((w for w in CENTRE_WEIGHTS if heard == f32(sample(0, 1, "int16") * w)), None)
        late = next((f for f in range(first, len(frames)) if frames[f][right] != 0.0), None)
        if weight is None and late is not None:
            # Which of the file's frames the first sound is: a late start plays frame 0, a dropped start a later one.
            played = next((k for k in range(4096) for w in CENTRE_WEIGHTS
                           if frames[late][right] == f32(sample(k, 1, "int16") * w)), None)
            late = "%d (the file's frame %s)" % (late, played)
        self.assertIsNotNone(weight, "%s: frame %d holds %r, its first sound is at frame %s"
                             % (label, first, heard, late))
        for f in range(COMPARED):
            expected = tuple(f32(sample(f, side, "int16") * weight) for side in (0, 1))
            self.assertEqual(frames[first + f][left:right + 1], expected, "%s, frame %d" % (label, first + f))

    def test_a_start_from_the_opening_position_plays_clips_from_their_frames(self):
        # Clips at the opening position, and one whose sound starts 1.25 beats in, inside a block.
        offsets = (0.0, 1.25)
        held = {}

        def prepare(project):
            document = project.document
            document["transport"]["playback_start_time"] = OPENING
            tracks = media_project(p.server.schema, document, self.files,
                                   [(RAW, SECONDS_PER_BEAT, offset) for offset in offsets])
            for track in tracks:
                track["timeline"]["clip_timeline"]["events"][0]["time"] = OPENING
            route_to_outputs(p.server.schema, document, tracks)
            held["tracks"] = tracks

        with self.engine() as p:
            seven = self.open(p, prepare)
            self.follow_position(seven)
            self.start(seven)
            self.wait_for_position(seven, OPENING + CAPTURED / FRAMES_PER_BEAT)
            self.close(p)
        frames = read_capture(self.capture)
        self.assertEqual(len(frames), CAPTURED)
        for track, offset in enumerate(offsets):
            self.assert_sound_from(frames, track, frame_of(offset), "the clip %g beats in" % offset)

    def launcher_project(self, schema, document, held):
        """One track whose launcher slot holds the track's audio clip, which plays the file raw from its first
        frame; `held` gets the track, the clip, the slot and the ids."""
        document["transport"]["playback_start_time"] = OPENING
        document["launch_quantization"] = "quarter"
        [track] = media_project(schema, document, self.files[:1])
        ids = Ids(document)  # above the clip's ids too
        clip = track["timeline"]["clip_timeline"]["events"].pop()
        slot = ids.build(schema, "matrix_slot", clip=clip)
        track["matrix_slots"]["slots"] = [slot]
        route_to_outputs(schema, document, [track])
        held.update(track=track, clip=clip, slot=slot, ids=ids)

    def open_and_launch(self, p, held):
        """Opens the launcher project, starts the transport and, a little into the play (so that the launch grid's
        next quarter lies inside the capture), launches the slot's clip; the opened project and the position at
        the request."""
        seven = self.open(p, lambda project: self.launcher_project(p.server.schema, project.document, held))
        self.follow_position(seven)
        self.start(seven)
        self.wait_for_position(seven, OPENING + 0.5)
        requested = self.position(seven)
        action = held["ids"].build(p.server.schema, "launch_clip_quantized_queued_matrix_action",
                                   clip={"$external": str(held["clip"][ID])})
        since = len(seven.changes)
        seven.session.send_set_pointer(held["track"][ID], "queued_matrix_action", action)
        seven.wait_for_call("launched_on_engine", since=since)
        return seven, requested

    def test_a_launcher_audio_clip_starts_on_its_launch_frame(self):
        held = {}
        with self.engine() as p:
            seven, requested = self.open_and_launch(p, held)
            self.wait_for_position(seven, OPENING + CAPTURED / FRAMES_PER_BEAT)
            self.close(p)
        frames = read_capture(self.capture)
        first = next((f for f, frame in enumerate(frames) if frame[1] != 0.0), None)
        self.assertIsNotNone(first, "the launched clip stayed silent")
        # The clip sounds on a quarter of the transport's grid (the opening position is on it), after the request.
        self.assertEqual(first % frame_of(1.0), 0, "the clip starts %d frames off the quarter grid (at frame %d)"
                         % (first % frame_of(1.0), first))
        self.assertGreaterEqual(first, frame_of(requested - OPENING), "the clip sounds before it was launched")
        self.assert_sound_from(frames, 0, first, "the launched clip")

    def test_a_playing_launcher_clip_replaced_in_its_slot_unannounced_stops_there(self):
        held = {}
        with self.engine() as p:
            seven, _ = self.open_and_launch(p, held)
            # While it plays, the slot takes another clip without "about_to_remove_launcher_clip" first: the old
            # clip, its content and its sample go.
            self.wait_for_position(seven, OPENING + 2.0)
            replaced = self.position(seven)
            seven.session.send_set_pointer(held["slot"][ID], "clip",
                                           held["ids"].build(p.server.schema, "instrument_note_clip_event"))
            self.wait_for_position(seven, OPENING + CAPTURED / FRAMES_PER_BEAT)
            still_running(self, p, seven)
            self.close(p)
        frames = read_capture(self.capture)
        first = next((f for f, frame in enumerate(frames) if frame[1] != 0.0), None)
        self.assertIsNotNone(first, "the launched clip stayed silent")
        # The replacement reached the engine within a beat of the position read before it was sent.
        quiet = frame_of(replaced - OPENING + 1.0)
        late = next((f for f in range(quiet, len(frames)) if frames[f][0] != 0.0 or frames[f][1] != 0.0), None)
        self.assertIsNone(late, "the replaced clip still sounds at frame %s" % late)


if __name__ == "__main__":
    unittest.main()
