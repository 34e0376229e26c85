import struct
import unittest

import support  # noqa: F401 (puts the stand-in on the path)
from apppeer.encoding import BytesSource, Reader, encode_string
from apppeer.errors import DecodeError
from apppeer.metadata import VST2, VST3, read_description


def i32(value):
    return struct.pack(">i", value)


def strings(*texts):
    return b"".join(encode_string(t) for t in texts)


def device(name, kinds=(0,)):
    return b"\x02" + strings("Vendor", name, "id-" + name, "1.0", "Effect") + i32(len(kinds)) + b"".join(
        i32(k) for k in kinds)


class DescriptionTest(unittest.TestCase):
    """The plug-in host's answer to a describe command, in the layout the host program writes."""

    def read(self, data, fmt):
        reader = Reader(BytesSource(data))
        answer = read_description(reader, fmt)
        self.assertEqual(reader.consumed, len(data), "the whole answer and nothing after it")
        return answer

    def test_answers(self):
        vst2_device = device("Comp") + i32(2) + i32(1) + b"\x01"
        # A preset description: a file type with two locations; the second names the plug-in id set the first
        # wrote, by its position among the objects written.
        id_set = i32(0) + strings("Vendor", "Comp") + b"\x01" + i32(5) + i32(1) + i32(VST2) + strings("id-Comp")
        first = i32(2) + strings("/presets") + b"\x00" + b"\x01" + id_set
        second = i32(2) + strings("/user") + b"\x01" + b"\x01" + i32(-1) + i32(2)
        file_type = i32(1) + strings("fxp", "Preset") + i32(2) + strings("fxp", "FXP") + b"\x01" + i32(2) + first \
            + second
        cases = [
            ("failure", b"\x01" + i32(3) + strings("Could not load"), VST3, {"error": "Could not load"}),
            ("vst2 device, no presets", b"\x00\x00" + vst2_device + b"\x03\x00", VST2,
             {"multi_device": False, "failures": [], "preset_file_types": [],
              "devices": [{"vendor": "Vendor", "name": "Comp", "id": "id-Comp", "version": "1.0",
                           "category": "Effect", "kinds": [0], "inputs": 2, "outputs": 1, "scales_its_view": True}]}),
            ("several devices, one failed", b"\x00\x01" + device("A", (1, 2)) + b"\x04" + strings("B", "broken")
             + b"\x03\x00", VST3,
             {"multi_device": True, "failures": [("B", "broken")], "preset_file_types": [],
              "devices": [{"vendor": "Vendor", "name": "A", "id": "id-A", "version": "1.0", "category": "Effect",
                           "kinds": [1, 2]}]}),
        ]
        for name, data, fmt, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.read(data, fmt), expected)

        answer = self.read(b"\x00\x00" + device("Comp") + b"\x03\x01" + i32(1) + file_type, VST3)
        [described] = answer["preset_file_types"]
        self.assertEqual((described["id"], described["name"], described["extensions"], described["parses"]),
                         ("fxp", "Preset", ["fxp", "FXP"], True))
        factory, user = described["locations"]
        self.assertEqual((factory["path"], user["path"], user["user_presets"]), ("/presets", "/user", 1))
        self.assertIs(user["plugin_ids"], factory["plugin_ids"])
        self.assertEqual(factory["plugin_ids"]["ids"], [(VST2, "id-Comp")])
        self.assertEqual(factory["plugin_ids"]["default_device_type"], 5)

    def test_malformed_answers_are_decode_errors(self):
        for name, data in [("unknown status", b"\x07"), ("unknown device tag", b"\x00\x00\x09"),
                           ("reference ahead", b"\x00\x00\x03\x01" + i32(1) + i32(-1) + i32(0)),
                           ("unknown object", b"\x00\x00\x03\x01" + i32(1) + i32(9)),
                           ("cut short", b"\x00\x00\x02" + strings("Vendor"))]:
            with self.subTest(name):
                with self.assertRaises(DecodeError):
                    read_description(Reader(BytesSource(data)), VST3)


if __name__ == "__main__":
    unittest.main()
