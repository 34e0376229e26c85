"""The real OstrelAudioEngine against the application stand-in (testing/app-peer)."""

import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import unittest.mock
import uuid

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import AppPeer  # noqa: E402

ENGINE = os.environ.get("OSTREL_AUDIO_ENGINE")
# The sanitizer builds run slower: their time-out factor stretches every wait.
TIMEOUT_FACTOR = float(os.environ.get("OSTREL_TEST_TIMEOUT_FACTOR", "1"))
TIMEOUT = 20 * TIMEOUT_FACTOR


def configuration(active_id=-1, device="testing"):
    """An engine configuration with the test audio system selected and one of its devices."""
    dummy = {"$class": "dummy_audio_host_api", "managed_object_ID": 10, "name": "Dummy",
             "configured_audio_devices": [{"$class": "audio_io_device", "managed_object_ID": 11, "name": "Testing",
                                           "identifier": device, "input_count": 2, "output_count": 2,
                                           "selected_sample_rate": 48000.0, "selected_block_size": 256}],
             "selected_audio_device": {"$ref": 11}}
    return {"$class": "engine_configuration", "managed_object_ID": 1,
            "active_document_service_id": active_id,
            "plugin_host_executable_32": "", "plugin_host_executable_64": "",
            "preferences": {"$class": "preferences", "managed_object_ID": 2,
                            "audio_preferences": {"$class": "audio_preferences", "managed_object_ID": 3,
                                                  "audio_host_apis": [dummy],
                                                  "configured_audio_host_apis": [{"$ref": 10}],
                                                  "selected_audio_host_api": {"$ref": 10}},
                            "midi_preferences": {"$class": "midi_preferences", "managed_object_ID": 4}},
            "kesola_settings": {"$class": "kesola_settings", "managed_object_ID": 5}}


class Engine:
    """One engine process with its output collected line by line."""

    def __init__(self, *arguments, prefix=None, environment=None):
        self.prefix = prefix or "ep-" + uuid.uuid4().hex[:8]
        env = dict(os.environ, BASE_NAMED_OBJECT_PREFIX=self.prefix, **(environment or {}))
        self.process = subprocess.Popen([ENGINE, *map(str, arguments)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        self.out, self.err = [], []
        self._readers = [threading.Thread(target=self._read, args=(self.process.stdout, self.out), daemon=True),
                         threading.Thread(target=self._read, args=(self.process.stderr, self.err), daemon=True)]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _read(stream, lines):
        for line in stream:
            lines.append(line.rstrip("\n"))

    def wait(self, timeout=TIMEOUT):
        code = self.process.wait(timeout)
        self._finish(timeout)
        return code

    def _finish(self, timeout=TIMEOUT):
        for reader in self._readers:
            reader.join(timeout)
        self.process.stdout.close()
        self.process.stderr.close()
        # The sanitizer build's UBSan reports stay on stderr (beside ASan, GCC's UBSan runtime ignores log_path)
        # and end the program, which a test that expects it to end would take for a clean exit.
        undefined = [line for line in self.err if ": runtime error: " in line]
        if undefined:
            raise AssertionError("undefined behaviour in the engine: %r" % undefined)

    def wait_for_line(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.out):
                return
            time.sleep(0.02)
        raise AssertionError("no line %r in %r" % (text, self.out))

    def threads(self):
        """{thread name: voluntary context switches} of the running process."""
        result = {}
        base = "/proc/%d/task" % self.process.pid
        for tid in os.listdir(base):
            try:
                with open(os.path.join(base, tid, "comm")) as f:
                    name = f.read().strip()
                with open(os.path.join(base, tid, "status")) as f:
                    switches = [int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches")]
                result[name] = switches[0] if switches else 0
            except OSError:
                pass
        return result

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        if not self.process.stdout.closed:
            self._finish()
        self.remove_stale_section()

    def remove_stale_section(self):
        """A killed engine leaves its plug-in audio section behind."""
        try:
            os.unlink("/dev/shm/%s.ostrel-plugin-audio-%d" % (self.prefix, self.process.pid))
        except FileNotFoundError:
            pass


def threads_left_at_exit(engine):
    """The names of the threads the test hook found running beside the main one as the engine left main."""
    [line] = [l for l in engine.out if l.startswith("Test hook: threads left at exit:")]
    return re.findall(r'"([^"]*)"', line)


def calls(session, operation):
    return [c for m in session.messages for c in session.change_records(m)
            if c["kind"] == "call" and c["operation"] == operation]


def wait_for_calls(session, operation, count, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = calls(session, operation)
        if len(found) >= count:
            return found
        time.sleep(0.02)
    raise AssertionError("%d %s calls expected, got %d" % (count, operation, len(calls(session, operation))))


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
class EngineProgramTest(unittest.TestCase):
    def setUp(self):
        self.peer = AppPeer(timeout=TIMEOUT)
        self.engine = None

    def tearDown(self):
        if self.engine is not None:
            self.engine.kill()
        self.peer.close()

    def start(self, active_id=-1, refuse=None, prefix=None, environment=None):
        self.engine = Engine(self.peer.port, prefix=prefix, environment=environment)
        control = self.peer.accept()
        control.handshake(protocol="ControlSurfaceService", service="ControlSurfaceService")
        session = self.peer.accept()
        session.handshake(protocol="solvane/vantel_engine_configuration.engine_configuration",
                          service="engine_configuration")
        session.read_login_request()
        if refuse is not None:
            session.login_refused(refuse)
        else:
            session.login_succeeded(configuration(active_id))
        return control, session

    def test_start_up_lines_in_order(self):
        control, session = self.start()
        self.engine.wait_for_line("Connecting to server ")
        lines = self.engine.out
        index = [next(i for i, l in enumerate(lines) if l.startswith(prefix))
                 for prefix in ("Detected instruction set: ", "Registering modules...", "Connecting to server ")]
        self.assertEqual(index, sorted(index))
        self.assertIn("Connecting to server :%d" % self.peer.port, lines)

    def test_active_minus_one_opens_the_test_device_and_zero_closes_it(self):
        control, session = self.start(active_id=-1)
        [opened] = wait_for_calls(session, "engine_opened_audio_device", 1)
        self.assertEqual([a["value"] for a in opened["arguments"]], [48000, 256])
        devices = wait_for_calls(session, "add_selectable_device_from_engine", 14)
        self.assertEqual([d["arguments"][1]["value"] for d in devices][:3], ["real-time", "real-time-4x", "testing"])
        # The device's thread runs blocks: it keeps waking up.
        first = self.engine.threads().get("Test audio devi")
        self.assertIsNotNone(first, self.engine.threads())
        time.sleep(0.3)
        self.assertGreater(self.engine.threads()["Test audio devi"], first + 10)
        # A change from the peer reaches the engine's object, which closes the device.
        session.send_value_change(1, "active_document_service_id", 0)
        wait_for_calls(session, "engine_closed_audio_device", 1)
        self.engine.wait_for_line("Closing audio device ...")
        self.assertNotIn("Test audio devi", self.engine.threads())

    def test_a_gone_reader_or_a_full_disk_signals_nothing_that_ends_the_engine(self):
        # SIGPIPE comes with a write to a server that exited (libjack's FIFOs), SIGXFSZ with one past the file-size
        # limit: each must fail that write and leave the engine running.
        control, session = self.start(active_id=-1)
        wait_for_calls(session, "engine_opened_audio_device", 1)
        for sent in (signal.SIGPIPE, signal.SIGXFSZ):
            os.kill(self.engine.process.pid, sent)
        time.sleep(0.5)
        self.assertIsNone(self.engine.process.poll(), "the engine ended")
        session.close()
        self.assertEqual(self.engine.wait(), 0, self.engine.err)

    def test_closed_configuration_connection_ends_with_zero_once_every_thread_joined(self):
        with unittest.mock.patch.dict(os.environ, {"OSTREL_ENGINE_TEST_HOOKS": "true"}):
            control, session = self.start(active_id=-1)
        wait_for_calls(session, "engine_opened_audio_device", 1)
        session.close()
        self.assertEqual(self.engine.wait(), 0)
        self.assertEqual(threads_left_at_exit(self.engine), [], self.engine.out)

    def test_jacks_own_messages_stay_off_standard_error_without_a_server(self):
        # The MIDI system looks for a JACK server at start-up; that there is none is no fault of the set-up.
        no_server = {"JACK_DEFAULT_SERVER": "ostrel-none-" + uuid.uuid4().hex[:8], "JACK_NO_START_SERVER": "1"}
        texts = ("Cannot connect to server", "jack server is not running")
        for debug in (False, True):
            with self.subTest(debug=debug):
                environment = dict(no_server, OSTREL_DEBUG_JACK="true" if debug else "")
                control, session = self.start(active_id=-1, environment=environment)
                wait_for_calls(session, "engine_opened_audio_device", 1)
                session.close()
                self.assertEqual(self.engine.wait(), 0, self.engine.err)
                self.assertEqual([line for line in self.engine.err if any(t in line for t in texts)], [])
                shown = [line for line in self.engine.out if line.startswith("JACK: ")]
                if debug:
                    # At debug level they are in the log, not dropped.
                    self.assertTrue(any(texts[1] in line for line in shown), self.engine.out)
                else:
                    self.assertEqual(shown, [])

    def test_refused_login_ends_with_one(self):
        control, session = self.start(refuse="no entry")
        self.assertEqual(self.engine.wait(), 1)
        self.assertIn("Failed to log into engine configuration: no entry", "\n".join(self.engine.err))

    def test_start_after_a_killed_engine(self):
        control, session = self.start(active_id=0)
        self.engine.wait_for_line("Connecting to server ")
        killed = self.engine
        killed.process.send_signal(signal.SIGKILL)
        killed.wait()
        stem = "/dev/shm/%s.ostrel-plugin-audio-" % killed.prefix
        left = stem + str(killed.process.pid)
        self.assertTrue(os.path.exists(left), "the killed engine left no section")
        # Sections that are no engine's leftover: a live process's, and names that only look alike.
        kept = [stem + str(os.getpid()), stem + "0", stem + "12x", stem + "0" + str(killed.process.pid)]
        for name in kept:
            with open(name, "wb"):
                pass
        try:
            # The next start under the same prefix sweeps the killed engine's section.
            control, session = self.start(active_id=-1, prefix=killed.prefix)
            wait_for_calls(session, "engine_opened_audio_device", 1)
            self.assertFalse(os.path.exists(left))
            self.assertIn("Removed %s, left behind by a process that ended" % left, self.engine.err)
            self.assertEqual([name for name in kept if not os.path.exists(name)], [])
        finally:
            for name in kept:
                if os.path.exists(name):
                    os.unlink(name)


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
class EngineCommandLineFailureTest(unittest.TestCase):
    def test_a_command_line_it_cannot_read_is_answered_with_the_usage(self):
        # Six arguments are not the render form: "--render" is read as the service id.
        for arguments, failure in [(["not-a-port"], "Invalid number: not-a-port"),
                                   (["--help"], "Invalid number: --help"),
                                   (["1234", "--render", "5", "48000", "512"], "Invalid number: --render")]:
            with self.subTest(arguments=arguments):
                engine = Engine(*arguments)
                self.assertEqual(engine.wait(), 1)
                failed = lines_after(engine.err, "Exception throw: " + failure)
                self.assertEqual(failed[:1], ["Usage: OstrelAudioEngine [PORT [SERVICE-ID [dpi-aware]]]"], engine.err)
                usage = "\n".join(failed)
                for word in ("PORT ", "SERVICE-ID ", "dpi-aware ", "--render ",
                             "OstrelAudioEngine PORT --render PROJECT-ID SAMPLE-RATE BLOCK-SIZE HOST32 HOST64"):
                    self.assertIn(word, usage)

    def test_nothing_listening_on_a_given_port_fails_without_a_second_try(self):
        # The next port listens: an engine that tried it as well (as it does without a port given) connects there.
        neighbour, port = listening_above_a_free_port()
        with neighbour:
            engine = Engine(port)
            self.assertEqual(engine.wait(), 1)
            self.assertEqual(lines_after(engine.err, "Exception throw: Could not connect: Connection refused"),
                             ["Tried 127.0.0.1 and ::1 on port %d" % port])
            neighbour.settimeout(0)
            with self.assertRaises(BlockingIOError, msg="the engine tried port %d too" % (port + 1)):
                neighbour.accept()[0].close()

    def test_nothing_listening_on_the_default_ports_names_both(self):
        for port in (1234, 1235):
            with socket.socket() as probe:
                probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    probe.bind(("127.0.0.1", port))
                except OSError:
                    self.skipTest("port %d is in use here" % port)
        engine = Engine()
        self.assertEqual(engine.wait(), 1)
        self.assertEqual(lines_after(engine.err, "Exception throw: Could not connect: Connection refused"),
                         ["Tried 127.0.0.1 and ::1 on port 1234, then on port 1235"])


def lines_after(lines, failure):
    """The lines after the one failure line, which must be there once."""
    failures = [i for i, line in enumerate(lines) if line.startswith("Exception throw: ")]
    if len(failures) != 1 or lines[failures[0]] != failure:
        raise AssertionError("not the one failure line %r in %r" % (failure, lines))
    return lines[failures[0] + 1:]


def listening_above_a_free_port():
    """(a socket listening on loopback port n + 1, n) where nothing listens on port n."""
    for _ in range(100):
        neighbour = socket.socket()
        neighbour.bind(("127.0.0.1", 0))
        port = neighbour.getsockname()[1] - 1
        probe = socket.socket()
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            neighbour.close()
            continue
        finally:
            probe.close()
        neighbour.listen(4)
        return neighbour, port
    raise AssertionError("no free port below a free port")


if __name__ == "__main__":
    unittest.main()
