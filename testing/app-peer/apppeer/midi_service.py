"""The application's side of the MIDI service messages on the engine's control connection.

After the big-endian handshake both directions are little-endian. The application sends a kind byte and the
fields of the kind (KINDS lists them); the engine answers with an int32 kind and its fields (decode_engine_messages).

    from apppeer.midi_service import MidiService
    control = server.wait_for_control()
    midi = MidiService(control)
    midi.send("AddVirtualPortNames", ["in"], ["out"])
    midi.wait_for("PortsAdded")                  # {"kind": "PortsAdded", "ports": [(True, "in"), (False, "out")]}
    midi.send("EvaluateExpression", 0x90, 60, 100, 0, [23])   # an expression as its int32 codes, prefix order
    assert midi.wait_for("ExpressionResult")["result"] == 0x90
"""

import struct
import threading
import time

from .errors import PeerTimeout

# Messages from the application: kind byte, name, fields in order. Field types: i32, f32, bool, byte, str,
# table (128 bytes), sysex (int32 length + bytes), filter (list of (mask, value)), names (list of str),
# expr (list of int32 codes).
KINDS = {
    "OpenInput": (2, ["i32", "str"]),
    "OpenOutput": (3, ["i32", "str"]),
    "CloseInput": (4, ["i32"]),
    "CloseOutput": (5, ["i32"]),
    "SendShortMessage": (6, ["i32", "i32"]),
    "SendSysex": (7, ["i32", "sysex"]),
    "CreateNoteInput": (9, ["i32", "i32", "bool"]),
    "SetNoteInputFilter": (10, ["i32", "i32", "filter"]),
    "SetNoteInputKeyTable": (11, ["i32", "i32", "table"]),
    "SetNoteInputVelocityTable": (12, ["i32", "i32", "table"]),
    "SetNoteInputConsumes": (13, ["i32", "i32", "bool"]),
    "RemoveNoteInput": (14, ["i32", "i32"]),
    "SetNoteInputChannelMode": (15, ["i32", "i32", "byte", "byte", "byte"]),
    "InjectIntoNoteInput": (16, ["i32", "i32", "byte", "byte", "byte"]),
    "SetInputCapture": (19, ["bool"]),
    "SetNoteInputMpe": (21, ["i32", "i32", "bool", "byte", "byte"]),
    "ComputerKeyboardNoteOn": (22, ["i32", "f32"]),
    "ComputerKeyboardNoteOff": (23, ["i32", "f32"]),
    "OnscreenNoteOn": (24, ["i32", "f32"]),
    "OnscreenNoteOff": (25, ["i32", "f32"]),
    "OnscreenExpression2": (26, ["i32", "f32"]),
    "OnscreenExpression5": (27, ["i32", "f32"]),
    "OnscreenExpression6": (28, ["i32", "f32"]),
    "AddVirtualPortNames": (29, ["names", "names"]),
    "RemoveVirtualPortNames": (30, ["names", "names"]),
    "InjectInputMessage": (31, ["i32", "i32", "i32", "i32"]),
    "EvaluateExpression": (32, ["i32", "i32", "i32", "i32", "expr"]),
}

ENGINE_KINDS = {1: "InputShortMessage", 2: "InputSysex", 3: "PortsAdded", 4: "PortsRemoved", 5: "PortError",
                7: "ExpressionResult"}


def encode_string(text):
    if all(ord(c) < 128 for c in text):
        return struct.pack("<i", len(text)) + text.encode("ascii")
    units = text.encode("utf-16-be")
    return struct.pack("<I", (len(units) // 2) | 0x80000000) + units


def encode_field(kind, value):
    if kind == "i32":
        return struct.pack("<i", value)
    if kind == "f32":
        return struct.pack("<f", value)
    if kind in ("bool", "byte"):
        return bytes([int(value)])
    if kind == "str":
        return encode_string(value)
    if kind == "table":
        assert len(value) == 128
        return bytes(value)
    if kind == "sysex":
        return struct.pack("<i", len(value)) + bytes(value)
    if kind == "filter":
        return struct.pack("<i", len(value)) + b"".join(struct.pack("<ii", m, v) for m, v in value)
    if kind == "names":
        return struct.pack("<i", len(value)) + b"".join(encode_string(n) for n in value)
    if kind == "expr":
        return b"".join(struct.pack("<i", code) for code in value)
    raise ValueError(kind)


def encode_message(name, *values):
    """The bytes of one message from the application."""
    kind, fields = KINDS[name]
    if len(values) != len(fields):
        raise ValueError("%s takes %d fields" % (name, len(fields)))
    return bytes([kind]) + b"".join(encode_field(f, v) for f, v in zip(fields, values))


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def bool(self):
        return self.take(1)[0] != 0

    def str(self):
        header = struct.unpack("<I", self.take(4))[0]
        if header & 0x80000000:
            return self.take(2 * (header & 0x7FFFFFFF)).decode("utf-16-be")
        return self.take(header).decode("latin-1")


def decode_engine_messages(data):
    """The complete engine messages at the start of `data` and the number of bytes they take."""
    messages, reader = [], _Reader(bytes(data))
    while True:
        start = reader.pos
        try:
            kind = reader.i32()
            name = ENGINE_KINDS.get(kind)
            if name is None:
                raise ValueError("unknown engine message kind %d at byte %d" % (kind, start))
            message = {"kind": name}
            if name == "InputShortMessage":
                message.update(input=reader.i32(), one=reader.i32(), message=reader.i32())
            elif name == "InputSysex":
                index, length = reader.i32(), reader.i32()
                message.update(input=index, data=reader.take(length))
            elif name in ("PortsAdded", "PortsRemoved"):
                message["ports"] = [(reader.bool(), reader.str()) for _ in range(reader.i32())]
            elif name == "PortError":
                message.update(port=reader.str(), is_input=reader.bool(), message=reader.str())
            else:
                message["result"] = reader.i32()
        except EOFError:
            return messages, start
        messages.append(message)


class MidiService:
    """Speaks the MIDI service messages over a ControlConnection of EngineServer."""

    def __init__(self, control, timeout=10.0):
        self.control, self.timeout = control, timeout
        self._lock = threading.Lock()
        self._seen = 0

    def send(self, name, *values):
        self.control.send_raw(encode_message(name, *values))

    def send_raw(self, data):
        self.control.send_raw(data)

    def messages(self):
        """Every engine message received so far."""
        with self.control.server._cond:
            data = bytes(self.control.received)
        return decode_engine_messages(data)[0]

    def wait_for(self, kind, count=1, since=0, timeout=None):
        """The `count`-th message of `kind` among messages from index `since` on (a list when count > 1)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            found = [m for m in self.messages()[since:] if m["kind"] == kind]
            if len(found) >= count:
                return found[count - 1] if count == 1 else found[:count]
            if time.monotonic() > deadline:
                raise PeerTimeout("no %d %s message(s); seen %r" % (count, kind, self.messages()))
            time.sleep(0.01)

    def add_virtual_ports(self, inputs, outputs):
        """Adds virtual port names and waits until the engine lists them: an open sent before its next port scan
        finds no such port."""
        since = self.mark()
        self.send("AddVirtualPortNames", inputs, outputs)
        wanted = {(True, name) for name in inputs} | {(False, name) for name in outputs}
        deadline = time.monotonic() + self.timeout
        while True:
            listed = {tuple(port) for m in self.messages()[since:] if m["kind"] == "PortsAdded" for port in m["ports"]}
            if wanted <= listed:
                return
            if time.monotonic() > deadline:
                raise PeerTimeout("the engine did not list %r; seen %r" % (sorted(wanted - listed), self.messages()))
            time.sleep(0.01)

    def mark(self):
        """The index the next engine message gets, for since=."""
        return len(self.messages())

    def wait_closed(self, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.control.closed:
            if time.monotonic() > deadline:
                raise PeerTimeout("the control connection stayed open")
            time.sleep(0.01)
