"""A minimal VST 3 host of the tests' own, written from the public binary interface of the format (the module's
entry points, the factory, component, audio processor and edit controller tables of the Itanium C++ ABI, the
interface ids in their Linux byte order, the process data records) with ctypes, so that the engine's plug-in host
is compared with something that shares none of its code.

`Vst3Plugin` opens the first audio module class of a bundle at a rate and block size and processes stereo input in
blocks. Only what an effect needs: no events or transport. Modules of one framework share unique symbols (their
factories' state among them), so `render` and `parameters` run each bundle in a process of its own:
    vst3ref.py BUNDLE RATE BLOCK VALUES.json INPUT.f32 OUTPUT.f32 PARAMETERS.json
reads interleaved stereo float32 input, sets the parameters of VALUES (native index: normalized value) for the
first block, writes the interleaved output of the first two outputs and the parameters as JSON.
"""

import ctypes
import glob
import json
import os
import struct
import subprocess
import sys
import tempfile

import vst2ref

# Result codes as the format defines them outside Windows.
OK, NO_INTERFACE = 0, -1
AUDIO, EVENT = 0, 1
INPUT, OUTPUT = 0, 1
OFFLINE = 2
CAN_AUTOMATE, IS_PROGRAM_CHANGE = 1, 0x8000


def iid(a, b, c, d):
    """An interface id as its 16 bytes: each 32-bit group most significant byte first (the non-Windows order)."""
    return struct.pack(">4I", a, b, c, d)


FUNKNOWN = iid(0x00000000, 0x00000000, 0xC0000000, 0x00000046)
ICOMPONENT = iid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802)
IAUDIOPROCESSOR = iid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D)
IEDITCONTROLLER = iid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E)
IHOSTAPPLICATION = iid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5)
IPARAMETERCHANGES = iid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D)
IPARAMVALUEQUEUE = iid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4604B4FC)

String128 = ctypes.c_uint16 * 128


class ClassInfo(ctypes.Structure):
    # Bytes, not text: an id may hold zeros.
    _fields_ = [("cid", ctypes.c_uint8 * 16), ("cardinality", ctypes.c_int32), ("category", ctypes.c_char * 32),
                ("name", ctypes.c_char * 64)]


class BusInfo(ctypes.Structure):
    _fields_ = [("media_type", ctypes.c_int32), ("direction", ctypes.c_int32), ("channel_count", ctypes.c_int32),
                ("name", String128), ("bus_type", ctypes.c_int32), ("flags", ctypes.c_uint32)]


class ParameterInfo(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint32), ("title", String128), ("short_title", String128), ("units", String128),
                ("step_count", ctypes.c_int32), ("default_normalized", ctypes.c_double), ("unit_id", ctypes.c_int32),
                ("flags", ctypes.c_int32)]


class ProcessSetup(ctypes.Structure):
    _fields_ = [("process_mode", ctypes.c_int32), ("sample_size", ctypes.c_int32),
                ("max_samples_per_block", ctypes.c_int32), ("sample_rate", ctypes.c_double)]


class AudioBusBuffers(ctypes.Structure):
    _fields_ = [("channel_count", ctypes.c_int32), ("silence_flags", ctypes.c_uint64),
                ("channels", ctypes.POINTER(ctypes.POINTER(ctypes.c_float)))]


class ProcessData(ctypes.Structure):
    _fields_ = [("process_mode", ctypes.c_int32), ("sample_size", ctypes.c_int32), ("samples", ctypes.c_int32),
                ("input_count", ctypes.c_int32), ("output_count", ctypes.c_int32),
                ("inputs", ctypes.POINTER(AudioBusBuffers)), ("outputs", ctypes.POINTER(AudioBusBuffers)),
                ("input_parameter_changes", ctypes.c_void_p), ("output_parameter_changes", ctypes.c_void_p),
                ("input_events", ctypes.c_void_p), ("output_events", ctypes.c_void_p),
                ("process_context", ctypes.c_void_p)]


def method(pointer, index, restype, *argtypes):
    """Entry `index` of the table of the object at `pointer`, callable with the object's further arguments."""
    table = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    function = ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(table[index])
    return lambda *args: function(pointer, *args)


def query(pointer, interface):
    found = ctypes.c_void_p()
    if method(pointer, 0, ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p))(
            interface, ctypes.byref(found)) != OK:
        return None
    return found.value


def release(pointer):
    if pointer:
        method(pointer, 2, ctypes.c_uint32)()


def text(units):
    chars = []
    for unit in units:
        if unit == 0:
            break
        chars.append(unit)
    return struct.pack("<%dH" % len(chars), *chars).decode("utf-16-le", "replace")


QueryInterface = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p))
Count = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)


class HostObject:
    """An object of ours that a plug-in calls: a pointer to a table of callbacks, the three base entries first.
    Answers the interfaces in `interfaces` with itself; lives as long as the Python object (no counting)."""

    def __init__(self, interfaces, methods):
        self.interfaces = (FUNKNOWN,) + interfaces
        self.functions = [QueryInterface(self._query), Count(lambda this: 1), Count(lambda this: 1)] + methods
        self.table = (ctypes.c_void_p * len(self.functions))(
            *[ctypes.cast(f, ctypes.c_void_p) for f in self.functions])
        self.object = ctypes.c_void_p(ctypes.addressof(self.table))
        self.pointer = ctypes.addressof(self.object)

    def _query(self, this, interface, found):
        if ctypes.string_at(interface, 16) in self.interfaces:
            found[0] = self.pointer
            return OK
        found[0] = None
        return NO_INTERFACE


def host_application():
    """The host context handed to `initialize`: a name, and no objects made for the plug-in."""

    def name(this, name):
        for n, c in enumerate("reference\0"):
            name.contents[n] = ord(c)
        return OK

    def create(this, cid, interface, found):
        found[0] = None
        return NO_INTERFACE

    return HostObject((IHOSTAPPLICATION,), [
        ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(String128))(name),
        ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                         ctypes.POINTER(ctypes.c_void_p))(create)])


def value_queue(parameter, value):
    """A queue of one point, `value` at frame 0, for the parameter id `parameter`; takes and drops added points."""

    def point(this, index, offset, found):
        if index != 0:
            return NO_INTERFACE
        ctypes.cast(offset, ctypes.POINTER(ctypes.c_int32))[0] = 0
        ctypes.cast(found, ctypes.POINTER(ctypes.c_double))[0] = value
        return OK

    return HostObject((IPARAMVALUEQUEUE,), [
        ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)(lambda this: parameter),
        ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)(lambda this: 1),
        ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p)(point),
        ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_double,
                         ctypes.POINTER(ctypes.c_int32))(lambda this, offset, value, index: OK)])


def parameter_changes(values):
    """Parameter changes of one block: a queue per (id, value) of `values`; added queues take and keep nothing
    (the plug-ins' meters)."""
    queues = [value_queue(parameter, value) for parameter, value in values.items()]
    sink = value_queue(0, 0.0)

    def data(this, index):
        return queues[index].pointer if 0 <= index < len(queues) else None

    def add(this, parameter, index):
        index[0] = 0
        return sink.pointer

    changes = HostObject((IPARAMETERCHANGES,), [
        ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)(lambda this: len(queues)),
        ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32)(data),
        ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32))(add)])
    changes.queues = queues + [sink]
    return changes


# Modules entered, by file: ctypes never unloads a library, so each is entered once and left for the process.
ENTERED = {}


def enter(path):
    if path not in ENTERED:
        library = ctypes.CDLL(path)
        library.ModuleEntry.restype = ctypes.c_bool
        library.ModuleEntry.argtypes = [ctypes.c_void_p]
        if not library.ModuleEntry(library._handle):
            raise RuntimeError(f"{path}: ModuleEntry failed")
        ENTERED[path] = library
    return ENTERED[path]


def module_file(bundle):
    found = glob.glob(os.path.join(bundle, "Contents", "x86_64-linux", "*.so"))
    if not found:
        raise RuntimeError(f"{bundle} has no x86_64-linux module")
    return found[0]


class Vst3Plugin:
    """One instance of the first audio module class of the bundle at `path`, set up and active at `rate` and
    `block` frames, processing offline."""

    def __init__(self, path, rate, block):
        self.rate, self.block = rate, block
        self.library = enter(module_file(path))
        self.host = host_application()
        self.output_changes = parameter_changes({})
        self.input_changes = None
        self.library.GetPluginFactory.restype = ctypes.c_void_p
        self.factory = self.library.GetPluginFactory()
        if not self.factory:
            raise RuntimeError(f"{path} made no factory")
        self.component = self.processor = self.controller = None
        cid = self._audio_module_class()
        self.component = self._create(cid, ICOMPONENT)
        self._check(method(self.component, 3, ctypes.c_int32, ctypes.c_void_p)(self.host.pointer), "initialize")
        self.processor = query(self.component, IAUDIOPROCESSOR)
        if self.processor is None:
            raise RuntimeError(f"{path}: no audio processor")
        controller_cid = (ctypes.c_char * 16)()
        method(self.component, 5, ctypes.c_int32, ctypes.c_void_p)(ctypes.addressof(controller_cid))
        self.controller = query(self.component, IEDITCONTROLLER)
        self.separate_controller = self.controller is None
        if self.separate_controller:
            self.controller = self._create(bytes(controller_cid), IEDITCONTROLLER)
            self._check(method(self.controller, 3, ctypes.c_int32, ctypes.c_void_p)(self.host.pointer),
                        "the controller's initialize")
        self.buses = {direction: [self._bus(direction, i) for i in range(self._bus_count(AUDIO, direction))]
                      for direction in (INPUT, OUTPUT)}
        self._arrange()
        setup = ProcessSetup(OFFLINE, 0, block, float(rate))
        self._check(method(self.processor, 7, ctypes.c_int32, ctypes.POINTER(ProcessSetup))(ctypes.byref(setup)),
                    "setupProcessing")
        # The main input and every output active; further inputs (sidechains) stay off.
        activate = method(self.component, 10, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                          ctypes.c_uint8)
        for n in range(len(self.buses[INPUT])):
            activate(AUDIO, INPUT, n, 1 if n == 0 else 0)
        for n in range(len(self.buses[OUTPUT])):
            activate(AUDIO, OUTPUT, n, 1)
        for n in range(self._bus_count(EVENT, INPUT)):
            activate(EVENT, INPUT, n, 1)
        self._check(method(self.component, 11, ctypes.c_int32, ctypes.c_uint8)(1), "setActive")
        method(self.processor, 8, ctypes.c_int32, ctypes.c_uint8)(1)
        self._prepare_buffers()

    def _check(self, result, what):
        if result != OK:
            raise RuntimeError(f"{what} answered {result}")

    def _audio_module_class(self):
        info = ClassInfo()
        for n in range(method(self.factory, 4, ctypes.c_int32)()):
            if method(self.factory, 5, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ClassInfo))(
                    n, ctypes.byref(info)) == OK and info.category == b"Audio Module Class":
                return bytes(info.cid)
        raise RuntimeError("the factory has no audio module class")

    def _create(self, cid, interface):
        made = ctypes.c_void_p()
        result = method(self.factory, 6, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p,
                        ctypes.POINTER(ctypes.c_void_p))(cid, interface, ctypes.byref(made))
        if result != OK or not made.value:
            raise RuntimeError(f"createInstance answered {result}")
        return made.value

    def _bus_count(self, media, direction):
        return method(self.component, 7, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)(media, direction)

    def _bus(self, direction, index):
        info = BusInfo()
        method(self.component, 8, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
               ctypes.POINTER(BusInfo))(AUDIO, direction, index, ctypes.byref(info))
        return max(0, info.channel_count)

    def _arrange(self):
        get = method(self.processor, 4, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                     ctypes.POINTER(ctypes.c_uint64))
        lists = []
        for direction in (INPUT, OUTPUT):
            arrangements = []
            for n in range(len(self.buses[direction])):
                arrangement = ctypes.c_uint64(0)
                get(direction, n, ctypes.byref(arrangement))
                arrangements.append(arrangement.value)
            lists.append(((ctypes.c_uint64 * max(1, len(arrangements)))(*arrangements), len(arrangements)))
        method(self.processor, 3, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32)(
            ctypes.addressof(lists[0][0]), lists[0][1], ctypes.addressof(lists[1][0]), lists[1][1])

    def _prepare_buffers(self):
        self.channels = {}
        self.bus_buffers = {}
        # Kept referenced: the process data points into them.
        self.keep = []
        for direction in (INPUT, OUTPUT):
            counts = self.buses[direction]
            buffers = [[(ctypes.c_float * self.block)() for _ in range(count)] for count in counts]
            self.channels[direction] = [channel for bus in buffers for channel in bus]
            records = (AudioBusBuffers * max(1, len(counts)))()
            self.keep.append(buffers)
            for n, bus in enumerate(buffers):
                pointers = (ctypes.POINTER(ctypes.c_float) * max(1, len(bus)))(
                    *[ctypes.cast(b, ctypes.POINTER(ctypes.c_float)) for b in bus])
                self.keep.append(pointers)
                records[n] = AudioBusBuffers(len(bus), 0, pointers)
            self.bus_buffers[direction] = records
        self.data = ProcessData(OFFLINE, 0, self.block, len(self.buses[INPUT]), len(self.buses[OUTPUT]),
                                self.bus_buffers[INPUT], self.bus_buffers[OUTPUT], None,
                                self.output_changes.pointer, None, None, None)
        self.process_call = method(self.processor, 9, ctypes.c_int32, ctypes.POINTER(ProcessData))

    def parameters(self):
        """Per parameter of the controller: name (its title), unit, normalized value and its display text, and
        whether it can be automated."""
        count = method(self.controller, 8, ctypes.c_int32)()
        get_info = method(self.controller, 9, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ParameterInfo))
        display = method(self.controller, 10, ctypes.c_int32, ctypes.c_uint32, ctypes.c_double,
                         ctypes.POINTER(String128))
        value_of = method(self.controller, 14, ctypes.c_double, ctypes.c_uint32)
        found = []
        for n in range(count):
            info = ParameterInfo()
            if get_info(n, ctypes.byref(info)) != OK:
                continue
            value = value_of(info.id)
            shown = String128()
            display(info.id, value, ctypes.byref(shown))
            found.append({"id": info.id, "name": text(info.title), "unit": text(info.units), "default": value,
                          "display": text(shown),
                          # The program change is a program list's, not a parameter a host automates.
                          "automatable": bool(info.flags & CAN_AUTOMATE) and not info.flags & IS_PROGRAM_CHANGE})
        return found

    def set_values(self, values):
        """Sent with the next block (native index: normalized value; the index is the controller's)."""
        ids = {}
        get_info = method(self.controller, 9, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ParameterInfo))
        for index, value in values.items():
            info = ParameterInfo()
            if get_info(index, ctypes.byref(info)) == OK:
                ids[info.id] = value
        self.input_changes = parameter_changes(ids) if ids else None

    def process(self, left, right, messages=()):
        """One block of the two input channels into the main input; returns the first two outputs (the first
        twice when the plug-in has one). An effect's: MIDI `messages` are not sent."""
        main = self.buses[INPUT][0] if self.buses[INPUT] else 0
        silence = [0.0] * self.block
        for n, buffer in enumerate(self.channels[INPUT]):
            source = (left if n % 2 == 0 else right) if n < main else silence
            ctypes.memmove(buffer, (ctypes.c_float * self.block)(*source), 4 * self.block)
        for buffer in self.channels[OUTPUT]:
            ctypes.memset(buffer, 0, 4 * self.block)
        self.data.input_parameter_changes = self.input_changes.pointer if self.input_changes else None
        self.process_call(ctypes.byref(self.data))
        self.input_changes = None
        outputs = self.channels[OUTPUT]
        if not outputs:
            return [0.0] * self.block, [0.0] * self.block
        return list(outputs[0]), list(outputs[min(1, len(outputs) - 1)])

    def close(self):
        if self.processor:
            method(self.processor, 8, ctypes.c_int32, ctypes.c_uint8)(0)
            method(self.component, 11, ctypes.c_int32, ctypes.c_uint8)(0)
        if self.controller and self.separate_controller:
            method(self.controller, 4, ctypes.c_int32)()
        if self.component:
            method(self.component, 4, ctypes.c_int32)()
        for pointer in (self.controller, self.processor, self.component, self.factory):
            release(pointer)


def render(path, rate, block, left, right, values=None):
    """As vst2ref.render, for the bundle at `path`, in a process of its own."""
    with tempfile.TemporaryDirectory(prefix="vst3ref-") as folder:
        names = [os.path.join(folder, name) for name in ("values.json", "in.f32", "out.f32", "parameters.json")]
        with open(names[0], "w") as f:
            json.dump({str(k): v for k, v in (values or {}).items()}, f)
        samples = (ctypes.c_float * (2 * len(left)))()
        samples[0::2] = list(left)
        samples[1::2] = list(right)
        with open(names[1], "wb") as f:
            f.write(bytes(samples))
        subprocess.run([sys.executable, __file__, path, str(rate), str(block)] + names, check=True)
        with open(names[2], "rb") as f:
            data = f.read()
        out = list((ctypes.c_float * (len(data) // 4)).from_buffer_copy(data))
        with open(names[3]) as f:
            parameters = json.load(f)
        return out[0::2], out[1::2], parameters


def parameters(path, rate, block):
    """The parameters of a fresh instance of the bundle at `path`, read in a process of its own."""
    return render(path, rate, block, [], [])[2]


def main(argv):
    if len(argv) != 8:
        sys.stderr.write(__doc__)
        return 2
    path, rate, block = argv[1], float(argv[2]), int(argv[3])
    with open(argv[4]) as f:
        values = {int(k): v for k, v in json.load(f).items()}
    with open(argv[5], "rb") as f:
        data = f.read()
    samples = list((ctypes.c_float * (len(data) // 4)).from_buffer_copy(data))
    left, right, found = vst2ref.render(path, rate, block, samples[0::2], samples[1::2], values, Vst3Plugin)
    out = (ctypes.c_float * (2 * len(left)))()
    out[0::2] = left
    out[1::2] = right
    with open(argv[6], "wb") as f:
        f.write(bytes(out))
    with open(argv[7], "w") as f:
        json.dump(found, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
