"""The MIDI client of the real OstrelAudioEngine against the application stand-in's MIDI service side."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import EngineServer  # noqa: E402
from apppeer.midi_service import KINDS, MidiService, encode_message  # noqa: E402

ENGINE = os.environ.get("OSTREL_AUDIO_ENGINE")
from test_engine_program import TIMEOUT  # noqa: E402  (scaled in the sanitizer builds)
# (status == 144) and (data 2 > 0), the wire example of the expression language.
NOTE_ON_EXPRESSION = [0, 3, 23, 21, 144, 7, 25, 21, 0]
IDENTITY = list(range(128))

# One valid message of every kind the application sends; input 0 and output 0 are the virtual ports "vin"/"vout".
EVERY_KIND = [
    ("AddVirtualPortNames", ["vin"], ["vout"]),
    ("OpenInput", 0, "vin"),
    ("OpenOutput", 0, "vout"),
    ("CreateNoteInput", 0, 5, True),
    ("SetNoteInputFilter", 0, 5, [(0xF0, 0x90), (0xF0, 0x80)]),
    ("SetNoteInputKeyTable", 0, 5, IDENTITY),
    ("SetNoteInputVelocityTable", 0, 5, IDENTITY),
    ("SetNoteInputConsumes", 0, 5, True),
    ("SetNoteInputChannelMode", 0, 5, 3, 1, 2),
    ("SetNoteInputMpe", 0, 5, True, 0, 48),
    ("InjectIntoNoteInput", 0, 5, 0x90, 60, 100),
    ("SendShortMessage", 0, 0x403C90),
    ("SendSysex", 0, [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7]),
    ("SetInputCapture", False),
    ("ComputerKeyboardNoteOn", 60, 0.5),
    ("ComputerKeyboardNoteOff", 60, 0.0),
    ("OnscreenNoteOn", 62, 0.75),
    ("OnscreenNoteOff", 62, 0.0),
    ("OnscreenExpression2", 62, 200.0),
    ("OnscreenExpression5", 62, -3.0),
    ("OnscreenExpression6", 62, 0.5),
    ("InjectInputMessage", 0, 0x90, 60, 100),
    ("RemoveNoteInput", 0, 5),
    ("CloseOutput", 0),
    ("CloseInput", 0),
    ("RemoveVirtualPortNames", ["vin"], ["vout"]),
    ("EvaluateExpression", 0x90, 60, 100, 0, NOTE_ON_EXPRESSION),
]


class MidiEngine:
    """One engine with the stand-in serving it, and the MIDI side of its control connection."""

    def __enter__(self):
        self.server = EngineServer(timeout=TIMEOUT).__enter__()
        self.server.set_value("engine_configuration", "active_document_service_id", -1)
        env = dict(os.environ, BASE_NAMED_OBJECT_PREFIX="midi-" + uuid.uuid4().hex[:8])
        # A file, not a pipe: nobody reads the engine's log while it runs, and a full pipe would stall it.
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([ENGINE, str(self.server.port)], stdout=subprocess.DEVNULL,
                                        stderr=self.log, text=True, env=env)
        self.control = self.server.wait_for_control()
        self.server.wait_for_login()
        self.midi = MidiService(self.control, timeout=TIMEOUT)
        return self

    def evaluate(self, status, data1, data2, codes):
        mark = self.midi.mark()
        self.midi.send("EvaluateExpression", status, data1, data2, 0, codes)
        return self.midi.wait_for("ExpressionResult", since=mark)["result"]

    def __exit__(self, *exc):
        try:
            self.server.close_configuration()
            self.code = self.process.wait(TIMEOUT)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.log.seek(0)
            self.stderr = self.log.read()
            self.log.close()
            self.server.close()


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE is not set")
class MidiServiceTest(unittest.TestCase):
    def test_every_kind_is_read_in_step_and_answers_come_in_order(self):
        self.assertEqual(sorted(name for name, *_ in EVERY_KIND), sorted(KINDS))
        with MidiEngine() as engine:
            for name, *values in EVERY_KIND[:-1]:
                engine.midi.send(name, *values)
                # An answer after each message shows the reader took exactly its fields.
                self.assertEqual(engine.evaluate(0xF8, 0, 0, [23]), 0xF8, name)
            name, *values = EVERY_KIND[-1]
            self.assertEqual(engine.evaluate(*values[:3], values[4]), 1)
            added = engine.midi.wait_for("PortsAdded")
            self.assertEqual(added["ports"], [(True, "vin"), (False, "vout")])
            removed = engine.midi.wait_for("PortsRemoved")
            self.assertEqual(sorted(removed["ports"]), [(False, "vout"), (True, "vin")])
            self.assertFalse(engine.control.closed)
        self.assertEqual(engine.code, 0)

    def test_routing_keeps_consumed_notes_and_forwards_the_rest(self):
        with MidiEngine() as engine:
            midi = engine.midi
            midi.add_virtual_ports(["keys"], [])
            midi.send("OpenInput", 3, "keys")
            midi.send("CreateNoteInput", 3, 7, True)
            midi.send("SetNoteInputFilter", 3, 7, [(0xF0, 0x90)])
            engine.evaluate(0, 0, 0, [19])
            mark = midi.mark()
            midi.send("InjectInputMessage", 3, 0x90, 60, 100)     # taken by the note input: consumed
            midi.send("InjectInputMessage", 3, 0xB0, 7, 1)        # matches nothing: goes to the application
            midi.send("SetNoteInputConsumes", 3, 7, False)
            midi.send("InjectInputMessage", 3, 0x91, 61, 90)      # taken but not consumed: also forwarded
            midi.send("SetInputCapture", True)
            midi.send("InjectInputMessage", 3, 0x90, 62, 80)      # captured
            forwarded = midi.wait_for("InputShortMessage", count=3, since=mark)
            self.assertEqual([(m["input"], m["one"], m["message"]) for m in forwarded],
                             [(3, 1, 0x0107B0), (3, 1, 0x5A3D91), (3, 1, 0x503E90)])
            self.assertEqual(engine.evaluate(0x91, 60, 100, NOTE_ON_EXPRESSION), 0)
            self.assertEqual(engine.evaluate(0x90, 60, 100, NOTE_ON_EXPRESSION), 1)

    def test_opening_a_port_nobody_has_answers_with_a_port_error(self):
        with MidiEngine() as engine:
            mark = engine.midi.mark()
            engine.midi.send("OpenInput", 2, "nowhere")
            error = engine.midi.wait_for("PortError", since=mark)
            self.assertEqual((error["port"], error["is_input"], error["message"]),
                             ("nowhere", True, "No longer present"))
        self.assertEqual(engine.code, 0)

    def test_malformed_messages_end_the_connection_but_not_the_engine(self):
        cases = [
            ("unknown kind", bytes([8])),
            ("sysex too long", bytes([7]) + struct.pack("<ii", 0, 8192)),
            ("output index 512", encode_message("SendShortMessage", 512, 0x90)),
            ("note-input id 512", encode_message("CreateNoteInput", 0, 512, True)),
            ("channel byte 16", encode_message("SetNoteInputChannelMode", 0, 1, 16, 1, 1)),
            ("bool byte 2", bytes([19, 2])),
            ("unknown expression code", encode_message("EvaluateExpression", 0, 0, 0, 0, [27])),
            ("expression nested too deep", encode_message("EvaluateExpression", 0, 0, 0, 0, [2] * 100 + [19])),
            ("filter count unbounded", bytes([10]) + struct.pack("<iii", 0, 1, 0x7FFFFFFF)),
            ("virtual port count unbounded", bytes([29]) + struct.pack("<i", 0x40000000)),
        ]
        for name, data in cases:
            with self.subTest(name), MidiEngine() as engine:
                engine.midi.send_raw(data)
                engine.midi.wait_closed()
                # The configuration connection still works: the engine shuts down cleanly on request.
            self.assertEqual(engine.code, 0, name)
            self.assertIn("MIDI service connection closed", engine.stderr, name)


if __name__ == "__main__":
    unittest.main()
