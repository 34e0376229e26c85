"""A project opens end to end: the real engine, the stand-in serving the configuration and project documents."""

import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
import apppeer.project  # noqa: E402
from apppeer import EngineServer  # noqa: E402
from apppeer.project import ProjectService, find_object, max_object_id, object_like  # noqa: E402

from test_engine_program import TIMEOUT, Engine, calls, configuration, threads_left_at_exit, wait_for_calls  # noqa: E402


class ProjectEngine:
    """A stand-in serving projects 7 and 8 and an engine started against it."""

    def __init__(self, render=None, refuse=None, environment=None, document=None):
        self.render = render
        self.document = document
        self.refuse = refuse
        self.environment = dict(environment or {})

    def __enter__(self):
        # The engine prefixes its named objects; the stand-in opens and creates them under the same prefix.
        prefix = "po-" + os.urandom(4).hex()
        self.server = EngineServer(timeout=TIMEOUT, semaphore_prefix=prefix, document=self.document).__enter__()
        self.engine = None
        try:
            # The module is read now: a test that serves atoms switches apppeer.project.PROJECT_MODULE first.
            self.server.projects = {n: ProjectService(self.server.schema, n, prefix=prefix, timeout=TIMEOUT,
                                                      module=apppeer.project.PROJECT_MODULE)
                                    for n in (7, 8)}
            if self.refuse:
                self.server.projects[7].refusal = self.refuse
            saved = {k: os.environ.get(k) for k in self.environment}
            os.environ.update(self.environment)
            try:
                if self.render is None:
                    self.engine = Engine(self.server.port, prefix=prefix)
                else:
                    self.engine = Engine(self.server.port, "--render", 7, *self.render, "host32", "host64",
                                         prefix=prefix)
            finally:
                for k, v in saved.items():
                    if v is None:
                        os.environ.pop(k, None)
                    else:
                        os.environ[k] = v
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.engine is not None and self.engine.process.poll() is None:
            self.engine.process.kill()
            self.engine.wait()
        for project in self.server.projects.values():
            project.close()
        self.server.__exit__(*exc)


def wait_for_match(engine, pattern, start=0, timeout=TIMEOUT):
    """The first output line from index `start` on that matches `pattern`: (index, match)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for i, line in enumerate(list(engine.out[start:]), start):
            found = re.search(pattern, line)
            if found:
                return i, found
        time.sleep(0.02)
    raise AssertionError("no line matching %r in %r" % (pattern, engine.out[start:]))


def wait_for_error_line(engine, text, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not any(text in line for line in engine.err):
        if time.monotonic() > deadline:
            raise AssertionError("no line %r in %r" % (text, engine.err))
        time.sleep(0.02)


def open_project_seven(p):
    p.server.wait_for_login()
    p.server.set_value("engine_configuration", "active_document_service_id", 7)
    seven = p.server.projects[7]
    seven.wait_for_call("engine_connected")
    p.engine.wait_for_line("Connected to project 7")
    return seven


class ProjectOpensTest(unittest.TestCase):
    def test_project_seven_connects_switches_and_shuts_down(self):
        with ProjectEngine(environment={"OSTREL_ENGINE_TEST_HOOKS": "true"}) as p:
            server, engine = p.server, p.engine
            server.wait_for_login()
            server.set_value("engine_configuration", "active_document_service_id", 7)
            seven = server.projects[7]
            seven.wait_for_call("engine_connected")
            engine.wait_for_line("Connected to project 7")
            self.assertEqual(seven.preambles[0], (1, 48000, 256))

            # A value change from the peer reaches the graph before the project is left.
            group = find_object(seven.document, "track_group")
            mark = len(engine.out)
            seven.session.send_value_change(group["managed_object_ID"], "active", False)
            wait_for_match(engine, r"Test hook: track group active 0 applied in block \d+", mark)

            server.set_value("engine_configuration", "active_document_service_id", 8)
            server.projects[8].wait_for_call("engine_connected")
            engine.wait_for_line("Project disconnecting from has been deleted")
            engine.wait_for_line("Disconnected from project 7")
            engine.wait_for_line("Connected to project 8")

            server.set_value("engine_configuration", "active_document_service_id", 7)
            seven.wait_for_sessions(2)
            engine.wait_for_line("Disconnected from project 8")
            self.assertEqual(sum("Connected to project 7" in line for line in engine.out) >= 1, True)
            seven.wait(lambda: True if seven.count_calls("engine_connected") >= 2 else None, "second connect")

            server.close_configuration()
            self.assertEqual(engine.wait(), 0, engine.err)

    def test_a_value_change_takes_effect_in_the_first_block_after_its_batch(self):
        with ProjectEngine(environment={"OSTREL_ENGINE_TEST_HOOKS": "true"}) as p:
            seven = open_project_seven(p)
            group = find_object(seven.document, "track_group")
            self.assertIsNotNone(group)
            for active in (False, True, False):
                mark = len(p.engine.out)
                seven.session.send_value_change(group["managed_object_ID"], "active", active)
                # The ticks commit batches of their own: the peer's is the one carrying its value.
                i, committed = wait_for_match(p.engine, r"Test hook: batch committed after block (\d+) \(block (\d+) "
                                              r"when the commit began\) with track group active %d" % active, mark)
                _, applied = wait_for_match(p.engine, r"Test hook: track group active (\d) applied in block (\d+)", i)
                self.assertEqual(applied.group(1), "1" if active else "0")
                # The block that was already under way may still take the batch; the next one must. Blocks that
                # began while the commit ran (this thread held up on a loaded machine) may have taken it earlier.
                after, before, block = int(committed.group(1)), int(committed.group(2)), int(applied.group(2))
                self.assertTrue(before <= block <= after + 1, (block, p.engine.out[mark:]))
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_opening_a_project_fills_each_stretch_pool_for_its_track_count(self):
        # The pools in their order: the kit mode's track count of the project sizes each one, three mono and three
        # stereo instances a track.
        counts = {"elastique_track_count": 1, "elastique_pro_track_count": 2, "elastique_eco_track_count": 0,
                  "elastique_solo_track_count": 3}
        with ProjectEngine(environment={"OSTREL_ENGINE_TEST_HOOKS": "true"}) as p:
            seven = p.server.projects[7]
            seven.document.update(counts)
            mark = len(p.engine.out)
            open_project_seven(p)

            def pools(start):
                held = {}
                for pool in range(4):
                    _, found = wait_for_match(p.engine, r"Test hook: stretch pool %d holds (\d+) mono and (\d+) "
                                              r"stereo instances" % pool, start)
                    held[pool] = (int(found.group(1)), int(found.group(2)))
                return held

            self.assertEqual(pools(mark), {pool: (3 * n, 3 * n) for pool, n in enumerate(counts.values())},
                             p.engine.out[mark:])
            # A count the application changes resizes its own pool.
            mark = len(p.engine.out)
            seven.session.send_value_change(seven.document["managed_object_ID"], "elastique_pro_track_count", 1)
            _, found = wait_for_match(p.engine, r"Test hook: stretch pool (\d) holds (\d+) mono and (\d+) stereo", mark)
            self.assertEqual(found.groups(), ("1", "3", "3"))
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_a_stalled_device_is_reported_once(self):
        # 48,000 Hz and 256 frames: the device stops after about half a second of audio.
        with ProjectEngine(environment={"OSTREL_TEST_DEVICE_STALL_AFTER_BLOCKS": "100"}) as p:
            seven = open_project_seven(p)
            seven.wait_for_call("device_stopped_responding", timeout=12)
            # The watchdog disarms itself: no second report follows.
            time.sleep(2.5)
            self.assertEqual(seven.count_calls("device_stopped_responding"), 1)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_a_device_stalling_under_a_real_time_bounce_ends_the_bounce_and_is_reported_once(self):
        # About 2 s of blocks, then the device stops; the bounce would need 8 s.
        with ProjectEngine(environment={"OSTREL_TEST_DEVICE_STALL_AFTER_BLOCKS": "400"}) as p:
            seven = p.server.projects[7]
            document = seven.document
            next_id = max_object_id(document) + 1
            sub = object_like(p.server.schema, "audio_rendering_sub_task", next_id, output_index=0,
                              source_object={"$ref": document["transport"]["managed_object_ID"]},
                              output_file=os.path.join(os.environ.get("TMPDIR", "/tmp"), "stall-%d.wav" % os.getpid()),
                              streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
            document["queued_rendering_tasks"] = [
                object_like(p.server.schema, "rendering_task", next_id + 10, start_beat_time=0.0, end_beat_time=16.0,
                            real_time=True, dither=False, bit_depth="int16", sub_tasks=[sub])]
            open_project_seven(p)
            seven.session.send_operation_call(document["managed_object_ID"], "ask_engine_to_process_render_queue", [],
                                              sync=False)
            finished = seven.wait_for_call("finished_rendering", timeout=15)
            self.assertEqual([a["value"] for a in finished["arguments"]][:2],
                             [False, "The audio device stopped during the real-time bounce"])
            seven.wait_for_call("device_stopped_responding", timeout=12)
            time.sleep(2.5)
            self.assertEqual(seven.count_calls("device_stopped_responding"), 1)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)
        try:
            os.unlink(sub["output_file"])
        except FileNotFoundError:
            pass

    def test_refused_project_login_is_retried_after_a_pause(self):
        with ProjectEngine(refuse="no such project") as p:
            p.server.wait_for_login()
            p.server.set_value("engine_configuration", "active_document_service_id", 7)
            seven = p.server.projects[7]
            seven.wait_for_sessions(2, timeout=5)
            seven.refusal = None
            seven.wait_for_call("engine_connected", timeout=15)
            self.assertTrue(any("Login refused for project 7" in line for line in p.engine.err))
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0)

    def test_a_project_whose_engine_fails_to_start_is_closed_and_the_next_one_opens(self):
        with tempfile.TemporaryDirectory() as scratch:
            # The assertion dialog answers "Throw" (the third button): the failed assertion throws.
            answer = os.path.join(scratch, "answer-throw")
            with open(answer, "w") as script:
                script.write("#!/bin/sh\nexit 103\n")
            os.chmod(answer, 0o755)
            cases = [
                ("true", {}, "Could not start the project's engine: Test hook: the first start fails"),
                ("assertion", {"INTERACTIVE_ASSERTS": "true", "MESSAGE_DIALOG_COMMAND": answer},
                 "Could not start the project's engine: Assertion failed"),
            ]
            for hook, extra, report in cases:
                with self.subTest(hook):
                    failing = {"OSTREL_ENGINE_TEST_HOOKS": "true", "OSTREL_ENGINE_TEST_FAIL_FIRST_START": hook, **extra}
                    self.check_a_failed_start_is_closed(failing, report)

    def check_a_failed_start_is_closed(self, failing, report):
        with ProjectEngine(environment=failing) as p:
            p.server.wait_for_login()
            p.server.set_value("engine_configuration", "active_document_service_id", 7)
            seven = p.server.projects[7]
            seven.wait_for_sessions(1)
            wait_for_error_line(p.engine, report)
            # The engine ends the failed open itself: the application is not left waiting for "engine_connected".
            seven.session.wait_client_closed()
            self.assertEqual(seven.count_calls("engine_connected"), 0)
            self.assertFalse(any("EventDrivenThread crashed" in line for line in p.engine.err), p.engine.err)

            p.server.set_value("engine_configuration", "active_document_service_id", 8)
            p.server.projects[8].wait_for_call("engine_connected")
            p.engine.wait_for_line("Disconnected from project 7")
            p.engine.wait_for_line("Connected to project 8")
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

        with ProjectEngine(render=(44100, 512), environment=failing) as p:
            p.server.projects[7].wait_for_sessions(1)
            self.assertEqual(p.engine.wait(), 1, p.engine.err)
            wait_for_error_line(p.engine, report)

    def test_render_mode_opens_its_project_and_exits_zero_when_it_closes(self):
        with ProjectEngine(render=(44100, 512), environment={"OSTREL_ENGINE_TEST_HOOKS": "true"}) as p:
            seven = p.server.projects[7]
            seven.wait_for_call("engine_connected")
            self.assertEqual(seven.preambles[0], (1, 44100, 512))
            seven.session.close()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)
            self.assertEqual(threads_left_at_exit(p.engine), [], p.engine.out)

    def test_render_mode_exits_one_on_a_refused_login(self):
        with ProjectEngine(render=(48000, 256), refuse="closed") as p:
            self.assertEqual(p.engine.wait(), 1)
            self.assertTrue(any("Login failed: " in line for line in p.engine.err), p.engine.err)


class MalformedDocumentTest(unittest.TestCase):
    """Document data from the peer that the engine cannot use: each case gets its log line, the project still
    connects, the engine still answers and ends with exit 0."""

    def run_case(self, prepare, lines):
        with ProjectEngine() as p:
            seven = p.server.projects[7]
            prepare(p.server.schema, seven.document)
            open_project_seven(p)
            for line in lines:
                wait_for_match_in(p.engine, line)
            since = len(seven.changes)
            seven.session.send_operation_call(seven.document["managed_object_ID"], "ask_engine_to_render_for_test",
                                              ["", 0.0, -1.0], sync=False)
            seven.wait_for_call("engine_finished_test_rendering", since=since)
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_refused_shared_memory_and_bad_media_references(self):
        def prepare(schema, document):
            # A name that would leave the shared-memory folder (the stand-in makes its memory under its own).
            document["engine_shared_memory_name"] = "../escape"
            manager = document["media_manager"]
            next_id = max_object_id(document) + 1
            manager["engine_audio_file_references"] = [
                object_like(schema, "engine_audio_file_reference", next_id, engine_lookup_id=1,
                            local_playback_path="/nonexistent/a.wav?twelve")]
            manager["prime_locations"] = [
                object_like(schema, "sample_reference_prime_location", next_id + 10,
                            local_playback_path="/nonexistent/a.wav", interleaved_block_ranges=[4, 2, 7])]

        self.run_case(prepare, [r'Refused engine shared memory "\.\./escape" of 4 blocks of 4096 bytes',
                                r"Sample path has no item number after its last '\?', read as a plain path",
                                r"Could not load sample file /nonexistent/a\.wav\?twelve",
                                r"Prime location block ranges of odd length",
                                r"Prime location block range refused: 4\.\.2"])

    def test_a_shared_memory_slot_outside_the_mapped_chunks(self):
        def prepare(schema, document):
            document["transport"]["engine_shared_memory_helper"]["shared_memory_id"] = 0x7FFF0000

        self.run_case(prepare, [r"Shared memory slot %d refused: Shared memory chunk 127 .* is too large" % 0x7FFF0000])


class AudioDeviceFailureTest(unittest.TestCase):
    def test_a_device_that_fails_to_open_or_to_start_is_reported_closed_and_the_engine_runs_on(self):
        for identifier, message in (("error-on-open", "Dummy error opening device"),
                                    ("error-on-start-processing", "Dummy error starting processing")):
            with self.subTest(identifier), ProjectEngine(document=configuration(-1, identifier)) as p:
                session = p.server.wait_for_login()
                [failed] = wait_for_calls(session, "engine_failed_to_open_audio_device", 1)
                self.assertIn(message, str(failed["arguments"]))
                wait_for_match_in(p.engine, "Error opening audio io device: " + message)
                # Closed and released: no device thread runs, and no device counts as opened.
                self.assertNotIn("Test audio devi", p.engine.threads())
                self.assertEqual(calls(session, "engine_opened_audio_device"), [])
                self.assertIsNone(p.engine.process.poll(), p.engine.err)
                p.server.close_configuration()
                self.assertEqual(p.engine.wait(), 0, p.engine.err)


def wait_for_match_in(engine, pattern, timeout=TIMEOUT):
    """The first line of standard output or standard error that matches `pattern`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for line in list(engine.out) + list(engine.err):
            if re.search(pattern, line):
                return line
        time.sleep(0.02)
    raise AssertionError("no line matching %r in %r / %r" % (pattern, engine.out, engine.err))


if __name__ == "__main__":
    unittest.main()
