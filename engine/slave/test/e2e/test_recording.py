"""Track recording on the real engine and the test device: an armed track whose input summation point takes the
device's inputs 1 and 2 (constant levels) records while the transport plays and records; the stand-in gets the
recorder's calls in order and the finished file, whose frames carry the inputs' levels."""

import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_engine_program import configuration  # noqa: E402
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

from apppeer.project import max_object_id, object_like, project_document  # noqa: E402

# With this hook the test device's input channel c carries the constant (c + 1) / 100.
LEVELS = {"OSTREL_TEST_DEVICE_INPUT_LEVELS": "true"}


def recording_engine():
    """The engine on the real-time test device: the other one runs ahead of the clock while the transport plays,
    which would record minutes of take each second."""
    return ProjectEngine(environment=LEVELS, document=configuration(-1, "real-time"))


def pcm24_frames(path):
    """The stereo frames of a 24-bit WAV file as (left, right) floats."""
    with open(path, "rb") as f:
        wav = f.read()
    at = 12
    while at + 8 <= len(wav):
        size = int.from_bytes(wav[at + 4:at + 8], "little")
        if wav[at:at + 4] == b"data":
            data = wav[at + 8:at + 8 + size]
            values = [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608.0
                      for i in range(0, len(data) - 2, 3)]
            return list(zip(values[0::2], values[1::2]))
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


def data_offset(path):
    """Where the samples of a WAV file start (after its "data" chunk header)."""
    with open(path, "rb") as f:
        head = f.read(4096)
    at = head.find(b"data")
    if at < 0:
        raise AssertionError(f"{path} has no data chunk")
    return at + 8


def sample_bytes_on_disk(path):
    """The sample bytes a WAV file being written holds so far (0 before it exists)."""
    try:
        return max(0, os.path.getsize(path) - data_offset(path))
    except (OSError, AssertionError):
        return 0


class RecordingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="recording-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def armed_track_project(self, p, base_name, title):
        """Project 7's document with an armed track on the inputs 1 and 2, whose takes are named after
        `base_name`: (project service, document, track)."""
        seven = p.server.projects[7]
        doc = project_document(seven.schema, seven.shared_memory_name, project_dir_path=self.dir)
        oid = max_object_id(doc) + 100
        source = object_like(seven.schema, "engine_hardware_audio_source", oid, audio_bus_type="stereo",
                             channel_routing=bytes([0, 1]), name="In 1/2")
        doc["engine_hardware_audio_sources"] = [source]
        provider = object_like(seven.schema, "engine_recorded_file_name_provider", oid + 10, base_name=base_name,
                               recording_number=0)
        doc["recorded_file_name_providers"] = [provider]
        track = object_like(seven.schema, "track", oid + 20, displayed_title=title, active=True,
                            is_arrangement_active=True, arm=True)
        track["input_summation_point"] = object_like(
            seven.schema, "track_audio_destination", max_object_id(track) + 1, audio_bus_type="stereo",
            sources=[{"$ref": source["managed_object_ID"]}])
        track["track_recorder"]["recorded_file_name_provider"] = {"$ref": provider["managed_object_ID"]}
        group = doc["track_group"]
        group["owned_main_tracks"] = [track]
        group["active"] = True
        seven.document = doc
        return seven, doc, track

    def start_recording_a_take(self, p):
        """Opens the armed track's project and plays it with record on, until the take "take-1.wav" records:
        (project service, document, track)."""
        seven, doc, track = self.armed_track_project(p, "take", "Voice")
        doc["transport"]["record"] = True
        open_project_seven(p)
        seven.session.send_operation_call(doc["transport"]["managed_object_ID"], "transport_ready_to_start")
        seven.wait_for_call("transport_started")
        seven.wait_for_call("start_recording_audio_clip", timeout=10)
        return seven, doc, track

    def take_path(self):
        return os.path.join(self.dir, "recordings", "take-1.wav")

    def wait_for_take_bytes(self, count):
        """The sample bytes of the take on disk once there are at least `count`."""
        deadline = time.monotonic() + 10
        while sample_bytes_on_disk(self.take_path()) < count:
            self.assertLess(time.monotonic(), deadline, "the take does not grow")
            time.sleep(0.05)
        return sample_bytes_on_disk(self.take_path())

    def assert_take_holds_the_input(self, at_least_bytes, reported_frames=None):
        """The take is a WAV file whose header covers at least `at_least_bytes` bytes of samples, every frame of
        it the inputs' levels; sox reads as many frames (when installed)."""
        frames = pcm24_frames(self.take_path())
        self.assertGreaterEqual(len(frames) * 6, at_least_bytes)
        self.assertGreater(len(frames), 0)
        if reported_frames is not None:
            self.assertEqual(len(frames), reported_frames)
        for left, right in frames:
            self.assertAlmostEqual(left, 0.01, places=6)
            self.assertAlmostEqual(right, 0.02, places=6)
        if shutil.which("soxi"):
            counted = subprocess.run(["soxi", "-s", self.take_path()], capture_output=True, text=True)
            self.assertEqual(counted.stdout.strip(), str(len(frames)), counted.stderr)

    def test_a_take_being_recorded_is_finished_whichever_connection_ends_the_engine(self):
        for ending in ("configuration closed", "project connection closed"):
            with self.subTest(ending=ending), recording_engine() as p:
                seven, doc, track = self.start_recording_a_take(p)
                # The writer thread writes 4,096-frame blocks: once some are on disk, the engine is ended.
                written = self.wait_for_take_bytes(4 * 4096 * 6)
                if ending == "configuration closed":
                    p.server.close_configuration()
                else:
                    seven.session.close()
                self.assertEqual(p.engine.wait(timeout=5), 0, p.engine.err)
                self.assert_take_holds_the_input(written)
                if ending == "project connection closed":
                    self.assertIn("Lost the connection to project 7: the application closed it",
                                  "\n".join(p.engine.err))
                shutil.rmtree(os.path.join(self.dir, "recordings"))

    def test_a_file_size_limit_reaches_the_application_and_the_take_keeps_what_fits(self):
        with recording_engine() as p:
            seven, doc, track = self.start_recording_a_take(p)
            # The limit comes during the recording: about a second more of the take fits.
            # The take's file appears with its first block, which a loaded machine can hold back.
            written = self.wait_for_take_bytes(1)
            # Inside a frame, so that only whole frames can be kept.
            limit = data_offset(self.take_path()) + written + 300001
            hard = resource.prlimit(p.engine.process.pid, resource.RLIMIT_FSIZE)[1]
            resource.prlimit(p.engine.process.pid, resource.RLIMIT_FSIZE, (limit, hard))
            failed = seven.wait_for_call("error_writing_audio_file", timeout=10)
            path, message = [a.get("value") for a in failed["arguments"]]  # file path, error message
            self.assertEqual(path, self.take_path(), failed)
            self.assertTrue(message, failed)
            seven.session.send_operation_call(doc["transport"]["managed_object_ID"], "request_transport_stop")
            finished = seven.wait_for_call("finished_writing_audio_file", timeout=10)
            args = [a.get("value") for a in finished["arguments"]]
            self.assertIn("Error writing data to file", args[2], finished)
            self.assertLessEqual(os.path.getsize(self.take_path()), limit)
            # Every frame that fits beside the warp-marker chunk is in the take, and the chunk ends it: 8 bytes of
            # header, 8 of version and count, 16 a marker, the take's first and its last frame's.
            offset = data_offset(self.take_path())
            fit = (limit - offset - 48) // 6
            self.assertEqual(args[1], fit, finished)
            self.assert_take_holds_the_input(fit * 6, args[1])
            with open(self.take_path(), "rb") as f:
                data = f.read()
            self.assertEqual(len(data), offset + fit * 6 + 48)
            self.assertEqual(data[-48:-44], b"OABM")
            self.assertEqual(struct.unpack_from("<ii", data, len(data) - 40), (1, 2))
            self.assertIsNone(p.engine.process.poll(), "the engine ended")
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_an_armed_track_records_its_input_into_a_numbered_file(self):
        with recording_engine() as p:
            seven, doc, track = self.start_recording_a_take(p)
            session = seven.session
            transport = doc["transport"]
            time.sleep(0.5)
            session.send_operation_call(transport["managed_object_ID"], "request_transport_stop")
            seven.wait_for_call("transport_stopped")
            finished = seven.wait_for_call("finished_writing_audio_file", timeout=10)

            # Every track's recorder hears the transport record (the master track's too): this track's calls.
            mine = track["track_recorder"]["managed_object_ID"]
            calls = [c["operation"] for c in seven.changes if c["kind"] == "call" and c["object_id"] == mine]
            recorder = [op for op in calls if op in (
                "start_undoable_recording", "start_recording", "start_recording_audio_file",
                "start_recording_audio_clip", "stop_recording_audio_clip", "stop_recording_audio_file",
                "stop_recording", "stop_undoable_recording")]
            self.assertEqual(recorder, ["start_undoable_recording", "start_recording", "start_recording_audio_file",
                                        "start_recording_audio_clip", "stop_recording_audio_clip",
                                        "stop_recording_audio_file", "stop_recording", "stop_undoable_recording"],
                             p.engine.err)
            started = seven.wait_for_call("start_recording_audio_file")
            values = [a.get("value") for a in started["arguments"]]
            self.assertEqual(values[2:], [1, 48000, 2], started)  # recording number, rate, channels

            args = [a.get("value") for a in finished["arguments"]]
            self.assertEqual(args[2], "", finished)  # no error
            path = os.path.join(self.dir, "recordings", "take-1.wav")
            frames = pcm24_frames(path)
            self.assertEqual(len(frames), args[1])
            self.assertGreater(len(frames), 48000 // 4)  # half a second, give or take the start
            for left, right in frames:
                self.assertAlmostEqual(left, 0.01, places=6)
                self.assertAlmostEqual(right, 0.02, places=6)

            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_recording_into_a_launcher_slot_writes_the_input_and_reports_the_slot_clip(self):
        with recording_engine() as p:
            seven, doc, track = self.armed_track_project(p, "loop", "Loops")
            slot = object_like(seven.schema, "matrix_slot", max_object_id(track) + 1)
            track["matrix_slots"]["slots"] = [slot]

            open_project_seven(p)
            session = seven.session
            transport = doc["transport"]
            session.send_operation_call(transport["managed_object_ID"], "transport_ready_to_start")
            seven.wait_for_call("transport_started")
            # Recording into the slot starts at the next bar; stopping the track stops it at the one after.
            action = object_like(seven.schema, "record_into_slot_queued_matrix_action", max_object_id(doc) + 1000,
                                 slot={"$external": str(slot["managed_object_ID"])})
            session.send_set_pointer(track["managed_object_ID"], "queued_matrix_action", action)
            started = seven.wait_for_call("start_recording_audio_slot", timeout=20)
            stop = object_like(seven.schema, "stop_track_queued_matrix_action", max_object_id(doc) + 1010)
            session.send_set_pointer(track["managed_object_ID"], "queued_matrix_action", stop)
            stopped = seven.wait_for_call("stop_recording_audio_slot", timeout=20)
            finished = seven.wait_for_call("finished_writing_audio_file", timeout=10)
            session.send_operation_call(transport["managed_object_ID"], "request_transport_stop")
            seven.wait_for_call("transport_stopped")

            mine = track["track_recorder"]["managed_object_ID"]
            calls = [c["operation"] for c in seven.changes if c["kind"] == "call" and c["object_id"] == mine]
            recorder = [op for op in calls if op in (
                "start_undoable_recording", "start_recording_audio_file", "start_recording_audio_slot",
                "stop_recording_audio_slot", "stop_recording_audio_file", "stop_undoable_recording")]
            # The file opens before the slot clip that begins the undoable recording, and closes after its end.
            self.assertEqual(recorder, ["start_recording_audio_file", "start_undoable_recording",
                                        "start_recording_audio_slot", "stop_recording_audio_slot",
                                        "stop_undoable_recording", "stop_recording_audio_file"], p.engine.err)
            self.assertIn("update_launcher_clip_duration", calls)
            self.assertNotIn("start_recording", calls, "the arrangement did not record")

            # (note id, start, slot, file id, beat in the file, seconds in the file); (note id, end, beat in the
            # file, seconds in the file).
            start_args = [a.get("value") for a in started["arguments"]]
            stop_args = [a.get("value") for a in stopped["arguments"]]
            self.assertEqual(start_args[4], 0.0, started)
            self.assertEqual(stop_args[0], start_args[0], stopped)
            # Launched on bars: the slot clip is whole bars long (4/4), and the file holds its seconds.
            length = stop_args[1]
            self.assertGreater(length, 0.0, stopped)
            self.assertAlmostEqual(length / 4.0, round(length / 4.0), places=6)
            args = [a.get("value") for a in finished["arguments"]]
            self.assertEqual(args[2], "", finished)
            frames = pcm24_frames(os.path.join(self.dir, "recordings", "loop-1.wav"))
            self.assertEqual(len(frames), args[1])
            self.assertEqual(stop_args[2], length, stopped)
            self.assertAlmostEqual(len(frames) / 48000.0, stop_args[3], places=6)
            for left, right in frames:
                self.assertAlmostEqual(left, 0.01, places=6)
                self.assertAlmostEqual(right, 0.02, places=6)

            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)


if __name__ == "__main__":
    unittest.main()
