import math
import unittest

import support
from apppeer.encoding import (BytesSource, External, IdRef, Reader, build, decode, decode_from, encode, to_jsonable)
from apppeer.errors import DecodeError, EncodeError, EndOfData


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


class GoldenBytesTest(unittest.TestCase):
    """Bytes written out by hand from the encoding rules."""

    def setUp(self):
        self.schema = support.schema()
        self.protocol = self.schema.protocol_model()
        self.test = self.schema.model("peer_test")

    def check(self, model, message, expected, full=False):
        data = encode(model, message, full=full)
        self.assertEqual(h(expected).hex(" ", 4), data.hex(" ", 4))
        # Reading the bytes back and writing them again gives the same bytes.
        self.assertEqual(data, encode(model, decode(model, data, full=full), full=full))

    def test_protocol_messages(self):
        cases = [
            ({"$class": "login_refused_response", "reason": "no"}, "00000079 00000002 6e6f"),
            ({"$class": "int32_value_change_request", "object_id": 5, "property_id": 63, "value": -2},
             "00000049 00000005 0000003f fffffffe"),
            ({"$class": "enum_value_change_request", "object_id": 1, "property_id": 4, "enum_value_id": -1},
             "00000040 00000001 00000004 ffffffff"),
            ({"$class": "login_request", "user_name": "", "password": "pw",
              "response_queue_capacity_semaphore_name": "s"}, "0000004f 00000000 00000002 7077 00000001 73"),
            ({"$class": "user_added_event", "user_info": {"$class": "user_info", "user_name": "al", "user_id": 3}},
             "0000004b 00000010 00000002 616c 00000003"),
            ({"$class": "user_removed_event", "user_id": 3}, "00000050 00000003"),
            ({"$class": "string_value_change_request", "object_id": 1, "property_id": 2, "value": "\u00e9\u20ac"},
             "00000016 00000001 00000002 80000002 00e9 20ac"),
            ({"$class": "double_value_change_request", "object_id": 1, "property_id": 2, "value": 1.5},
             "00000052 00000001 00000002 3ff8000000000000"),
            ({"$class": "UUID_value_change_request", "object_id": 1, "property_id": 2,
              "value": "00112233-4455-6677-8899-aabbccddeeff"},
             "0000006c 00000001 00000002 00112233445566778899aabbccddeeff"),
            ({"$class": "bool_array_value_change_request", "object_id": 1, "property_id": 2,
              "value": [True] + [False] * 8 + [True]}, "00000045 00000001 00000002 0000000a 8040"),
            ({"$class": "composite_request", "requests": []}, "0000005f 00000003"),
            ({"$class": "composite_request", "requests": [{"$class": "user_removed_event", "user_id": 1}, None]},
             "0000005f 00000050 00000001 00000000 00000003"),
            ({"$class": "null_protocol_value"}, "00000013"),
            ({"$class": "byte_protocol_value", "value": -1}, "00000029 ffffffff"),
            ({"$class": "pointer_protocol_value", "pointer_id": 7}, "00000051 00000007"),
        ]
        for message, expected in cases:
            with self.subTest(message["$class"]):
                self.check(self.protocol, message, expected)

    def test_message_leaves_out_transient_members_and_document_keeps_them(self):
        root = {"$class": "test_root", "managed_object_ID": 9, "title": "t", "count": 7, "cache": 5, "mode": "on",
                "items": [{"$class": "test_item", "managed_object_ID": 10, "label": "a", "weight": 0.0}],
                "selected": {"$ref": 10}}
        self.check(self.test, root,
                   "000001f4 00000001 74 00000007 00000001"
                   " 000001f5 00000001 61 0000000000000000 00000003"
                   " 00000001 00000002")
        self.check(self.test, root,
                   "000001f4 00000009 00000001 74 00000007 00000005 00000001"
                   " 000001f5 0000000a 00000001 61 0000000000000000 00000003"
                   " 00000001 00000002", full=True)

    def test_redefined_member_keeps_its_place_and_its_transient_flag(self):
        item = {"$class": "test_special_item", "label": "x", "weight": 1.0, "extra": True}
        self.check(self.test, item, "000001f6 3ff0000000000000 01")
        self.check(self.test, item, "000001f6 00000000 00000001 78 3ff0000000000000 01", full=True)

    def test_object_reached_twice_is_written_once_then_referred_to(self):
        root = build(self.test, {"$class": "test_root"})
        item = build(self.test, {"$class": "test_item", "label": "a"})
        root["items"] = [item, item]
        root["selected"] = External("42")
        data = encode(self.test, root)
        self.assertEqual(h("000001f4 00000000 00000000 00000000"
                           " 000001f5 00000001 61 0000000000000000 00000001 00000002 00000003"
                           " 00000002 00000002 3432").hex(), data.hex())
        back = decode(self.test, data)
        self.assertIs(back["items"][0], back["items"][1])
        self.assertEqual(External("42"), back["selected"])

    def test_class_without_id_is_written_by_name(self):
        self.check(self.test, {"$class": "test_unnamed", "flag": True},
                   "00000004 00000016" + b"peer_test.test_unnamed".hex() + " 01")


class RoundTripTest(unittest.TestCase):
    def test_every_attribute_type(self):
        model = support.schema().model("peer_test")
        values = {"$class": "test_all_types", "managed_object_ID": 3, "bool": True, "int32": -2147483648,
                  "int64": 2**63 - 1, "float": 0.5, "double": -1e300, "string": "a\U0001f600b",
                  "uuid": "00112233-4455-6677-8899-aabbccddeeff", "byte_array": b"\x00\xff",
                  "bool_array": [False, True, True], "int16_array": [-32768, 32767], "int32_array": [1, -1],
                  "int64_array": [-2**63], "float_array": [1.25, -0.0], "double_array": [math.pi],
                  "string_array": ["", "x", "\u00fc"], "enum": "broken"}
        obj = build(model, values)
        for full in (False, True):
            with self.subTest(full=full):
                back = decode(model, encode(model, obj, full=full), full=full)
                expected = to_jsonable(obj)
                if not full:
                    expected["managed_object_ID"] = 0
                self.assertEqual(expected, to_jsonable(back))

    def test_every_concrete_class_of_the_schema_with_its_defaults(self):
        schema = support.schema()
        for name, cls in schema.classes.items():
            if cls.abstract:
                continue
            with self.subTest(name):
                model = schema.model(cls.module)
                obj = build(model, {"$class": name})
                self.assertEqual(to_jsonable(obj), to_jsonable(decode(model, encode(model, obj, full=True),
                                                                      full=True)))

    def test_non_zero_bool_byte_reads_true(self):
        protocol = support.schema().protocol_model()
        obj = decode(protocol, h("00000018 07"))
        self.assertIs(True, obj["value"])


class EncodeErrorTest(unittest.TestCase):
    def test_bad_values_are_refused_with_the_member_named(self):
        model = support.schema().model("peer_test")
        cases = [
            ({"$class": "test_root", "count": 1001}, "test_root.count: 1001 is outside -10..1000"),
            ({"$class": "test_root", "mode": "sideways"}, "no value 'sideways'"),
            ({"$class": "test_root", "title": 5}, "test_root.title: expected a str"),
            ({"$class": "test_root", "colour": 1}, "has no member 'colour'"),
            ({"$class": "test_root", "ping": 1}, "is an operation"),
            ({"$class": "test_root", "items": [{"$class": "test_root"}]}, "expects a test_item, got a test_root"),
            ({"$class": "test_root", "selected": {"$ref": 77}}, "no object with id 77"),
            ({"$class": "test_abstract"}, "abstract"),
            ({"$class": "test_all_types", "float": 1e40}, "does not fit"),
            ({"$class": "test_all_types", "uuid": "nope"}, "no UUID text"),
            ({"$class": "test_all_types", "int16_array": [40000]}, r"int16_array\[0\]"),
        ]
        for form, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(EncodeError, message):
                    encode(model, form)

    def test_protocol_classes_are_not_in_a_document_model(self):
        with self.assertRaises(Exception):
            encode(support.schema().model("peer_test"), {"$class": "user_removed_event"})


class DecodeErrorTest(unittest.TestCase):
    def setUp(self):
        self.protocol = support.schema().protocol_model()

    def test_bad_input_gives_a_clear_error(self):
        cases = [
            ("0000002d", "Unknown class id: 45"),
            ("0000001c", "abstract type solvane_protocol.request"),
            ("00000029 000000c8", r"value 200 is outside -128\.\.127"),
            ("00000045 00000001 00000002 ffffffff", "negative count"),
            ("0000005f 00000001 00000007", "reference to object 7, but 1 were read"),
            ("0000004b 00000003", "end-of-list code outside an object list"),
            ("00000000", "object code 0 where an object must begin"),
            ("00000013 00", "1 bytes left after the object"),
            ("0000004b 00000079 00000000", "Expected an object of type solvane_protocol.user_info"),
            ("00000004 00000003 616263", "Unknown class name: abc"),
        ]
        for data, message in cases:
            with self.subTest(data):
                with self.assertRaisesRegex(DecodeError, message):
                    decode(self.protocol, h(data))

    def test_unknown_enumeration_ordinal(self):
        model = support.schema().model("peer_test")
        data = encode(model, {"$class": "test_root"})
        bad = data[:-12] + h("00000005") + data[-8:]  # mode, then the empty list and the null pointer
        with self.assertRaisesRegex(DecodeError, "no value with ordinal 5"):
            decode(model, bad)

    def test_expected_class(self):
        data = encode(self.protocol, {"$class": "login_refused_response", "reason": ""})
        self.assertEqual("login_refused_response", decode(self.protocol, data, expected="login_response").cls.name)
        with self.assertRaisesRegex(DecodeError, "Expected an object of type solvane_protocol.request"):
            decode(self.protocol, data, expected="request")

    def test_end_of_data_tells_a_clean_boundary_from_a_cut_message(self):
        with self.assertRaises(EndOfData) as cut:
            decode(self.protocol, h("00000079 00000005 6e6f"))
        self.assertFalse(cut.exception.at_boundary)
        with self.assertRaises(EndOfData) as empty:
            decode_from(self.protocol, Reader(BytesSource(b"")))
        self.assertTrue(empty.exception.at_boundary)


class BuildTest(unittest.TestCase):
    def test_idref_may_name_an_object_written_later(self):
        model = support.schema().model("peer_test")
        root = build(model, {"$class": "test_root", "selected": {"$ref": 4},
                             "items": [{"$class": "test_item", "managed_object_ID": 4}]})
        self.assertIsInstance(root["selected"], IdRef)
        back = decode(model, encode(model, root, full=True), full=True)
        self.assertIs(back["items"][0], back["selected"])


if __name__ == "__main__":
    unittest.main()
