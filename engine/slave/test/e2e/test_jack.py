"""The engine on a real JACK server (jackd with the dummy backend) through the audio configuration."""

import os
import shutil
import subprocess
import time
import unittest
import uuid

from test_engine_program import ENGINE, TIMEOUT, Engine, calls, configuration, wait_for_calls
from apppeer import AppPeer

CLIENT = "Ostrel Suite"


def jack_configuration():
    """An engine configuration with the JACK system selected: a stereo output bus connected to the first
    playback port, and a mono input bus."""
    device = {"$class": "jack_audio_io_device", "managed_object_ID": 11, "name": "JACK", "identifier": "jack",
              "user_defined_audio_input_buses": [
                  {"$class": "user_defined_audio_bus", "managed_object_ID": 12, "name": "In 1",
                   "bus_type": "mono", "channel_mapping": [0]}],
              "user_defined_audio_output_buses": [
                  {"$class": "user_defined_audio_bus", "managed_object_ID": 13, "name": "Out 1",
                   "bus_type": "stereo", "channel_mapping": [0, 1]},
                  # A mapping too short for a stereo bus: no ports rather than a read past its end.
                  {"$class": "user_defined_audio_bus", "managed_object_ID": 14, "name": "Broken",
                   "bus_type": "stereo", "channel_mapping": [2]}],
              "audio_output_connections": [
                  {"$class": "audio_io_device_connection", "managed_object_ID": 15, "channel": 0,
                   "client_name": "system", "port_name": "playback_1"},
                  {"$class": "audio_io_device_connection", "managed_object_ID": 16, "channel": 1,
                   "client_name": "nobody", "port_name": "nothing"}]}
    jack = {"$class": "jack_audio_host_api", "managed_object_ID": 10, "name": "JACK", "audio_device": device}
    result = configuration(active_id=-1)
    result["preferences"]["audio_preferences"]["audio_host_apis"] = [jack]
    return result


class JackServer:
    """jackd with the dummy backend under a name of its own; `error` says why it could not start."""

    def __init__(self):
        self.name = "ostrel-test-" + uuid.uuid4().hex[:8]
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        self.process = None
        self.error = None
        if shutil.which("jackd") is None or shutil.which("jack_wait") is None:
            self.error = "jackd is not installed"
            return
        self.process = subprocess.Popen(["jackd", "--no-realtime", "-n", self.name, "-d", "dummy", "-r", "48000",
                                         "-p", "256"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, env=self.env)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.error = "jackd exited: " + self.process.stderr.read()[-500:]
                return
            # jack_wait can answer 1 at once while the server is still starting.
            if self.tool("jack_wait", "-s", self.name, "-w", "-t", "5").returncode == 0:
                return
            time.sleep(0.1)
        self.error = "jackd did not come up"

    def tool(self, *arguments):
        return subprocess.run(list(arguments), env=self.env, capture_output=True, text=True, timeout=TIMEOUT)

    def ports(self):
        return [line for line in self.tool("jack_lsp", "-s", self.name).stdout.splitlines() if line]

    def connections(self):
        """{port: [connected ports]} as jack_lsp -c prints them."""
        result, current = {}, None
        for line in self.tool("jack_lsp", "-s", self.name, "-c").stdout.splitlines():
            if line.startswith("   "):
                result[current].append(line.strip())
            elif line:
                current = line
                result[current] = []
        return result

    def stop(self):
        # A clean exit: a killed jackd keeps its slot in JACK's registry of servers, and only eight exist.
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None:
            self.process.stderr.close()


def wait_until(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(what)


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
class JackDeviceTest(unittest.TestCase):
    def setUp(self):
        self.server = JackServer()
        if self.server.error is not None:
            self.server.stop()
            self.skipTest("no JACK server: " + self.server.error)
        self.saved = {k: os.environ.get(k) for k in ("JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER")}
        os.environ.update(JACK_DEFAULT_SERVER=self.server.name, JACK_NO_START_SERVER="1")
        self.peer = AppPeer(timeout=TIMEOUT)
        self.engine = None

    def tearDown(self):
        if self.engine is not None:
            self.engine.kill()
        self.peer.close()
        self.server.stop()
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value

    def start(self):
        self.engine = Engine(self.peer.port)
        control = self.peer.accept()
        control.handshake(protocol="ControlSurfaceService", service="ControlSurfaceService")
        session = self.peer.accept()
        session.handshake(protocol="solvane/vantel_engine_configuration.engine_configuration",
                          service="engine_configuration")
        session.read_login_request()
        session.login_succeeded(jack_configuration())
        return session

    def test_device_opens_registers_ports_and_follows_the_server(self):
        session = self.start()
        [opened] = wait_for_calls(session, "engine_opened_audio_device", 1)
        self.assertEqual([a["value"] for a in opened["arguments"]], [48000, 256])

        ours = [p for p in self.server.ports() if p.startswith(CLIENT + ":")]
        self.assertEqual(sorted(ours), [CLIENT + ":In 1", CLIENT + ":Out 1-L", CLIENT + ":Out 1-R"])
        self.assertIn("system:playback_1", self.server.connections()[CLIENT + ":Out 1-L"])
        self.assertIn("Ignoring audio bus with an invalid channel mapping: Broken", "\n".join(self.engine.err))

        # The other clients' ports reach the application; ours never do.
        listed = [(c["arguments"][0]["value"], c["arguments"][1]["value"])
                  for c in calls(session, "add_audio_output_port") + calls(session, "add_audio_input_port")]
        self.assertIn(("system", "capture_1"), listed)
        self.assertIn(("system", "playback_2"), listed)
        self.assertNotIn(CLIENT, [client for client, _ in listed])

        connected = self.server.tool("jack_connect", "-s", self.server.name, CLIENT + ":Out 1-R",
                                     "system:playback_2")
        self.assertEqual(connected.returncode, 0, connected.stderr)
        self.assertIn(CLIENT + ":Out 1-R", self.server.connections()["system:playback_2"])

        # A new buffer size asks the application for a restart; the engine keeps running meanwhile.
        resized = self.server.tool("jack_bufsize", "128")
        self.assertEqual(resized.returncode, 0, resized.stderr)
        wait_for_calls(session, "restart_engine", 1)
        self.assertIsNone(self.engine.process.poll())

        # The server dies: the application hears of it, and the model still takes changes.
        self.server.stop()
        [died] = wait_for_calls(session, "audio_backend_died", 1)
        self.assertEqual(died["arguments"][0]["value"], "Jack client was shutdown")
        session.send_value_change(1, "active_document_service_id", 0)
        wait_for_calls(session, "engine_closed_audio_device", 1)
        self.assertIsNone(self.engine.process.poll())

    def test_a_stopped_server_fails_the_open_with_the_status_text(self):
        self.server.stop()
        wait_until(lambda: "not running" in self.server.tool("jack_wait", "-s", self.server.name, "-c").stdout,
                   "the server is still there")
        session = self.start()
        [failed] = wait_for_calls(session, "engine_failed_to_open_audio_device", 1)
        self.assertIn("Unable to connect to the JACK server", failed["arguments"][0]["value"])


if __name__ == "__main__":
    unittest.main()
