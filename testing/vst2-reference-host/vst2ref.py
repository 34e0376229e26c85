"""A minimal VST 2 host of the tests' own, written from the public binary interface of the format (the plug-in
structure, its dispatcher opcodes, the host callback and the replacing process call) with ctypes, so that the
engine's plug-in host is compared with something that shares none of its code.

Used as a module (`Vst2Plugin`) or as a program:
    vst2ref.py PLUGIN.so RATE BLOCK BLOCKS INPUT.f32|- OUTPUT.f32 [PARAMS.json]
reads interleaved stereo float32 input (or silence for "-"), processes BLOCKS blocks of BLOCK frames and writes the
interleaved float32 output of the first two outputs, and the parameters (name, unit, default, display) as JSON.
"""

import ctypes
import json
import sys

MAGIC = 0x56737450  # 'VstP'
HOST_VERSION = 2400

# Dispatcher opcodes.
OPEN, CLOSE = 0, 1
GET_PARAM_LABEL, GET_PARAM_DISPLAY, GET_PARAM_NAME = 6, 7, 8
SET_SAMPLE_RATE, SET_BLOCK_SIZE, MAINS_CHANGED = 10, 11, 12
PROCESS_EVENTS, CAN_BE_AUTOMATED = 25, 26
GET_PARAMETER_PROPERTIES = 56
START_PROCESS, STOP_PROCESS = 71, 72

# Host callback opcodes answered with more than 0.
MASTER_VERSION, MASTER_GET_SAMPLE_RATE, MASTER_GET_BLOCK_SIZE = 1, 16, 17

FLAG_CAN_REPLACING = 1 << 4
FLAG_IS_SYNTH = 1 << 8

Dispatcher = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_ssize_t,
                              ctypes.c_void_p, ctypes.c_float)
HostCallback = Dispatcher
Process = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_float)),
                           ctypes.POINTER(ctypes.POINTER(ctypes.c_float)), ctypes.c_int32)
SetParameter = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_float)
GetParameter = ctypes.CFUNCTYPE(ctypes.c_float, ctypes.c_void_p, ctypes.c_int32)


class ParameterProperties(ctypes.Structure):
    _fields_ = [("step_float", ctypes.c_float),
                ("small_step_float", ctypes.c_float),
                ("large_step_float", ctypes.c_float),
                ("label", ctypes.c_char * 64),
                ("flags", ctypes.c_int32),
                ("min_integer", ctypes.c_int32),
                ("max_integer", ctypes.c_int32),
                ("step_integer", ctypes.c_int32),
                ("large_step_integer", ctypes.c_int32),
                ("short_label", ctypes.c_char * 8),
                ("display_index", ctypes.c_int16),
                ("category", ctypes.c_int16),
                ("parameters_in_category", ctypes.c_int16),
                ("reserved", ctypes.c_int16),
                ("category_label", ctypes.c_char * 24),
                ("future", ctypes.c_char * 16)]


class MidiEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int32),
                ("byte_size", ctypes.c_int32),
                ("delta_frames", ctypes.c_int32),
                ("flags", ctypes.c_int32),
                ("note_length", ctypes.c_int32),
                ("note_offset", ctypes.c_int32),
                ("data", ctypes.c_uint8 * 4),
                ("detune", ctypes.c_int8),
                ("note_off_velocity", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 2)]


MIDI_TYPE = 1


def events_record(messages):
    """The events record of one block's (frame, status, data 1, data 2) messages, and what it points to."""
    events = [MidiEvent(MIDI_TYPE, ctypes.sizeof(MidiEvent), frame, 0, 0, 0, (ctypes.c_uint8 * 4)(status, one, two))
              for frame, status, one, two in messages]

    class Events(ctypes.Structure):
        _fields_ = [("count", ctypes.c_int32), ("reserved", ctypes.c_ssize_t),
                    ("events", ctypes.c_void_p * max(2, len(events)))]

    record = Events(len(events), 0)
    for n, event in enumerate(events):
        record.events[n] = ctypes.addressof(event)
    return record, events


class Effect(ctypes.Structure):
    _fields_ = [("magic", ctypes.c_int32),
                ("dispatcher", Dispatcher),
                ("process", ctypes.c_void_p),
                ("set_parameter", SetParameter),
                ("get_parameter", GetParameter),
                ("num_programs", ctypes.c_int32),
                ("num_params", ctypes.c_int32),
                ("num_inputs", ctypes.c_int32),
                ("num_outputs", ctypes.c_int32),
                ("flags", ctypes.c_int32),
                ("reserved1", ctypes.c_ssize_t),
                ("reserved2", ctypes.c_ssize_t),
                ("initial_delay", ctypes.c_int32),
                ("real_qualities", ctypes.c_int32),
                ("off_qualities", ctypes.c_int32),
                ("io_ratio", ctypes.c_float),
                ("object", ctypes.c_void_p),
                ("user", ctypes.c_void_p),
                ("unique_id", ctypes.c_int32),
                ("version", ctypes.c_int32),
                ("process_replacing", Process),
                ("process_double_replacing", ctypes.c_void_p),
                ("future", ctypes.c_char * 56)]


class Vst2Plugin:
    """One instance of the plug-in in the module at `path`, opened and resumed at `rate` and `block` frames."""

    def __init__(self, path, rate, block):
        self.rate, self.block = rate, block
        self.library = ctypes.CDLL(path)
        # Kept referenced: the plug-in calls it for as long as it lives.
        self.callback = HostCallback(self._host)
        entry = None
        for name in ("VSTPluginMain", "main"):
            try:
                entry = getattr(self.library, name)
                break
            except AttributeError:
                continue
        if entry is None:
            raise RuntimeError(f"{path} has no plug-in entry point")
        entry.restype = ctypes.POINTER(Effect)
        entry.argtypes = [HostCallback]
        effect = entry(self.callback)
        if not effect or effect.contents.magic != MAGIC:
            raise RuntimeError(f"{path} made no plug-in")
        self.pointer = effect
        self.effect = effect.contents
        if not self.effect.flags & FLAG_CAN_REPLACING:
            raise RuntimeError(f"{path} has no replacing process call")
        self.call(OPEN)
        self.call(SET_SAMPLE_RATE, opt=float(rate))
        self.call(SET_BLOCK_SIZE, value=block)
        self.call(MAINS_CHANGED, value=1)
        self.call(START_PROCESS)
        self.inputs = [(ctypes.c_float * block)() for _ in range(self.effect.num_inputs)]
        self.outputs = [(ctypes.c_float * block)() for _ in range(self.effect.num_outputs)]
        self.input_pointers = (ctypes.POINTER(ctypes.c_float) * max(1, len(self.inputs)))(
            *[ctypes.cast(b, ctypes.POINTER(ctypes.c_float)) for b in self.inputs])
        self.output_pointers = (ctypes.POINTER(ctypes.c_float) * max(1, len(self.outputs)))(
            *[ctypes.cast(b, ctypes.POINTER(ctypes.c_float)) for b in self.outputs])

    def _host(self, effect, opcode, index, value, ptr, opt):
        if opcode == MASTER_VERSION:
            return HOST_VERSION
        if opcode == MASTER_GET_SAMPLE_RATE:
            return int(self.rate)
        if opcode == MASTER_GET_BLOCK_SIZE:
            return self.block
        return 0

    def call(self, opcode, index=0, value=0, ptr=None, opt=0.0):
        return self.effect.dispatcher(self.pointer, opcode, index, value, ptr, opt)

    def text(self, opcode, index):
        # Hosts give more than the format's short limits: plug-ins often write past them.
        buffer = ctypes.create_string_buffer(256)
        self.call(opcode, index, 0, ctypes.cast(buffer, ctypes.c_void_p))
        return buffer.value.decode("utf-8", "replace")

    def name(self, index):
        """The parameter's name: the properties' label where the plug-in gives one (it is not cut to the short
        name's length), else the short name."""
        properties = ParameterProperties()
        if self.call(GET_PARAMETER_PROPERTIES, index, 0, ctypes.cast(ctypes.byref(properties), ctypes.c_void_p)):
            label = properties.label.decode("utf-8", "replace")
            if label:
                return label
        return self.text(GET_PARAM_NAME, index)

    def parameters(self):
        """Per parameter: name, unit, normalized default and its display text, as the instance reads before
        processing, and whether the plug-in says it can be automated."""
        return [{"name": self.name(i), "unit": self.text(GET_PARAM_LABEL, i),
                 "default": self.effect.get_parameter(self.pointer, i), "display": self.text(GET_PARAM_DISPLAY, i),
                 "automatable": self.call(CAN_BE_AUTOMATED, i) != 0}
                for i in range(self.effect.num_params)]

    def is_instrument(self):
        return bool(self.effect.flags & FLAG_IS_SYNTH)

    def set_values(self, values):
        for index, value in values.items():
            self.effect.set_parameter(self.pointer, index, value)

    def process(self, left, right, messages=()):
        """One block of the two input channels (sequences of `block` floats) and the block's MIDI messages
        ((frame, status, data 1, data 2), sent before it); returns the first two outputs (the first twice when the
        plug-in has one)."""
        if messages:
            record, kept = events_record(messages)
            self.call(PROCESS_EVENTS, ptr=ctypes.cast(ctypes.byref(record), ctypes.c_void_p))
        for n, buffer in enumerate(self.inputs):
            source = left if n % 2 == 0 else right
            ctypes.memmove(buffer, (ctypes.c_float * self.block)(*source), 4 * self.block)
        for buffer in self.outputs:
            ctypes.memset(buffer, 0, 4 * self.block)
        self.effect.process_replacing(self.pointer, self.input_pointers, self.output_pointers, self.block)
        if not self.outputs:
            return [0.0] * self.block, [0.0] * self.block
        return list(self.outputs[0]), list(self.outputs[min(1, len(self.outputs) - 1)])

    def close(self):
        self.call(STOP_PROCESS)
        self.call(MAINS_CHANGED, value=0)
        self.call(CLOSE)


def render(path, rate, block, left, right, values=None, kind=Vst2Plugin, messages=()):
    """The plug-in's stereo output for the input channels, processed in whole blocks (the input is padded with
    silence to one) by a fresh instance of `kind` whose parameters of `values` (native index: normalized value) are
    set before the first block, with the MIDI `messages` ((frame, status, data 1, data 2) from the first frame on);
    returns (left, right, parameters as read before the values were set)."""
    plugin = kind(path, rate, block)
    try:
        parameters = plugin.parameters()
        plugin.set_values(values or {})
        frames = -(-len(left) // block) * block
        left = list(left) + [0.0] * (frames - len(left))
        right = list(right) + [0.0] * (frames - len(right))
        out_left, out_right = [], []
        for at in range(0, frames, block):
            block_messages = [(frame - at,) + tuple(rest) for frame, *rest in messages if at <= frame < at + block]
            a, b = plugin.process(left[at:at + block], right[at:at + block], block_messages)
            out_left += a
            out_right += b
        return out_left, out_right, parameters
    finally:
        plugin.close()


def main(argv):
    if len(argv) not in (7, 8):
        sys.stderr.write(__doc__)
        return 2
    path, rate, block, blocks, source, target = argv[1], float(argv[2]), int(argv[3]), int(argv[4]), argv[5], argv[6]
    frames = block * blocks
    if source == "-":
        samples = [0.0] * (2 * frames)
    else:
        with open(source, "rb") as f:
            data = f.read()
        samples = list((ctypes.c_float * (len(data) // 4)).from_buffer_copy(data))
        samples += [0.0] * (2 * frames - len(samples))
    left, right, parameters = render(path, rate, block, samples[0:2 * frames:2], samples[1:2 * frames:2])
    out = (ctypes.c_float * (2 * frames))()
    out[0::2] = left
    out[1::2] = right
    with open(target, "wb") as f:
        f.write(bytes(out))
    if len(argv) == 8:
        with open(argv[7], "w") as f:
            json.dump(parameters, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
