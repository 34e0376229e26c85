import struct
import unittest

import support  # noqa: F401  (puts the package on the path)
from apppeer import records


class SlotTest(unittest.TestCase):
    def test_prepare_writes_the_header_and_zeroes_the_record(self):
        chunk = bytearray(b"\xff" * 64)
        slot = records.Slot(chunk, chunk=2, offset=16)
        slot.prepare(8, allocator_bits=0xABC)
        self.assertEqual(slot.id, (2 << 24) | 16)
        self.assertEqual(slot.size(), 8)
        self.assertEqual(slot.allocator_bits(), 0xABC)
        self.assertEqual(slot.record(), bytes(8))
        self.assertEqual(chunk[32:], b"\xff" * 32)

    def test_slot_ids_outside_the_layout_are_refused(self):
        for chunk, offset in ((256, 0), (0, 1 << 24), (-1, 0)):
            with self.assertRaises(ValueError):
                records.slot_id(chunk, offset)


class ReaderTest(unittest.TestCase):
    def test_value_records(self):
        data = struct.pack("<ffffif", 0.5, 0.25, 0.3, 0.2, 1, 0.9)
        self.assertEqual(records.vu_meter(data), {"peak": (0.5, 0.25), "rms": (0.30000001192092896, 0.20000000298023224),
                                                   "clip": 1, "max_peak": 0.8999999761581421})
        self.assertEqual(records.int32(struct.pack("<i", -3)), -3)
        self.assertEqual(records.float32(struct.pack("<f", 0.5)), 0.5)
        self.assertTrue(records.boolean(b"\x01"))

    def test_note_observer_key_sets(self):
        data = bytearray(records.NOTE_OBSERVER_BYTES)
        struct.pack_into("<QQQQ", data, 0, 1 << 5, 1 << 6, 0, 1 << 6)
        struct.pack_into("<f", data, 32 + 4 * 70, 0.75)
        note = records.note_observer(data)
        self.assertEqual(note["held"], [5, 70])
        self.assertEqual(note["ended"], [70])
        self.assertEqual(note["velocity"][70], 0.75)

    def test_polyphonic_observer_limits_its_count(self):
        data = bytearray(records.POLYPHONIC_OBSERVER_BYTES)
        struct.pack_into("<ifff", data, 0, 1000, 1.0, 2.0, 3.0)
        voices = records.polyphonic_observer(data)
        self.assertEqual(len(voices), 128)
        self.assertEqual(voices[0], (1.0, 2.0, 3.0))

    def test_audio_port_observer(self):
        data = bytearray(records.AUDIO_PORT_OBSERVER_BYTES)
        struct.pack_into("<ffffHb", data, 0, 0.1, 0.2, 0.5, 0.6, 3, -128)
        data[1042] = 1
        port = records.audio_port_observer(data)
        self.assertEqual(port["index"], 3)
        self.assertEqual(port["waveform"][0], -128)
        self.assertTrue(port["constant"])


class HandOverTest(unittest.TestCase):
    def test_a_ready_capture_is_taken_and_the_record_freed(self):
        chunk = bytearray(16 + records.OSCILLOSCOPE_BYTES)
        slot = records.Slot(chunk, 0, 0)
        slot.prepare(records.OSCILLOSCOPE_BYTES)
        self.assertIsNone(records.take_oscilloscope(slot))
        slot.write("BBBxfffi", 0, 2, 1, 3, 0.5, 1.0, 2.0, 2)
        slot.write("ffff", 20, -1.0, 1.0, -0.5, 0.5)
        capture = records.take_oscilloscope(slot)
        self.assertEqual(capture["trigger_source"], 3)
        self.assertEqual(capture["a"], [(-1.0, 1.0), (-0.5, 0.5)])
        self.assertEqual(slot.record()[0], 0)

    def test_lightweight_points_are_split_by_signal(self):
        chunk = bytearray(8 + 16 + 4 * 8)
        slot = records.Slot(chunk, 0, 0)
        slot.prepare(16 + 4 * 8)
        slot.write("BBxxiii", 0, 2, 1, 2, 2, 7)
        slot.write("8f", 16, 0, 1, 10, 11, 2, 3, 12, 13)
        capture = records.take_lightweight_oscilloscope(slot, 2)
        self.assertEqual(capture["signals"], [[(0, 1), (2, 3)], [(10, 11), (12, 13)]])
        self.assertEqual(capture["generation"], 7)


if __name__ == "__main__":
    unittest.main()
