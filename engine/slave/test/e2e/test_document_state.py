"""A project's document state end to end: the real engine runs a project whose document carries a user's file
preview players, stretching track counts and media references, and the stand-in changes them while it plays."""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
import apppeer.project  # noqa: E402
from apppeer.project import find_object, max_object_id, object_like  # noqa: E402

from test_engine_program import TIMEOUT  # noqa: E402  (scaled in the sanitizer builds)
from test_project_opens import ProjectEngine  # noqa: E402

ID = "managed_object_ID"


class Ids:
    """Object ids above every id of a document."""

    def __init__(self, document):
        self.next = max_object_id(document) + 1

    def build(self, schema, class_name, **values):
        made = object_like(schema, class_name, self.next, **values)
        self.next = max_object_id(made) + 1
        return made


def preview_player(schema, ids, shown, follows_document):
    player = ids.build(schema, "file_preview_player", is_shown=shown)
    player["preview_transport"]["use_document_transport"] = follows_document
    return player


def add_user_with_players(project, schema):
    """A user with three players (shown in its own timing, shown with the document's, hidden) in the document."""
    ids = Ids(project.document)
    user = ids.build(schema, "per_user_engine_settings", user_name="alice")
    user["file_preview_players"] = [preview_player(schema, ids, True, False), preview_player(schema, ids, True, True),
                                    preview_player(schema, ids, False, False)]
    project.document["per_user_engine_settings"] = [user]
    return user, ids


def still_running(test, p, project, timeout=None):
    """The engine answers a round trip on the project's connection after everything sent before."""
    since = len(project.changes)
    project.session.send_operation_call(project.document[ID], "ask_engine_to_render_for_test",
                                        ["", 0.0, 1.0], sync=False, timeout=timeout)
    project.wait_for_call("engine_finished_test_rendering", since=since, timeout=timeout)
    test.assertIsNone(p.engine.process.poll(), p.engine.err)


class OpenedProjectTest(unittest.TestCase):
    """Opens project 7 (after `prepare` edits its document) and closes the engine, which must exit cleanly."""

    def open(self, p, prepare=None):
        p.server.wait_for_login()
        seven = p.server.projects[7]
        if prepare is not None:
            prepare(seven)
        p.server.set_value("engine_configuration", "active_document_service_id", 7)
        seven.wait_for_call("engine_connected")
        p.engine.wait_for_line("Connected to project 7")
        return seven

    def open_with_players(self, p):
        """Opens project 7 with a user and its three players (add_user_with_players): project, user, ids."""
        held = {}
        seven = self.open(p, lambda project: held.update(zip(("user", "ids"),
                                                             add_user_with_players(project, p.server.schema))))
        return seven, held["user"], held["ids"]

    def close(self, p):
        p.server.close_configuration()
        self.assertEqual(p.engine.wait(), 0, p.engine.err)
        self.assertFalse(any("Assertion failed" in line or "Illegal state" in line for line in p.engine.err),
                         p.engine.err)


class CommonAtomsProjectTest(OpenedProjectTest):
    """A project whose devices hold atoms of the common-atoms module, in a scratch folder `self.dir`: the stand-in
    encodes the document against that module."""

    DIR_PREFIX = "common-atoms-e2e-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.DIR_PREFIX)
        self.saved_module = apppeer.project.PROJECT_MODULE
        apppeer.project.PROJECT_MODULE = "vantel_common_atoms"

    def tearDown(self):
        apppeer.project.PROJECT_MODULE = self.saved_module
        shutil.rmtree(self.dir, ignore_errors=True)

def refused(p, mark, report, timeout=TIMEOUT):
    """Waits for the engine's refusal line naming `report` after standard error line `mark`: the line is read from
    the engine's pipe on a thread of its own and can arrive after the round trip that followed the change."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any("Refused a change from the peer: " in line and report in line for line in list(p.engine.err[mark:])):
            return
        time.sleep(0.02)
    raise AssertionError("no refusal naming %r in %r" % (report, p.engine.err[mark:]))

class DocumentStateTest(OpenedProjectTest):
    def test_preview_players_follow_the_peers_changes_while_the_project_plays(self):
        with ProjectEngine() as p:
            schema = p.server.schema
            seven, user, ids = self.open_with_players(p)
            session = seven.session
            players = user["file_preview_players"]
            self.assertIsNotNone(find_object(seven.document, "document_state"))

            session.send_value_change(players[2][ID], "is_shown", True)
            session.send_value_change(players[0][ID], "is_shown", False)
            session.send_value_change(players[1]["preview_transport"][ID], "use_document_transport", False)
            session.send_remove_item(user[ID], "file_preview_players", 1)
            still_running(self, p, seven)

            # A second user joins with a player; the first user's players are cleared; then all users go.
            second = ids.build(schema, "per_user_engine_settings", user_name="bob")
            second["file_preview_players"] = [preview_player(schema, ids, True, False)]
            session.send_insert_item(seven.document[ID], "per_user_engine_settings", 1, second)
            session.send_remove_all_items(user[ID], "file_preview_players")
            still_running(self, p, seven)
            session.send_remove_all_items(seven.document[ID], "per_user_engine_settings")
            still_running(self, p, seven)
            self.close(p)

    def test_structurally_wrong_changes_are_refused_and_leave_the_tree_as_it_was(self):
        with ProjectEngine() as p:
            schema = p.server.schema
            seven, user, ids = self.open_with_players(p)
            session = seven.session
            players = user["file_preview_players"]
            group = find_object(seven.document, "track_group")
            cases = [
                (lambda: session.send_insert_item(user[ID], "file_preview_players", 1000,
                                                  preview_player(schema, ids, True, False)),
                 "Index 1000 is outside 0 to 3 of member file_preview_players"),
                (lambda: session.send_insert_item(user[ID], "file_preview_players", -5,
                                                  preview_player(schema, ids, True, False)),
                 "Index -5 is outside 0 to 3 of member file_preview_players"),
                (lambda: session.send_remove_item(user[ID], "file_preview_players", 1000),
                 "Index 1000 is outside 0 to 2 of member file_preview_players"),
                (lambda: session.send_remove_item(user[ID], "file_preview_players", -1, delete=True),
                 "Index -1 is outside 0 to 2 of member file_preview_players"),
                # Still in the list: a second place would give it two parents.
                (lambda: session.send_insert_item(user[ID], "file_preview_players", 0, players[1][ID]),
                 "already"),
                (lambda: session.send_insert_item(user[ID], "file_preview_players", 0, group[ID]),
                 "which member file_preview_players"),
            ]
            for send, report in cases:
                mark = len(p.engine.err)
                send()
                still_running(self, p, seven)
                refused(p, mark, report)
            # The list still holds its three players: the last index takes a remove, the one past it does not.
            mark = len(p.engine.err)
            session.send_remove_item(user[ID], "file_preview_players", 2, delete=True)
            session.send_remove_item(user[ID], "file_preview_players", 2)
            still_running(self, p, seven)
            refused(p, mark, "Index 2 is outside 0 to 1")
            refusals = [line for line in p.engine.err[mark:] if "Refused a change from the peer: " in line]
            self.assertEqual(len(refusals), 1, p.engine.err[mark:])
            self.close(p)

    def test_a_deleted_or_replaced_object_leaves_no_node_pointing_at_it(self):
        with ProjectEngine() as p:
            schema = p.server.schema
            seven, user, ids = self.open_with_players(p)
            session = seven.session
            players = user["file_preview_players"]
            # Null on the player's own transport deletes it; a new one sent as data takes its place.
            session.send_set_pointer(players[0][ID], "preview_transport", None)
            session.send_value_change(players[0][ID], "is_shown", False)
            session.send_value_change(players[0][ID], "is_shown", True)
            still_running(self, p, seven)
            replacement = ids.build(schema, "file_preview_player", is_shown=True)["preview_transport"]
            session.send_set_pointer(players[0][ID], "preview_transport", replacement)
            still_running(self, p, seven)
            # A new player under the id of one in the list: the id names the new object from then on.
            reused = preview_player(schema, ids, True, False)
            reused[ID] = players[1][ID]
            session.send_insert_item(user[ID], "file_preview_players", 3, reused)
            session.send_value_change(players[1][ID], "is_shown", False)
            session.send_remove_item(user[ID], "file_preview_players", 1, delete=True)
            session.send_remove_all_items(user[ID], "file_preview_players")
            still_running(self, p, seven)
            self.close(p)

    def test_stretching_track_counts_size_the_pools_and_a_huge_count_is_capped(self):
        with ProjectEngine() as p:
            seven = self.open(p, lambda project: project.document.update(elastique_eco_track_count=1))
            doc = seven.document
            seven.session.send_value_change(doc[ID], "elastique_track_count", 1)
            # The capped pool's stretchers are made on the model thread, which a loaded machine slows: the wait
            # for it is scaled from this run's time for eight tracks. A count not capped would take for ever.
            started = time.monotonic()
            seven.session.send_value_change(doc[ID], "elastique_pro_track_count", 8)
            still_running(self, p, seven)
            capped = TIMEOUT + 2 * 256 / 8 * (time.monotonic() - started)
            seven.session.send_value_change(doc[ID], "elastique_pro_track_count", 2147483647)
            self.wait_for_error(p, "Stretching track count 2147483647 capped")
            seven.session.send_value_change(doc[ID], "elastique_pro_track_count", 0, timeout=capped)
            still_running(self, p, seven, timeout=capped)
            self.close(p)

    def test_a_test_render_on_a_device_that_cannot_render_still_answers(self):
        with ProjectEngine() as p:
            seven = self.open(p)
            since = len(seven.changes)
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_render_for_test",
                                              ["/nonexistent/render.wav", 0.0, 4.0], sync=False)
            seven.wait_for_call("engine_finished_test_rendering", since=since)
            self.wait_for_error(p, "Test rendering needs a running project on the rendering device")
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_clear_all_buffers", [], sync=False)
            still_running(self, p, seven)
            self.close(p)

    def test_media_references_to_missing_or_odd_files_leave_the_engine_running(self):
        def prepare(project):
            ids = Ids(project.document)
            manager = project.document["media_manager"]
            manager["engine_audio_file_references"] = [
                ids.build(p.server.schema, "engine_audio_file_reference", engine_lookup_id=1,
                          local_playback_path="/nonexistent/missing.wav"),
                ids.build(p.server.schema, "engine_audio_file_reference", engine_lookup_id=2,
                          local_playback_path="/nonexistent/odd.wav?not-a-number"),
            ]
            manager["prime_locations"] = [
                ids.build(p.server.schema, "sample_reference_prime_location",
                          local_playback_path="/nonexistent/missing.wav", interleaved_block_ranges=[5, -3, 7]),
                ids.build(p.server.schema, "sample_reference_prime_location",
                          local_playback_path="/nonexistent/missing.wav",
                          interleaved_block_ranges=[0, 2147483647]),
            ]

        with ProjectEngine() as p:
            seven = self.open(p, prepare)
            still_running(self, p, seven)
            self.close(p)

    def test_the_render_queue_answers_each_pending_task_once(self):
        with ProjectEngine() as p:
            held = {}

            def prepare(project):
                ids = Ids(project.document)
                held["tasks"] = [ids.build(p.server.schema, "rendering_task", start_beat_time=0.0, end_beat_time=4.0,
                                           real_time=False, dither=False) for _ in range(2)]
                project.document["queued_rendering_tasks"] = held["tasks"]

            seven = self.open(p, prepare)
            doc = seven.document
            since = len(seven.changes)
            seven.session.send_operation_call(doc[ID], "ask_engine_to_process_render_queue", [], sync=False)
            seven.wait(lambda: True if sum(1 for c in seven.changes[since:] if c["kind"] == "call"
                                           and c["operation"] == "finished_rendering") == 2 else None,
                       "both tasks finished")
            still_running(self, p, seven)
            mine = [c for c in seven.changes[since:] if c["kind"] in ("call", "value")
                    and c.get("operation", c.get("member")) in ("started_rendering", "finished_rendering",
                                                                "is_processing_rendering_queue")]
            self.assertEqual([c.get("operation", c.get("member")) for c in mine],
                             ["is_processing_rendering_queue", "started_rendering", "finished_rendering",
                              "started_rendering", "finished_rendering", "is_processing_rendering_queue"], mine)
            finished = [c for c in mine if c.get("operation") == "finished_rendering"]
            self.assertEqual([c["object_id"] for c in finished], [t[ID] for t in held["tasks"]])
            for call in finished:
                self.assertEqual(call["arguments"][0]["value"], False, call)
                self.assertIn("no audio outputs", call["arguments"][1]["value"], call)
            published = [c["value"] for c in mine if c.get("member") == "is_processing_rendering_queue"]
            self.assertEqual(published, [True, False])

            # Every task is finished now: a second request changes nothing.
            again = len(seven.changes)
            seven.session.send_operation_call(doc[ID], "ask_engine_to_process_render_queue", [], sync=False)
            still_running(self, p, seven)
            self.assertFalse(any(c.get("operation") == "started_rendering" or
                                 c.get("member") == "is_processing_rendering_queue" for c in seven.changes[again:]))
            self.close(p)

    def test_a_crash_request_ends_the_engine_through_the_abort_path_not_an_access_fault(self):
        with ProjectEngine() as p:
            seven = self.open(p)
            seven.session.send_operation_call(seven.document[ID], "crash_engine_audio_thread", [], sync=False)
            code = p.engine.wait()
            self.assertEqual(code, -signal.SIGABRT, p.engine.err)
            self.wait_for_error(p, "Crash of the audio thread requested by the application")

    def wait_for_error(self, p, text, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in p.engine.err):
                return
            time.sleep(0.02)
        self.fail("no error line with %r in %r" % (text, p.engine.err))


if __name__ == "__main__":
    unittest.main()
