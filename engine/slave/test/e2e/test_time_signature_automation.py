"""Time-signature automation on the real engine: the stand-in's project automates the transport's time signature
through a lane of the master track (4/4 from beat 0, 3/4 from beat 4), and an offline render of the metronome
clicks a bar's first beat where the automated signature puts it, to the frame."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_engine_program import configuration  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402
import test_rendering  # noqa: E402
from test_rendering import RATE, float_frames, tempo_of  # noqa: E402


def grid_code(numerator, denominator_exponent=2, step_exponent=4):
    """The packed signature: one group of `numerator` beats of 1/2^denominator_exponent, steps of 1/2^step_exponent."""
    return (numerator << 26) | (denominator_exponent << 4) | step_exponent


FOUR_FOUR = grid_code(4)
THREE_FOUR = grid_code(3)


def automate_time_signature(schema, ids, document, points):
    """A lane of the master track automating the transport's time signature along `points` ((beat, code, bar),
    ...) in the arrangement."""
    signature = document["transport"]["time_signature"]
    master = document["track_group"]["master_track"]
    events = [ids.build(schema, "time_signature_event", time=beat, value=code, measure=bar)
              for beat, code, bar in points]
    timeline = ids.build(schema, "arrangement_automation_timeline", value_atom={"$ref": signature[ID]},
                         automation_event_timeline=ids.build(schema, "time_signature_timeline", events=events))
    master["timeline"]["automation_timelines"] = list(master["timeline"].get("automation_timelines", [])) + [timeline]
    master["automation_lanes"] = list(master.get("automation_lanes", [])) + [
        ids.build(schema, "permanent_automation_lane", value_atom={"$ref": signature[ID]},
                  arrangement_track_automation_timeline={"$ref": timeline[ID]}, is_enabled=True)]
    signature["has_track_automation"] = True


def signatures_told(project, since):
    """The arguments of every "set_value_from_automation_playback" the application was sent from `since` on."""
    return [[a.get("value") for a in c["arguments"]] for c in project.changes[since:]
            if c["kind"] == "call" and c["operation"] == "set_value_from_automation_playback"]


class TimeSignatureAutomationTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="signature-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_the_metronome_counts_the_automated_signature_from_its_frame(self):
        beats = 8
        path = os.path.join(self.dir, "clicks.wav")
        with ProjectEngine() as p:
            held = {}

            def prepare(project):
                schema = p.server.schema
                ids = Ids(project.document)
                automate_time_signature(schema, ids, project.document, [(0.0, FOUR_FOUR, 0), (4.0, THREE_FOUR, 1)])
                metronome = project.document["metronome"]
                metronome["metronome_enabled"] = True
                metronome["play_ticks"] = False
                metronome["level"] = -6.0
                sub = ids.build(schema, "audio_rendering_sub_task", output_index=0,
                                source_object={"$ref": metronome[ID]}, output_file=path,
                                streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
                project.document["queued_rendering_tasks"] = [
                    ids.build(schema, "rendering_task", start_beat_time=0.0, end_beat_time=float(beats),
                              real_time=False, dither=False, bit_depth="float32", sub_tasks=[sub])]
                held["tempo"] = tempo_of(project.document) or 120.0

            seven = self.open(p, prepare)
            finished = test_rendering.RenderingTest.render(self, p, seven, len(seven.changes))
            self.assertEqual(finished[0]["arguments"][0]["value"], True, finished[0])
            still_running(self, p, seven)
            told = signatures_told(seven, 0)
            self.close(p)
        # The render's changes leave in one flush when it has finished, each atom's automation value coalesced to
        # the later one: the signature where the render leaves the transport, at its start.
        self.assertEqual(told, [[FOUR_FOUR, 0.0, 0, 0, False]])

        frames_per_beat = 60.0 / held["tempo"] * RATE
        self.assertEqual(frames_per_beat, int(frames_per_beat), "every beat falls on a frame")
        per_beat = int(frames_per_beat)
        left = float_frames(path)[0::2]
        self.assertEqual(len(left), beats * per_beat)
        window = min(per_beat, 2000)

        def click(beat):
            return left[beat * per_beat:beat * per_beat + window]

        # Beat 4 starts a bar in either signature, beat 5 never does: the two clicks to tell bars from beats.
        bar, other = click(4), click(5)
        self.assertGreater(max(abs(x) for x in bar), 0.05, "the render is silent")
        self.assertNotEqual(bar, other, "a bar's click sounds like any other beat's")
        for beat, starts_bar in ((5, False), (6, False), (7, True)):
            with self.subTest(beat=beat):
                self.assertEqual(click(beat), bar if starts_bar else other)
        # Nothing sounds in the frame before the bar at beat 7: the click starts on the automated frame itself.
        self.assertEqual(left[7 * per_beat - 1], 0.0)

    def test_playback_tells_the_application_each_automated_signature(self):
        # On the real-time device: the other test device runs ahead of the clock while the transport plays, past
        # the first signature before any report goes out.
        with ProjectEngine(document=configuration(-1, "real-time")) as p:
            held = {}

            def prepare(project):
                ids = Ids(project.document)
                automate_time_signature(p.server.schema, ids, project.document,
                                        [(0.0, FOUR_FOUR, 0), (1.0, THREE_FOUR, 1)])
                held["signature"] = project.document["transport"]["time_signature"][ID]

            seven = self.open(p, prepare)
            since = len(seven.changes)
            transport = seven.document["transport"]
            seven.session.send_operation_call(transport[ID], "transport_ready_to_start")
            seven.wait_for_call("transport_started", since=since)
            # At 120 beats per minute the second signature is half a second in.
            seven.wait(lambda: [args for args in signatures_told(seven, since) if args[0] == THREE_FOUR] or None,
                       "the second signature told")
            seven.session.send_operation_call(transport[ID], "request_transport_stop")
            seven.wait_for_call("transport_stopped", since=since)
            calls = [c for c in seven.changes[since:]
                     if c["kind"] == "call" and c["operation"] == "set_value_from_automation_playback"]
            self.assertTrue(all(c["object_id"] == held["signature"] for c in calls), calls)
            told = signatures_told(seven, since)
            still_running(self, p, seven)
            self.close(p)
        self.assertEqual(told[0], [FOUR_FOUR, 0.0, 0, 0, False], told)
        self.assertIn([THREE_FOUR, 1.0, 1, 0, False], told)


if __name__ == "__main__":
    unittest.main()
