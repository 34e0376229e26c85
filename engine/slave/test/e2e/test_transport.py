"""The transport on the real engine: started and stopped by the stand-in, its play position read where the
application reads it (the transport's record in the project's shared memory), the arrangement loop wrapping, and
the tempo changed while it plays, heard where the clips after it start on the real-time test device."""

import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_document_state import ID, Ids, OpenedProjectTest  # noqa: E402
from test_engine_program import TIMEOUT, configuration  # noqa: E402
from test_project_opens import ProjectEngine, find_object, open_project_seven  # noqa: E402
from test_media import RATE, RAW, SECONDS_PER_BEAT, make_file, media_project  # noqa: E402
from test_start_timing import OUTPUTS, read_capture, route_to_outputs  # noqa: E402

RECORD = 256  # the transport record's header offset in chunk 0; its two doubles follow the 8-byte header


def transport_record(project):
    position, phase = struct.unpack_from("<dd", project.memory.maps[0], RECORD + 8)
    return position, phase


def sample(project, seconds, interval=0.01):
    values = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        values.append(transport_record(project))
        time.sleep(interval)
    return values


class TransportTest(unittest.TestCase):
    def wait_for_error_line(self, p, *parts):
        deadline = time.monotonic() + TIMEOUT
        while not any(all(part in line for part in parts) for line in p.engine.err):
            self.assertLess(time.monotonic(), deadline, p.engine.err)
            time.sleep(0.02)

    def test_play_advances_loops_and_stops(self):
        # Sampled against the clock: on the real-time test device, which keeps time while the transport plays.
        with ProjectEngine(document=configuration(-1, "real-time")) as p:
            seven = open_project_seven(p)
            doc, session = seven.document, seven.session
            transport = doc["transport"]
            helper = transport["engine_shared_memory_helper"]
            cues = doc["track_group"]["master_arrangement"]["cue_marker_timeline"]
            region = cues["loop_region"]

            # A locator outside the chunks the stand-in made is refused with a log line; the engine runs on.
            session.send_value_change(helper["managed_object_ID"], "shared_memory_id", (3 << 24) | 16)
            deadline = time.monotonic() + TIMEOUT
            while not any("Shared memory slot" in line and "refused" in line for line in p.engine.err):
                self.assertLess(time.monotonic(), deadline, p.engine.err)
                time.sleep(0.02)
            # The record's header declares its size, as the application writes it: the two doubles.
            struct.pack_into("<I", seven.memory.maps[0], RECORD, 16)
            session.send_value_change(helper["managed_object_ID"], "shared_memory_id", RECORD)

            # Stopped, the position stays at the start.
            time.sleep(0.3)
            self.assertEqual(transport_record(seven), (0.0, 0.0))

            # The loop [0, 1) beats, then play: at 120 beats per minute one pass takes half a second.
            session.send_value_change(region["managed_object_ID"], "time", 0.0)
            session.send_value_change(region["managed_object_ID"], "duration", 1.0)
            session.send_value_change(cues["managed_object_ID"], "is_loop_enabled", True)
            session.send_operation_call(transport["managed_object_ID"], "transport_ready_to_start")
            seven.wait_for_call("transport_started")

            values = sample(seven, 1.5)
            positions = [v[0] for v in values]
            self.assertTrue(all(0.0 <= x < 1.0 for x in positions), positions)
            rises = sum(1 for a, b in zip(positions, positions[1:]) if b > a)
            wraps = sum(1 for a, b in zip(positions, positions[1:]) if b < a)
            self.assertGreater(rises, len(positions) // 2, positions)
            self.assertGreaterEqual(wraps, 2, positions)
            # The phase is the position within the 4/4 bar.
            for position, phase in values:
                self.assertAlmostEqual(phase, position / 4.0, delta=0.25 / 4.0)

            # Off, the position runs past the loop end.
            session.send_value_change(cues["managed_object_ID"], "is_loop_enabled", False)
            time.sleep(1.2)
            self.assertGreater(transport_record(seven)[0], 1.0)

            session.send_operation_call(transport["managed_object_ID"], "request_transport_stop")
            seven.wait_for_call("transport_stopped")
            time.sleep(0.1)
            first = transport_record(seven)
            time.sleep(0.3)
            self.assertEqual(transport_record(seven), first)

            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_a_start_position_out_of_range_is_refused_or_clamped_and_the_transport_plays_from_it(self):
        with ProjectEngine(document=configuration(-1, "real-time")) as p:
            seven = open_project_seven(p)
            transport, session = seven.document["transport"], seven.session
            struct.pack_into("<I", seven.memory.maps[0], RECORD, 16)
            session.send_value_change(transport["engine_shared_memory_helper"]["managed_object_ID"],
                                      "shared_memory_id", RECORD)
            session.send_value_change(transport["managed_object_ID"], "playback_start_time", float("inf"))
            self.wait_for_error_line(p, "Transport playback_start_time ", "is not finite: refused")
            # Past the grid's 64-bit product of ticks and position; the farthest the transport takes is 2^30.
            session.send_value_change(transport["managed_object_ID"], "playback_start_time", 6e8)
            session.send_value_change(transport["managed_object_ID"], "playback_start_time_in_seconds", -1.0)
            self.wait_for_error_line(p, "Transport playback_start_time_in_seconds ", "is out of range: clamped")
            session.send_operation_call(transport["managed_object_ID"], "transport_ready_to_start")
            seven.wait_for_call("transport_started")
            first = transport_record(seven)[0]
            deadline = time.monotonic() + TIMEOUT
            while transport_record(seven)[0] <= first:
                self.assertLess(time.monotonic(), deadline, "the transport stands at %r" % first)
                time.sleep(0.02)
            self.assertGreaterEqual(first, 6e8)
            self.assertLess(transport_record(seven)[0], 6e8 + 100.0)
            session.send_operation_call(transport["managed_object_ID"], "request_transport_stop")
            seven.wait_for_call("transport_stopped")
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_the_test_device_runs_ahead_of_the_clock_while_the_transport_it_started_plays(self):
        # The test device that is not real time skips its sleeps while the transport plays, which it knows only
        # when the transport node asks it to start. Real time is 2 beats a second at 120 beats per minute; unpaced,
        # a block of this empty project takes far less than its 5 ms, even on a loaded machine.
        with ProjectEngine() as p:
            seven = open_project_seven(p)
            transport, session = seven.document["transport"], seven.session
            struct.pack_into("<I", seven.memory.maps[0], RECORD, 16)
            session.send_value_change(transport["engine_shared_memory_helper"]["managed_object_ID"],
                                      "shared_memory_id", RECORD)
            session.send_operation_call(transport["managed_object_ID"], "transport_ready_to_start")
            seven.wait_for_call("transport_started")
            first, since = transport_record(seven)[0], time.monotonic()
            time.sleep(1.0)
            beats_per_second = (transport_record(seven)[0] - first) / (time.monotonic() - since)
            self.assertGreater(beats_per_second, 4 * 2.0)
            session.send_operation_call(transport["managed_object_ID"], "request_transport_stop")
            seven.wait_for_call("transport_stopped")
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)


@unittest.skipUnless(shutil.which("sox"), "sox is needed")
class TempoChangeTest(OpenedProjectTest):
    """Two tracks' audio clips start at beats 8 and 10 on the real-time test device, which keeps its outputs from the
    block it started the transport in (its capture hook): the frames between the two starts are two beats at the
    tempo that plays, whatever the machine's load. The tempo changes while the transport plays, well before beat 8."""

    CAPTURED = 6 * RATE

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="transport-e2e-")
        self.capture = os.path.join(self.dir, "capture.f32")
        self.files = [make_file(self.dir, "file%d" % i, 2, "int16", False) for i in range(2)]

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_a_tempo_change_while_playing_moves_the_beats_that_follow(self):
        starts = (8.0, 10.0)

        def prepare(project):
            doc = project.document
            tracks = media_project(p.server.schema, doc, self.files, [(RAW, SECONDS_PER_BEAT, 0.0)] * 2)
            for track, beat in zip(tracks, starts):
                track["timeline"]["clip_timeline"]["events"][0]["time"] = beat
            route_to_outputs(p.server.schema, doc, tracks)
            find_object(doc["transport"], "tempo_value_atom")["value_type"].update(min=20.0, max=999.0,
                                                                                   parameter_smoothing=False)

        document = configuration(-1, "real-time")
        document["preferences"]["audio_preferences"]["audio_host_apis"][0]["configured_audio_devices"][0][
            "output_count"] = OUTPUTS
        with ProjectEngine(document=document,
                           environment={"OSTREL_TEST_DEVICE_CAPTURE_FILE": self.capture,
                                        "OSTREL_TEST_DEVICE_CAPTURE_FRAMES": str(self.CAPTURED)}) as p:
            seven = self.open(p, prepare)
            transport = seven.document["transport"]
            struct.pack_into("<I", seven.memory.maps[0], RECORD, 16)
            seven.session.send_value_change(transport["engine_shared_memory_helper"][ID], "shared_memory_id", RECORD)

            def wait_for_position(beats):
                # The position only paces the test; the capture is what is checked.
                deadline = time.monotonic() + 3 * TIMEOUT
                while transport_record(seven)[0] < beats:
                    self.assertLess(time.monotonic(), deadline, "the transport stands at %r" % transport_record(seven)[0])
                    time.sleep(0.02)

            # As a user's start does, after the project's first block, which plays at its fixed tempo.
            time.sleep(0.3)
            since = len(seven.changes)
            seven.session.send_operation_call(transport[ID], "transport_ready_to_start")
            seven.wait_for_call("transport_started", since=since)
            wait_for_position(1.0)
            seven.session.send_value_change(transport["tempo"][ID], "value", 240.0)
            # Past the capture at either tempo.
            wait_for_position(13.0)
            self.close(p)

        frames = read_capture(self.capture)
        self.assertEqual(len(frames), self.CAPTURED)
        # Each file's first frame sounds on its right channel only.
        first = [next((f for f, frame in enumerate(frames) if frame[2 * t + 1] != 0.0), None) for t in range(2)]
        self.assertNotIn(None, first, "a clip stayed silent")
        # Two beats: 24,000 frames at 240 beats per minute, 48,000 at 120.
        self.assertEqual(first[1] - first[0], 24000, first)

if __name__ == "__main__":
    unittest.main()
