"""The serving mode against a small scripted engine: its control and configuration connections, the login
document, changes both ways, calls and their answers, refusals and the command line."""

import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import support
from apppeer import EngineServer, PeerError, PeerTimeout
from apppeer.encoding import build, decode_document
from apppeer.errors import EndOfData
from apppeer.values import make_value

# How long the serve command may take to end. It ends within a second alone and within a few on a loaded machine;
# the bound only tells a command that ends from one that never does.
EXIT_WAIT = 60

CONFIGURATION = ("solvane/vantel_engine_configuration.engine_configuration", "engine_configuration")
DEVICES = ["real-time", "real-time-4x", "testing", "error-on-open", "error-on-start-processing", "IO1x1"]


class FakeEngine:
    """The engine's two connections, played with the client-side pieces: blocking, every read time-limited."""

    def __init__(self, port, control=("ControlSurfaceService", "ControlSurfaceService"), service_id=None):
        self.port = port
        self.schema = support.schema()
        self.protocol = self.schema.protocol_model()
        self.model = self.schema.model("vantel_engine_configuration")
        self.control = support.FakeClient(port)
        if service_id is not None:
            self.control_status = self.control.request_service(service_id=service_id)
        else:
            self.control_status = self.control.request_service(*control)
        self.config = None
        self.document = None

    def log_in(self):
        """Opens the configuration connection (ending an earlier one) and logs in; the answer message."""
        if self.config is not None:
            self.config.close()
        self.config = support.FakeClient(self.port)
        status = self.config.request_service(*CONFIGURATION)
        if status != (0, None):
            raise AssertionError(f"configuration service refused: {status}")
        self.config.send_message({"$class": "login_request", "user_name": "", "password": ""})
        answer = self.config.read_message()
        if answer.is_a("login_succeeded_response"):
            self.document = decode_document(self.model, answer["document_data"])
        return answer

    def member_id(self, class_name, member):
        return self.schema.cls(class_name).member(member).id

    def call(self, object_id, class_name, operation, arguments=(), sync=False):
        """An operation call message: arguments as (value, type) pairs or typed value forms."""
        values = [make_value(self.protocol, v, t) for v, t in arguments]
        return build(self.protocol, {
            "$class": "sync_invoke_operation_request" if sync else "invoke_operation_request",
            "object_id": object_id, "operation_id": self.member_id(class_name, operation), "arguments": values})

    def send(self, *messages):
        """One message, or a composite of several."""
        if len(messages) == 1:
            self.config.send_message(messages[0])
        else:
            self.config.send_message(build(self.protocol, {"$class": "composite_request",
                                                           "requests": list(messages)}))

    def close(self):
        for c in (self.control, self.config):
            if c is not None:
                c.close()


def _device_call(engine, identifier, sync=False):
    return engine.call(5, "dummy_audio_host_api", "add_selectable_device_from_engine", [
        (identifier.title(), "string"), (identifier, "string"),
        ({"$type": "enum", "enum": "vantel_preferences.selectable_audio_device_state", "value": "active"}, None),
        ("", "string"), ("", "string"), ("", "string")], sync=sync)


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.server = EngineServer(schema=support.schema(), timeout=5)
        self.addCleanup(self.server.close)

    def engine(self, **kw):
        engine = FakeEngine(self.server.port, **kw)
        self.addCleanup(engine.close)
        return engine

    def test_a_whole_session_of_the_engine(self):
        self.server.set_value("engine_configuration", "active_document_service_id", -1)
        engine = self.engine()
        self.assertEqual((0, None), engine.control_status)
        engine.control.send(b"\x01\x02")
        answer = engine.log_in()
        self.assertTrue(answer.is_a("login_succeeded_response"), answer)

        # The document: schema defaults, the override, and the dummy system with its test device selected.
        root = engine.document
        self.assertEqual(-1, root["active_document_service_id"])
        self.assertTrue(root["are_engine_assertions_enabled"])
        self.assertFalse(root["should_check_document_invariants"])
        self.assertEqual(80, root["kesola_settings"]["uhd_fade_time"])
        system = root["preferences"]["audio_preferences"]["selected_audio_host_api"]
        self.assertEqual("dummy_audio_host_api", system.cls.name)
        self.assertIs(system, root["preferences"]["audio_preferences"]["configured_audio_host_apis"][0])
        device = system["selected_audio_device"]
        self.assertEqual(("testing", 48000.0, 256, 16, 16),
                         (device["identifier"], device["selected_sample_rate"], device["selected_block_size"],
                          device["input_count"], device["output_count"]))

        # The control connection stays open and records what the engine writes on it.
        control = self.server.wait_for_control()
        deadline = time.monotonic() + 5
        while bytes(control.received) != b"\x01\x02" and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(b"\x01\x02", bytes(control.received))
        self.assertFalse(control.closed)

        # Calls, one by one and in a composite, are recorded in order with decoded arguments.
        engine.send(*[_device_call(engine, d) for d in DEVICES])
        engine.send(engine.call(1, "engine_configuration", "engine_opened_audio_device",
                                [(48000, "int32"), (256, "int32")]))
        opened = self.server.wait_for_call("engine_opened_audio_device", arguments=[48000, 256])
        self.assertEqual((1, False), (opened["object_id"], opened["sync"]))
        devices = self.server.wait_for_calls("add_selectable_device_from_engine", len(DEVICES))
        self.assertEqual(DEVICES, [c["arguments"][1]["value"] for c in devices])
        self.assertEqual("active", devices[2]["arguments"][2]["value"])
        self.assertLess(devices[-1]["seq"], opened["seq"])

        # A synchronous call gets the default void answer.
        engine.send(engine.call(3, "audio_preferences", "host_api_failed_to_load", [("no driver", "string")],
                                sync=True))
        self.assertEqual("void_protocol_value", engine.config.read_message().cls.name)
        self.assertTrue(self.server.wait_for_call("host_api_failed_to_load")["sync"])

        # A value the engine publishes reaches the document; a value set by the test reaches the engine.
        engine.send(build(engine.protocol, {"$class": "string_value_change_request", "object_id": 5,
                                            "property_id": engine.member_id("audio_host_api", "error_message"),
                                            "value": "gone"}))
        self.assertEqual(5, self.server.wait_for_value("dummy_audio_host_api", "error_message", "gone")["object_id"])
        self.assertEqual("gone", self.server.value(5, "error_message"))
        self.server.set_value("engine_configuration", "should_simulate_underruns", True)
        change = engine.config.read_message()
        self.assertEqual(("bool_value_change_request", 1, True),
                         (change.cls.name, change["object_id"], change["value"]))
        self.assertEqual(engine.member_id("engine_configuration", "should_simulate_underruns"),
                         change["property_id"])
        self.assertTrue(self.server.value("engine_configuration", "should_simulate_underruns"))

        # Closing the configuration connection ends it for the engine; the control connection stays.
        self.server.close_configuration()
        engine.config.sock.settimeout(5)
        with self.assertRaises(EndOfData):
            engine.config.read_message()
        self.assertFalse(control.closed)
        engine.control.close()
        self.server.wait_for_control_closed()
        json.dumps(self.server.to_jsonable())

    def test_since_a_mark_only_later_calls_count(self):
        engine = self.engine()
        engine.log_in()
        engine.send(engine.call(1, "engine_configuration", "engine_closed_audio_device"))
        self.server.wait_for_call("engine_closed_audio_device")
        mark = self.server.mark()
        with self.assertRaises(PeerTimeout) as caught:
            self.server.wait_for_call("engine_closed_audio_device", since=mark, timeout=0.3)
        self.assertIn("no call seen", str(caught.exception))
        engine.send(engine.call(1, "engine_configuration", "restart_engine"))
        with self.assertRaises(PeerTimeout) as caught:
            self.server.wait_for_call("engine_closed_audio_device", since=mark, timeout=0.3)
        self.assertIn("restart_engine", str(caught.exception))
        engine.send(engine.call(1, "engine_configuration", "engine_closed_audio_device"))
        self.assertGreaterEqual(self.server.wait_for_call("engine_closed_audio_device", since=mark)["seq"], mark)
        self.assertEqual(3, len(self.server.calls()))
        self.assertEqual(2, len(self.server.calls("engine_closed_audio_device")))

    def test_a_message_it_cannot_read_breaks_the_connection_and_the_waits_say_so(self):
        engine = self.engine()
        engine.log_in()
        engine.config.send(b"\x00\x00\x7f\xff")   # no such class
        engine.config.sock.settimeout(5)
        self.assertEqual(b"", engine.config.read_to_end())
        with self.assertRaises(PeerTimeout) as caught:
            self.server.wait_for_call("engine_opened_audio_device", timeout=0.2)
        self.assertIn("configuration session 0 broke", str(caught.exception))

    def test_refused_login(self):
        self.server.refuse_login("Not today")
        engine = self.engine()
        answer = engine.log_in()
        self.assertEqual(("login_refused_response", "Not today"), (answer.cls.name, answer["reason"]))
        self.server.wait_for_login()
        engine.config.close()
        self.server.wait_for_configuration_closed()
        self.assertEqual([False], [e["accepted"] for e in self.server.events if e["event"] == "login_answered"])

    def test_answer_rules_and_manual_answers(self):
        self.server.set_answer_rules({"host_api_failed_to_load": {"value": 3, "type": "int32"},
                                      "add_selectable_device_from_engine": {"manual": True}})
        engine = self.engine()
        engine.log_in()
        engine.send(engine.call(3, "audio_preferences", "host_api_failed_to_load", [("x", "string")], sync=True))
        self.assertEqual(("int32_protocol_value", 3), (lambda m: (m.cls.name, m["value"]))(
            engine.config.read_message()))
        engine.send(_device_call(engine, "testing", sync=True))
        call = self.server.session.wait_for_call(operation="add_selectable_device_from_engine")
        self.assertEqual("testing", call["arguments"][1]["value"])
        self.server.session.answer_error()
        self.assertEqual("error_value", engine.config.read_message().cls.name)
        # Rules changed after login apply to the open session.
        self.server.set_answer_rules({"host_api_failed_to_load": {"error": True}})
        engine.send(engine.call(3, "audio_preferences", "host_api_failed_to_load", [("y", "string")], sync=True))
        self.assertEqual("error_value", engine.config.read_message().cls.name)

    def test_connections_are_told_apart_by_their_service(self):
        self.server.close()
        self.server = EngineServer(schema=support.schema(), timeout=5, control_service_id=12)
        self.addCleanup(self.server.close)
        for request in ({"service_id": 13}, {"protocol": "ControlSurfaceService", "service": "other"}):
            stranger = support.FakeClient(self.server.port)
            self.addCleanup(stranger.close)
            self.assertEqual((1, "Unknown service"), stranger.request_service(**request))
        engine = self.engine(service_id=12)
        self.assertEqual((0, None), engine.control_status)
        self.assertTrue(engine.log_in().is_a("login_succeeded_response"))
        self.assertEqual({"service_id": 12}, self.server.wait_for_control().session.service_request.to_jsonable())
        refused = [e for e in self.server.events if e["event"] == "service_refused"]
        self.assertEqual([{"service_id": 13}, {"protocol": "ControlSurfaceService", "service": "other"}],
                         [{k: e[k] for k in e if k in ("service_id", "protocol", "service")} for e in refused])

    def test_objects_are_named_by_id_name_or_path(self):
        s = self.server
        cases = [
            (1, "engine_configuration"), ("engine_configuration", "engine_configuration"),
            ("testing_device", "audio_io_device"), ("preferences/audio_preferences", "audio_preferences"),
            ("preferences/audio_preferences/selected_audio_host_api", "dummy_audio_host_api"),
            ("preferences/audio_preferences/configured_audio_host_apis[0]/configured_audio_devices[0]",
             "audio_io_device"),
            ("kesola_settings", "kesola_settings"),
        ]
        for name, class_name in cases:
            with self.subTest(name=name):
                self.assertEqual(class_name, s.object(name)["$class"])
        for name in (99, "preferences/nothing", "preferences/audio_preferences/configured_audio_host_apis[3]",
                     "preferences/audio_preferences/audio_host_apis[0]/selected_audio_device/x", ""):
            with self.subTest(name=name), self.assertRaises(PeerError):
                s.object(name)
        for member in ("preferences", "crash_engine", "no_such_member", "managed_object_ID"):
            with self.subTest(member=member), self.assertRaises(PeerError):
                s.set_value("engine_configuration", member, 1)
        for member, value in (("should_simulate_underruns", "yes"), ("recording_correction_offset", 2**40),
                              ("recording_correction_offset", True), ("plugin_host_executable_32", None)):
            with self.subTest(member=member, value=value), self.assertRaises(PeerError):
                s.set_value("engine_configuration", member, value)
            self.assertEqual(s.object("engine_configuration")[member],
                             support.schema().cls("engine_configuration").member(member).default_value())
        s.set_value("testing_device", "selected_block_size", 512)
        self.assertEqual(512, s.value("preferences/audio_preferences/selected_audio_host_api/selected_audio_device",
                                      "selected_block_size"))

    def test_a_value_set_after_login_is_in_the_next_login_document(self):
        engine = self.engine()
        engine.log_in()
        self.server.set_value("kesola_settings", "uhd_fade_time", 120)
        self.assertEqual(120, engine.config.read_message()["value"])
        self.server.close_configuration()
        again = engine.log_in()
        self.assertTrue(again.is_a("login_succeeded_response"))
        self.assertEqual(120, engine.document["kesola_settings"]["uhd_fade_time"])
        self.assertIs(self.server.sessions[1], self.server.wait_for_login(index=1))


class ServeCommandLineTest(unittest.TestCase):
    def run_serve(self, args, script=None):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        port_file, record = os.path.join(d.name, "port"), os.path.join(d.name, "record.json")
        # faulthandler: SIGABRT makes a command that did not end print its threads' stacks (see `ended`)
        argv = [sys.executable, "-X", "faulthandler", "-m", "apppeer", "serve", "--port-file", port_file,
                "--record", record, "--timeout", "5"] + args
        if script is not None:
            path = os.path.join(d.name, "script.json")
            with open(path, "w") as f:
                json.dump({"steps": script}, f)
            argv += ["--script", path]
        proc = subprocess.Popen(argv, cwd=support.ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, port_file, record

    def ended(self, proc):
        """(stdout, stderr) once it ended; a command still running after EXIT_WAIT fails the test with its stacks and
        its stderr."""
        try:
            return proc.communicate(timeout=EXIT_WAIT)
        except subprocess.TimeoutExpired:
            pass
        proc.send_signal(signal.SIGABRT)
        try:
            _, err = proc.communicate(timeout=EXIT_WAIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        self.fail(f"the serve command did not end within {EXIT_WAIT} s; its stderr:\n{err}")

    def wait_port(self, proc, port_file):
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            self.assertIsNone(proc.poll(), proc.stderr.read() if proc.poll() is not None else "")
            self.assertLess(time.monotonic(), deadline, "no port file")
            time.sleep(0.02)
        with open(port_file) as f:
            return int(f.read())

    def test_a_scripted_serve(self):
        proc, port_file, record = self.run_serve(
            ["--set", "engine_configuration:active_document_service_id=-1"],
            [{"op": "wait_control"}, {"op": "wait_login"},
             {"op": "expect_call", "operation": "engine_opened_audio_device", "arguments": [48000, 256]},
             {"op": "set", "object": "engine_configuration", "member": "play_partial_notes", "value": True},
             {"op": "close_configuration"}])
        engine = FakeEngine(self.wait_port(proc, port_file))
        self.addCleanup(engine.close)
        engine.log_in()
        self.assertEqual(-1, engine.document["active_document_service_id"])
        engine.send(engine.call(1, "engine_configuration", "engine_opened_audio_device",
                                [(48000, "int32"), (256, "int32")]))
        self.assertTrue(engine.config.read_message()["value"])
        out, err = self.ended(proc)
        self.assertEqual(0, proc.returncode, err)
        self.assertIn("listening on 127.0.0.1:", out)
        with open(record) as f:
            data = json.load(f)
        self.assertTrue(data["ok"])
        self.assertEqual(["engine_opened_audio_device"], [c["operation"] for c in data["changes"]])

    def test_a_failed_step_and_bad_arguments(self):
        proc, port_file, record = self.run_serve([], [{"op": "wait_login", "timeout": 0.2}])
        _, err = self.ended(proc)
        self.assertEqual(1, proc.returncode)
        self.assertIn("step 1 (wait_login)", err)
        with open(record) as f:
            self.assertFalse(json.load(f)["ok"])
        for args in (["--set", "engine_configuration:no_such_member=1"], ["--set", "nothing"],
                     ["--set", "engine_configuration:play_partial_notes=yes"]):
            with self.subTest(args=args):
                proc, _, _ = self.run_serve(args)
                _, err = self.ended(proc)
                self.assertEqual(2, proc.returncode, err)

    def test_serving_until_terminated(self):
        proc, port_file, record = self.run_serve(["--refuse-login", "closed"])
        engine = FakeEngine(self.wait_port(proc, port_file))
        self.addCleanup(engine.close)
        self.assertEqual("closed", engine.log_in()["reason"])
        proc.terminate()
        _, err = self.ended(proc)
        self.assertEqual(0, proc.returncode, err)
        with open(record) as f:
            data = json.load(f)
        self.assertEqual([False], [e["accepted"] for e in data["events"] if e["event"] == "login_answered"])
        self.assertEqual(1, len(data["controls"]))

    def test_a_terminate_signal_taken_by_a_serving_thread_ends_it(self):
        # The kernel may hand the process's SIGTERM to any of its threads; here it goes to one other than the main.
        # (Not SIGINT: a test run started in the background inherits it ignored.)
        proc, port_file, record = self.run_serve([])
        self.wait_port(proc, port_file)
        others = [int(t) for t in os.listdir(f"/proc/{proc.pid}/task") if int(t) != proc.pid]
        self.assertTrue(others, "the serve command runs no thread besides the main one")
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(0, libc.tgkill(proc.pid, others[0], signal.SIGTERM), os.strerror(ctypes.get_errno()))
        _, err = self.ended(proc)
        self.assertEqual(0, proc.returncode, err)
        with open(record) as f:
            self.assertTrue(json.load(f)["ok"])


if __name__ == "__main__":
    unittest.main()
