"""Track recording on the real engine and the test device: an armed track whose input summation point takes the
device's inputs 1 and 2 (constant levels) records while the transport plays and records; the stand-in gets the
recorder's calls in order and the finished file, whose frames carry the inputs' levels."""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

from apppeer.project import max_object_id, object_like, project_document  # noqa: E402

# With this hook the test device's input channel c carries the constant (c + 1) / 100.
LEVELS = {"OSTREL_TEST_DEVICE_INPUT_LEVELS": "true"}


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


class RecordingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="recording-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_an_armed_track_records_its_input_into_a_numbered_file(self):
        with ProjectEngine(environment=LEVELS) as p:
            seven = p.server.projects[7]
            doc = project_document(seven.schema, seven.shared_memory_name, project_dir_path=self.dir)
            oid = max_object_id(doc) + 100
            source = object_like(seven.schema, "engine_hardware_audio_source", oid, audio_bus_type="stereo",
                                 channel_routing=bytes([0, 1]), name="In 1/2")
            doc["engine_hardware_audio_sources"] = [source]
            provider = object_like(seven.schema, "engine_recorded_file_name_provider", oid + 10, base_name="take",
                                   recording_number=0)
            doc["recorded_file_name_providers"] = [provider]
            track = object_like(seven.schema, "track", oid + 20, displayed_title="Voice", active=True,
                                is_arrangement_active=True, arm=True)
            track["input_summation_point"] = object_like(
                seven.schema, "track_audio_destination", max_object_id(track) + 1, audio_bus_type="stereo",
                sources=[{"$ref": source["managed_object_ID"]}])
            track["track_recorder"]["recorded_file_name_provider"] = {"$ref": provider["managed_object_ID"]}
            group = doc["track_group"]
            group["owned_main_tracks"] = [track]
            group["active"] = True
            doc["transport"]["record"] = True
            seven.document = doc

            open_project_seven(p)
            session = seven.session
            transport = doc["transport"]
            session.send_operation_call(transport["managed_object_ID"], "transport_ready_to_start")
            seven.wait_for_call("transport_started")
            seven.wait_for_call("start_recording_audio_clip", timeout=10)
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


if __name__ == "__main__":
    unittest.main()
