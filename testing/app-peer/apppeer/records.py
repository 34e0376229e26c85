"""The application's side of the engine's analysis records: slots in the project's shared memory and the records
the engine writes into them.

A slot lies at a byte offset of a chunk: an 8-byte little-endian header whose bits 0-23 give the record's size
(bits 24-63 belong to the application's allocator), then the record. A slot id carries the chunk in bits 24-31
and the offset in bits 0-23.

    slot = Slot(memory.maps[0], chunk=0, offset=256)
    slot.prepare(VU_METER_BYTES)                  # header written, record zeroed
    session.send_value_change(helper_id, "shared_memory_id", slot.id)
    vu_meter(slot.record())                       # {"peak": (l, r), "rms": (l, r), "clip": 0, "max_peak": ...}
    capture = take_oscilloscope(slot)             # a ready hand-over capture, freed for the engine, or None

Readers take the record's bytes (`Slot.record()` or any bytes-like object) and return plain values.
"""

import struct

HEADER_BYTES = 8
SIZE_MASK = 0xFFFFFF

VU_METER_BYTES = 24
LED_BYTES = 4
NOTE_OBSERVER_BYTES = 2080
POLYPHONIC_OBSERVER_BYTES = 4 + 12 * 128
OSCILLOSCOPE_BYTES = 10820
OSCILLOSCOPE_POINTS = 675
SCOPE_OBSERVER_BYTES = 4 + 8 * 1024
AUDIO_PORT_OBSERVER_BYTES = 1043
ENGINE_STATUS_BYTES = 56


def slot_id(chunk, offset):
    """The slot id of `offset` in `chunk`."""
    if not 0 <= chunk <= 255 or not 0 <= offset <= SIZE_MASK:
        raise ValueError(f"no slot id for chunk {chunk}, offset {offset}")
    return (chunk << 24) | offset


class Slot:
    """One slot of a mapped chunk (`buffer`: the chunk's mmap or any writable bytes-like object)."""

    def __init__(self, buffer, chunk, offset):
        self.buffer = buffer
        self.chunk = chunk
        self.offset = offset
        self.id = slot_id(chunk, offset)

    def prepare(self, size, allocator_bits=0):
        """Writes the header for a record of `size` bytes and zeroes the record."""
        struct.pack_into("<Q", self.buffer, self.offset, (allocator_bits << 24) | (size & SIZE_MASK))
        start = self.offset + HEADER_BYTES
        self.buffer[start:start + size] = bytes(size)

    def header(self):
        return struct.unpack_from("<Q", self.buffer, self.offset)[0]

    def size(self):
        return self.header() & SIZE_MASK

    def allocator_bits(self):
        """Bits 24-63 of the header: the engine clears them when it lets go of the slot."""
        return self.header() >> 24

    def record(self):
        """A copy of the record's bytes."""
        start = self.offset + HEADER_BYTES
        return bytes(self.buffer[start:start + self.size()])

    def write(self, fmt, at, *values):
        """Writes record fields as the application does (for example a requested point count)."""
        struct.pack_into("<" + fmt, self.buffer, self.offset + HEADER_BYTES + at, *values)


def engine_status(data):
    """The document's engine status record: load, overload indicator, jitter, media and recording figures, the
    tempos of the transport's MIDI clock and Link followers, the compile count and the clock flag."""
    (load, overload, jitter, read_rate, loaded_bytes, read_underrun, writer_fill, write_underrun, midi_clock_tempo,
     link_tempo, compiling, clock_in_step) = struct.unpack_from("<fifqqififfii", data, 0)
    return {"load": load, "overload": overload, "jitter": jitter, "read_rate": read_rate,
            "loaded_bytes": loaded_bytes, "read_underrun": read_underrun, "writer_fill": writer_fill,
            "write_underrun": write_underrun, "midi_clock_tempo": midi_clock_tempo, "link_tempo": link_tempo,
            "compiling": compiling, "clock_in_step": clock_in_step}


def _points(data, at, count):
    return [struct.unpack_from("<ff", data, at + 8 * i) for i in range(count)]


def vu_meter(data):
    peak_l, peak_r, rms_l, rms_r, clip, max_peak = struct.unpack_from("<ffffif", data, 0)
    return {"peak": (peak_l, peak_r), "rms": (rms_l, rms_r), "clip": clip, "max_peak": max_peak}


def int32(data):
    """The records of one int32: note, trigger LEDs, integer, discrete-parameter and event port observers."""
    return struct.unpack_from("<i", data, 0)[0]


def float32(data):
    """The value LED and gain-change meter."""
    return struct.unpack_from("<f", data, 0)[0]


def boolean(data):
    return data[0] != 0


def _keys(low, high):
    return [k for k in range(64) if low >> k & 1] + [64 + k for k in range(64) if high >> k & 1]


def note_observer(data):
    held_low, held_high, ended_low, ended_high = struct.unpack_from("<QQQQ", data, 0)
    tables = [struct.unpack_from("<128f", data, at) for at in (32, 544, 1056, 1568)]
    return {"held": _keys(held_low, held_high), "ended": _keys(ended_low, ended_high), "velocity": tables[0],
            "type2": tables[1], "type5": tables[2], "type6": tables[3]}


def polyphonic_observer(data):
    count = struct.unpack_from("<i", data, 0)[0]
    return [struct.unpack_from("<fff", data, 4 + 12 * v) for v in range(max(0, min(count, 128)))]


def scope_observer(data):
    """(index of the next entry, 1,024 ring entries of (minimum, maximum))."""
    return struct.unpack_from("<i", data, 0)[0], _points(data, 4, 1024)


def spectrum(data, order):
    """(frame counter, 2^order / 2 values)."""
    n = (1 << order) // 2
    return struct.unpack_from("<i", data, 0)[0], list(struct.unpack_from(f"<{n}f", data, 4))


def cyclic_buffer(data, size):
    """(index of the entry written last, `size` int16 entries)."""
    return struct.unpack_from("<i", data, 0)[0], list(struct.unpack_from(f"<{size}h", data, 4))


def audio_port_observer(data):
    mean_l, mean_r, peak_l, peak_r, index = struct.unpack_from("<ffffH", data, 0)
    return {"mean": (mean_l, mean_r), "peak": (peak_l, peak_r), "index": index,
            "waveform": list(struct.unpack_from("<1024b", data, 18)), "constant": data[1042] != 0}


def lightweight_oscilloscope(data, signals):
    state, free_run, requested, points, generation = struct.unpack_from("<BBxxiii", data, 0)
    entries = _points(data, 16, points * signals) if state == 2 else []
    return {"state": state, "free_run": bool(free_run), "requested": requested, "points": points,
            "generation": generation, "signals": [entries[s::signals] for s in range(signals)]}


def oscilloscope(data):
    state, flag, source, level, scale_a, scale_b, count = struct.unpack_from("<BBBxfffi", data, 0)
    count = max(0, min(count, OSCILLOSCOPE_POINTS))
    return {"state": state, "flag": flag, "trigger_source": source, "trigger_level": level,
            "scale": (scale_a, scale_b), "points": count,
            "a": _points(data, 20, count) if state == 2 else [], "b": _points(data, 5420, count) if state == 2 else []}


def take_capture(slot, reader, *args):
    """The hand-over protocol's reader: when the engine marked the record ready (state 2), copy and decode it and
    hand the record back (state 0); None while the engine has not finished one."""
    data = slot.record()
    if data[0] != 2:
        return None
    capture = reader(data, *args)
    slot.write("B", 0, 0)
    return capture


def take_oscilloscope(slot):
    return take_capture(slot, oscilloscope)


def take_lightweight_oscilloscope(slot, signals):
    return take_capture(slot, lightweight_oscilloscope, signals)
