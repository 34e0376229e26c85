"""Notes through the real engine on a JACK server (jackd with the dummy backend): a note played into a note input of
the engine's MIDI system reaches a project's control-script note source, and a direct MIDI output of the project
that lists that source sends it through a JACK MIDI port to a JACK MIDI monitor (jack_midi_dump)."""

import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_engine_program import ENGINE, TIMEOUT  # noqa: E402
from test_jack import JackServer, wait_until  # noqa: E402
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer.midi_service import MidiService  # noqa: E402
from apppeer.project import max_object_id, object_like  # noqa: E402

NOTE_INPUT = 5
IDENTITY = list(range(128))


def add(schema, document, class_name, **values):
    return object_like(schema, class_name, max_object_id(document) + 1, **values)


def routed_project(schema, document, monitor_port):
    """`document` with a control-script source on note input 5 and a direct MIDI output to `monitor_port` that
    lists it as its source."""
    script = add(schema, document, "control_script_note_source", control_surface_note_input_id=NOTE_INPUT,
                 include_in_all_inputs=True)
    document["control_script_note_sources"] = [script]
    output = add(schema, document, "direct_midi_note_destination", midi_device_name=monitor_port,
                 midi_device_index=1, sources=[{"$ref": script["managed_object_ID"]}])
    document["direct_midi_note_destinations"] = [output]
    return document


class Monitor:
    """jack_midi_dump on the server; the lines it printed."""

    def __init__(self, server, name):
        self.process = subprocess.Popen(["jack_midi_dump", name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, env=server.env)
        self.lines = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def stop(self):
        self.process.terminate()
        self.process.wait(TIMEOUT)
        self.process.stdout.close()


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
class NoteRoutingThroughJackTest(unittest.TestCase):
    def setUp(self):
        self.server = JackServer()
        if self.server.error is not None:
            self.server.stop()
            self.skipTest("no JACK server: " + self.server.error)
        self.tools = []

    def tearDown(self):
        for tool in self.tools:
            tool.stop()
        self.server.stop()

    def test_a_note_of_a_note_input_comes_out_of_the_projects_direct_midi_output_on_jack(self):
        monitor = Monitor(self.server, "ostrel_monitor")
        self.tools.append(monitor)
        wait_until(lambda: any(p.startswith("ostrel_monitor:") for p in self.server.ports()), "the monitor came up")
        monitor_port = next(p for p in self.server.ports() if p.startswith("ostrel_monitor:"))

        environment = {"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1"}
        with ProjectEngine(environment=environment) as p:
            seven = p.server.projects[7]
            routed_project(p.server.schema, seven.document, monitor_port)
            control = p.server.wait_for_control()
            midi = MidiService(control, timeout=TIMEOUT)
            # The engine opens ports by name once its port list holds them.
            wait_until(lambda: any(monitor_port in [name for _, name in m["ports"]] for m in midi.messages()
                                   if m["kind"] == "PortsAdded"), "the engine listed the monitor's port")
            midi.add_virtual_ports(["keys"], [])
            midi.send("OpenInput", 0, "keys")
            midi.send("CreateNoteInput", 0, NOTE_INPUT, True)
            midi.send("SetNoteInputFilter", 0, NOTE_INPUT, [(0xE0, 0x80)])
            midi.send("SetNoteInputKeyTable", 0, NOTE_INPUT, IDENTITY)
            midi.send("SetNoteInputVelocityTable", 0, NOTE_INPUT, IDENTITY)
            midi.send("SetNoteInputConsumes", 0, NOTE_INPUT, True)
            open_project_seven(p)
            # The direct MIDI output opens its JACK port when the project's graph is built.
            wait_until(lambda: monitor_port in self.server.connections()
                       and self.server.connections()[monitor_port], "the output reached the monitor's port")
            midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x90, 60, 100)
            midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x80, 60, 0)

            def note_on_seen():
                return any("90 3c 64" in line.lower() for line in monitor.lines)
            try:
                wait_until(note_on_seen, "a note on of key 60 (velocity 100) on channel 1 at the monitor")
            except AssertionError:
                raise AssertionError("monitor saw %r; JACK connections %r; MIDI messages %r; engine: %s" % (
                    monitor.lines[-10:], self.server.connections(), midi.messages()[-10:],
                    "\n".join(p.engine.err[-40:])))
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)


if __name__ == "__main__":
    unittest.main()
