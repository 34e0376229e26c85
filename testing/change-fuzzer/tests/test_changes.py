import copy
import math
import os
import random
import tempfile
import unittest

from apppeer import Schema
from apppeer.schema import ID_MEMBER

from changefuzz import changes as C
from changefuzz import project as P
from changefuzz import run

SCHEMA = Schema.load()
MEDIA = [os.path.join(tempfile.gettempdir(), "tone-%d-%d.wav" % tone) for tone in P.TONES]


def summed(group):
    """The ids a group's master sums and waits for, against what its children (return tracks too) are."""
    master = group["master_track"]
    children = [P.child_source(child) for child in group["owned_main_tracks"] + group["owned_effect_tracks"]]
    return (sorted(s["$ref"] for s in master["input_summation_point"]["sources"]),
            sorted(source[ID_MEMBER] for source, _ in children),
            sorted(t["$ref"] for t in master["prerequisite_tracks"]),
            sorted(track[ID_MEMBER] for _, track in children))


class ChangesTest(unittest.TestCase):
    def test_every_change_leaves_a_routed_project_with_no_dangling_reference(self):
        kinds = list(C.KINDS)
        for seed in range(40):
            project = P.build_project(SCHEMA, seed, MEDIA)
            rng = random.Random(seed)
            for step in range(12):
                change = C.generate(project, rng, kinds)
                if change is None:
                    break
                with self.subTest(seed=seed, step=step, change=C.describe(change)):
                    known = set(P.objects(project.document))
                    batches = C.apply(project, copy.deepcopy(change))
                    self.assertIsNotNone(batches, "a generated change fits the project it was made for")
                    self.assertEqual(P.dangling(project.document), [])
                    for group in P.groups_of(project.document):
                        sources, children, waits, tracks = summed(group)
                        self.assertEqual(sources, children, "a group's master sums exactly its children")
                        self.assertEqual(waits, tracks, "and waits for exactly them")
                    after = set(P.objects(project.document))
                    for i, batch in enumerate(batches):
                        # A later batch acts only on what the earlier ones left: the engine refuses the rest.
                        allowed = after if i else after | known
                        for request in batch:
                            if request[0] not in ("restart", "await"):
                                self.assertIn(request[1], allowed, request)

    def test_a_deletion_before_its_unrouting_comes_in_two_batches(self):
        for seed in range(10):
            project = P.build_project(SCHEMA, seed, MEDIA)
            track = next(t for t in P.tracks_of(project).values() if project.kinds[t[ID_MEMBER]] != "return")
            routed = {s[ID_MEMBER] for s in (track["post_fader_source_with_delay"], track["post_fader_source"])}
            first, second = C.apply(project, {"kind": "track_delete_unrouted", "track": track[ID_MEMBER]})
            self.assertEqual([r[0] for r in first], ["remove"])
            self.assertTrue(first[0][4], "the track is deleted")
            self.assertTrue(second, "its routing is taken out afterwards")
            self.assertTrue(all(r[0] == "remove" and not r[4] for r in second))
            self.assertFalse(routed & set(P.dangling(project.document)))

    def test_a_queued_launch_position_is_jumped_to_before_the_transport_restarts(self):
        # A project opened fresh queues nothing: the changed engine must have taken its jump before it plays from the
        # start again. A value the engine refuses queues nothing either.
        jump = [("await", "engine_jumped_to_queued_position")]
        cases = [("queued_arranger_launch_position", 6.5e8, True), ("queued_arranger_launch_position", 1e12, True),
                 ("queued_arranger_launch_position", 0.0, True), ("queued_arranger_launch_position", -1.0, False),
                 ("queued_arranger_launch_position", math.inf, False), ("playback_start_time", 6.5e8, False)]
        for member, value, jumps in cases:
            with self.subTest(member=member, value=value):
                project = P.build_project(SCHEMA, 3, MEDIA)
                batches = C.apply(project, {"kind": "transport_value", "member": member, "value": value})
                self.assertEqual(batches[0][0][2:], (member, value))
                self.assertEqual(batches[1:], ([jump] if jumps else []) + [[("restart",)]])

    def test_the_fresh_project_keeps_a_value_the_engine_refused(self):
        # The engine refuses a value that is not finite and plays on with the one it had: so must the project opened
        # fresh. A finite value out of range is stored as sent, as both engines clamp it alike.
        project = P.build_project(SCHEMA, 3, MEDIA)
        transport = project.document["transport"]
        tempo = P.find_object(transport, "tempo_value_atom")
        volume = next(iter(P.tracks_of(project).values()))["mixer"]["volume"]
        cases = [({"kind": "tempo", "value": math.nan}, tempo, "value", P.TEMPO),
                 ({"kind": "tempo", "value": 5000.0}, tempo, "value", 5000.0),
                 ({"kind": "tempo", "value": 90.0}, tempo, "value", 90.0),
                 ({"kind": "nonfinite", "atom": volume[ID_MEMBER], "value": -math.inf}, volume, "value",
                  volume["value"]),
                 ({"kind": "volume", "atom": volume[ID_MEMBER], "value": 0.25}, volume, "value", 0.25),
                 ({"kind": "transport_value", "member": "playback_start_time", "value": math.inf}, transport,
                  "playback_start_time", 0.0),
                 ({"kind": "transport_value", "member": "loop_start_time_in_seconds", "value": math.nan}, transport,
                  "loop_start_time_in_seconds", transport["loop_start_time_in_seconds"]),
                 ({"kind": "transport_value", "member": "playback_start_time", "value": -4.0}, transport,
                  "playback_start_time", -4.0)]
        for change, obj, member, kept in cases:
            with self.subTest(change=C.describe(change)):
                batches = C.apply(project, dict(change))
                self.assertEqual(batches[0], [("value", obj[ID_MEMBER], member, change["value"])],
                                 "the engine is sent the value all the same")
                self.assertEqual(obj[member], kept)

    def test_a_restart_past_a_launched_clips_file_leaves_it_silent_opened_fresh_too(self):
        # The restarted engine resumes a launched clip at the start less its launch position; a project opened fresh
        # launches it from its beginning. Past the end of its file only launching nothing there sounds the same.
        starts = [(6.5e8, False), (1e12, False), (50.0, True), (0.0, True), (-4.0, True), (math.inf, True),
                  (math.nan, True)]
        cases = [("playback_start_time", value, launches) for value, launches in starts] + [
                 ("queued_arranger_launch_position", 6.5e8, True), ("loop_start_time_in_seconds", 1e15, True)]
        for member, value, launches in cases:
            with self.subTest(member=member, value=value):
                project = P.build_project(SCHEMA, 10, MEDIA)
                launched = set(project.launched)
                self.assertEqual(len(launched), 2)
                C.apply(project, {"kind": "transport_value", "member": member, "value": value})
                self.assertEqual(project.launched, launched if launches else set())
                self.assertEqual(run.State(project, 0, True).launched, project.launched, "what the fresh one launches")
        # The rule holds for the starts generated: before every launch, or past every file by more than a capture.
        past = P.FILE_BEATS + run.capture_frames(8, run.CLICK_WINDOW) / run.FRAMES_PER_BEAT
        generated = [v for member, values in C.TRANSPORT_VALUES if member == "playback_start_time" for v in values]
        self.assertTrue(all(v <= 0.0 or v >= past or not math.isfinite(v) for v in generated), generated)

    def test_a_restart_past_every_note_lets_the_instruments_hold_their_keys(self):
        # The voice keeps its last key's pitch after the note ends: restarted past the note clips, the changed engine
        # sounds it where the fresh project has never played a note. The outputs a note track reaches compare so;
        # the drone's alone, and the render, which plays from beat 0 in both, are compared as before.
        cases = [("playback_start_time", 6.5e8, True), ("playback_start_time", 1e12, True),
                 ("playback_start_time", 50.0, False), ("playback_start_time", -4.0, False),
                 ("playback_start_time", math.inf, False), ("queued_arranger_launch_position", 6.5e8, False)]
        for member, value, held in cases:
            with self.subTest(member=member, value=value):
                project = P.build_project(SCHEMA, 16, MEDIA)
                C.apply(project, {"kind": "transport_value", "member": member, "value": value})
                state = run.State(project, 0, True)
                notes = "held" if held else "level"
                self.assertEqual(state.modes[:6], [notes, notes, "exact", "exact", notes, notes])
                self.assertEqual(state.render_mode, "level")

    def test_a_restart_from_before_beat_0_leaves_room_to_reach_it(self):
        # Both windows lie past beat 0, where the clips begin: the changed engine's capture holds the beats up to it.
        def restart(member, value):
            return {"kind": "transport_value", "member": member, "value": value}

        volume = {"kind": "volume", "atom": 1, "value": 0.5}
        cases = [([volume, restart("playback_start_time", -4.0)], 4.0), ([volume], 0.0),
                 ([restart("playback_start_time", 6.5e8)], 0.0), ([restart("playback_start_time", -math.inf)], 0.0),
                 ([restart("playback_start_time", math.nan)], 0.0),
                 ([restart("queued_arranger_launch_position", -1.0)], 0.0)]
        for sequence, beats in cases:
            with self.subTest(sequence=[C.describe(c) for c in sequence]):
                self.assertEqual(run.lead_in(sequence), beats)
                room = run.capture_frames(2, run.WINDOW, run.lead_in(sequence)) - run.capture_frames(2, run.WINDOW)
                self.assertEqual(room, round(beats * run.FRAMES_PER_BEAT))

    def test_every_clip_plays_past_the_capture_at_any_tempo(self):
        # After a tempo change the changed engine's window lies at the end of its capture, the fresh engine's near its
        # start: a clip the tempo ran to its end would sound in one and not the other.
        seconds = run.capture_frames(8, run.CLICK_WINDOW) / run.RATE
        for seed in range(12):
            project = P.build_project(SCHEMA, seed, MEDIA, with_metronome=True)
            clips = [o for o in P.objects(project.document).values() if o["$class"].endswith("_note_clip_event")]
            self.assertTrue(clips)
            for clip in clips:
                with self.subTest(seed=seed, clip=clip["name"]):
                    self.assertGreaterEqual(clip["duration"] * 60.0 / P.HIGHEST_TEMPO, seconds)
                    self.assertGreaterEqual(P.CLIP_SECONDS, seconds, "the file outlasts the capture too")

    def test_a_window_the_wall_clock_places_has_room_for_a_slow_start(self):
        # A start and two launches of the sanitizer engine on a loaded machine took over two seconds; one that takes
        # the whole capture is a hang, not a difference.
        earliest = run.grid_window_start(2.5, run.GRID_FRESH_SPEED, run.CLICK_WINDOW)
        self.assertLessEqual(earliest + run.PHASE + run.CLICK_WINDOW, run.FRESH_CAPTURE)
        with self.assertRaises(run.Failure) as raised:
            run.grid_window_start(run.FRESH_CAPTURE / run.GRID_FRESH_SPEED, run.GRID_FRESH_SPEED, run.WINDOW)
        self.assertEqual(raised.exception.kind, "hang")

    def test_the_render_compares_by_what_reaches_the_master_track(self):
        # Taken off the first output, the master track still carries its launcher clips, whose phase is their own.
        project = P.build_project(SCHEMA, 52015, MEDIA)
        master = project.document["track_group"]["master_track"]
        first = project.document["engine_hardware_audio_destinations"][0]
        self.assertIn("launcher", project.kinds.values())
        self.assertEqual(run.State(project, 0, False).render_mode, "level")
        C.apply(project, {"kind": "output_source", "destination": first[ID_MEMBER],
                          "remove": master["post_fader_source"][ID_MEMBER]})
        state = run.State(project, 0, False)
        self.assertEqual(state.modes[:2], ["exact", "exact"], "nothing reaches the first output")
        self.assertEqual(state.render_mode, "level")

    def test_a_sequence_follows_from_its_seed_and_a_change_that_no_longer_fits_is_skipped(self):
        factory = lambda: P.build_project(SCHEMA, 5, MEDIA)  # noqa: E731
        first = C.sequence(factory, 5, 8, list(C.KINDS))
        self.assertEqual(first, C.sequence(factory, 5, 8, list(C.KINDS)))
        project = factory()
        track = next(iter(P.tracks_of(project)))
        self.assertIsNotNone(C.apply(project, {"kind": "track_delete", "track": track}))
        self.assertIsNone(C.apply(project, {"kind": "active", "track": track, "value": False}))

    def test_the_fresh_project_drops_references_to_what_is_gone(self):
        document = {"$class": "a", ID_MEMBER: 1, "items": [{"$class": "b", ID_MEMBER: 2}],
                    "sources": [{"$ref": 2}, {"$ref": 9}], "target": {"$ref": 9}, "kept": {"$ref": 1}}
        self.assertEqual(P.without_dangling(document),
                         {"$class": "a", ID_MEMBER: 1, "items": [{"$class": "b", ID_MEMBER: 2}],
                          "sources": [{"$ref": 2}], "target": None, "kept": {"$ref": 1}})



class FakeLaunchEngine:
    """Takes what `run.launch` sends and answers each launch with the engine's report, one report per wait, as a
    launch point passes."""

    def __init__(self):
        self.schema = SCHEMA
        self.project = self
        self.session = self
        self.changes = []
        self.sent = []
        self._pending = []

    def set_pointer(self, object_id, member, target):
        return object_id, member, target

    def send_set_pointer(self, object_id, member, target):
        self.send([self.set_pointer(object_id, member, target)])

    def send(self, requests):
        self.sent.append(requests)
        self._pending += [{"kind": "call", "operation": "launched_on_engine", "track": r[0]} for r in requests]

    def wait(self, found, what, timeout=None):
        while found() is None:
            if not self._pending:
                raise AssertionError(f"waiting for {what}, which never comes")
            self.changes.append(self._pending.pop(0))
        return found()

    def wait_for_call(self, operation, since=0, timeout=None):
        return self.wait(lambda: next((c for c in self.changes[since:] if c["operation"] == operation), None),
                         operation)

    def failure(self, what, error):
        return AssertionError(f"{what}: {error}")


class LaunchTest(unittest.TestCase):
    def test_the_launcher_clips_launch_in_one_batch_and_each_launch_is_awaited(self):
        # Launched one at a time they start beats apart, and two clips of one file sum at a phase the tempo sets.
        project = P.build_project(SCHEMA, 10, MEDIA)
        tracks = sorted(P.owner_track(project.document, clip)[ID_MEMBER] for clip in project.launched)
        self.assertEqual(len(tracks), 2)
        for off, launched in ((None, tracks), (tracks[0], tracks[1:])):
            with self.subTest(off=off):
                document = copy.deepcopy(project.document)
                if off is not None:
                    P.objects(document)[off]["active"] = False
                engine = FakeLaunchEngine()
                run.launch(engine, document, project.launched)
                self.assertEqual([[r[0] for r in batch] for batch in engine.sent], [launched])
                self.assertTrue(all(r[1] == "queued_matrix_action" for r in engine.sent[0]))
                self.assertEqual([c["track"] for c in engine.changes], launched, "every launch is reported first")


if __name__ == "__main__":
    unittest.main()
