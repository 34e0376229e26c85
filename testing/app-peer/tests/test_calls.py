"""Structural changes, operation calls, protocol values and the answers to the engine's synchronous calls."""

import threading
import unittest

import support
from apppeer import AppPeer, run_script
from apppeer import handshake as hs
from apppeer.encoding import build, encode_message
from apppeer.errors import EncodeError, PeerError, PeerTimeout, ScriptError
from apppeer.values import make_value, value_record

DOCUMENT = {"$class": "test_root", "managed_object_ID": 1, "title": "song", "count": 3, "mode": "on",
            "items": [{"$class": "test_item", "managed_object_ID": 2, "label": "a", "weight": 0.5}]}


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


class LoggedIn(unittest.TestCase):
    """A logged-in session without flow control, against a fake engine client."""

    def setUp(self):
        self.peer = AppPeer(schema=support.schema(), timeout=5)
        self.addCleanup(self.peer.close)
        self.client = support.FakeClient(self.peer.port)
        self.addCleanup(self.client.close)
        self.session = self.peer.accept(5)
        self.client.send(hs.request_bytes(service_id=11))
        self.session.handshake()
        self.client.reader.u8()
        self.client.send_message({"$class": "login_request"})
        self.session.read_login_request()
        self.session.login_succeeded(DOCUMENT, module="peer_test", offer_semaphore=False)
        self.client.read_message(expected="login_response")
        self.protocol = self.session.protocol

    def wire(self, obj):
        return encode_message(self.protocol, obj)


class GoldenBytesTest(LoggedIn):
    def test_structural_change_requests(self):
        s = self.session
        cases = [
            (s.insert_item(1, "items", 0, 3), "00000026 00000001 00000006 00000000 00000003"),
            (s.insert_item(1, 6, 1, {"$ref": 3}), "00000026 00000001 00000006 00000001 00000003"),
            (s.insert_item(1, "items", 2, {"$json": "{}"}), "00000054 00000001 00000006 00000002 00000002 7b7d"),
            # The data carries every member, the object id included: 501, id 42, "n", 0.0.
            (s.insert_item(1, "items", 1, {"$class": "test_item", "managed_object_ID": 42, "label": "n"}),
             "00000032 00000001 00000006 00000001 00000015 000001f5 0000002a 00000001 6e 0000000000000000"),
            (s.remove_item(1, "items", 1), "0000001d 00000001 00000006 00000001"),
            (s.remove_item(1, "items", 0, delete=True), "00000076 00000001 00000006 00000000"),
            (s.remove_all_items(1, "items"), "0000006d 00000001 00000006"),
            (s.set_pointer(1, "selected", 2), "00000057 00000001 00000007 00000002"),
            (s.set_pointer(1, "selected", None), "00000033 00000001 00000007"),
            (s.set_pointer(1, "selected", 2, sync=True), "0000003b 00000001 00000007 00000002"),
            (s.set_pointer(1, "selected", None, sync=True), "00000055 00000001 00000007"),
            (s.release_for_move(10, "parked", class_name="test_holder"), "00000077 0000000a 00000001"),
        ]
        for obj, expected in cases:
            with self.subTest(obj.cls.name):
                self.assertEqual(hexbytes(expected), self.wire(obj))

    def test_an_object_sent_as_data_becomes_known_by_its_id(self):
        self.session.insert_item(1, "items", 1, {"$class": "test_item", "managed_object_ID": 42})
        self.assertEqual(hexbytes("00000057 00000001 00000007 0000002a"),
                         self.wire(self.session.set_pointer(1, "selected", 42)))
        self.assertEqual("weight", self.session.change_records(
            self.session.value_change(42, "weight", 1.0))[0]["member"])

    def test_operation_call_converts_arguments_to_their_parameter_types(self):
        call = self.session.operation_call(1, "set_level", [5, "broken"])
        # call 39: object 1, operation 8; int32 value 88: 5; enum value 21: "peer_test.mode", -1; end of list.
        self.assertEqual(hexbytes("00000027 00000001 00000008 00000058 00000005"
                                  "00000015 0000000e 706565725f746573742e6d6f6465 ffffffff 00000003"),
                         self.wire(call))
        sync = self.session.operation_call(1, "ask_name", [{"$ref": 2}], sync=True)
        self.assertEqual(hexbytes("0000005a 00000001 00000009 00000051 00000002 00000003"), self.wire(sync))

    def test_protocol_values(self):
        cases = [(None, None, "00000013"), (-1, "byte", "00000029 ffffffff"), (-32768, "int16", "00000060 ffff8000"),
                 ({"$ref": 7}, None, "00000051 00000007"), (True, None, "00000018 01"),
                 (0.5, None, "0000004c 3fe0000000000000"), ("bob", None, "0000002c 00000003 626f62"),
                 (None, "void", "0000001e"), ([7, None], None, "00000034 00000058 00000007 00000013 00000003"),
                 ({"$type": "enum", "enum": "peer_test.mode", "value": "on"}, None,
                  "00000015 0000000e 706565725f746573742e6d6f6465 00000001")]
        for form, value_type, expected in cases:
            with self.subTest(form=form, type=value_type):
                self.assertEqual(hexbytes(expected), self.wire(make_value(self.protocol, form, value_type)))

    def test_bad_requests_are_refused_before_sending(self):
        s = self.session
        cases = [(lambda: s.insert_item(1, "selected", 0, 2), "is a one_to_one member, not a one-to-many"),
                 (lambda: s.set_pointer(1, "items", 2), "is a one_to_many member, not a one-to-one"),
                 (lambda: s.release_for_move(1, "selected"), "not a movable one-to-one"),
                 (lambda: s.insert_item(77, "items", 0, 2), "no object with id 77"),
                 (lambda: s.operation_call(1, "set_level", [5]), "takes 2 argument"),
                 (lambda: s.operation_call(1, "title", []), "not an operation"),
                 (lambda: s.operation_call(1, "set_level", [5, "sideways"]), "no value 'sideways'"),
                 (lambda: s.set_pointer(1, "selected", {"$json": "{}"}, sync=True), "object id or None"),
                 (lambda: s.set_answer_rules({"ping": {"value": 1, "error": True}}), "give one of"),
                 (lambda: s.set_answer_rules({"ping": {"value": 128, "type": "byte"}}), "outside -128..127")]
        for make, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(PeerError, message):
                    make()
        with self.assertRaisesRegex(EncodeError, "cannot infer"):
            make_value(self.protocol, {"a": 1})


class ReceivedChangesTest(LoggedIn):
    def test_coalesced_changes_decode_into_records(self):
        self.client.send_message({"$class": "composite_request", "requests": [
            {"$class": "enum_value_change_request", "object_id": 1, "property_id": 4, "enum_value_id": -1},
            {"$class": "set_pointer_value_to_null_change_request", "object_id": 1, "property_id": 7},
            {"$class": "int32_value_change_request", "object_id": 1, "property_id": 2, "value": 8},
            {"$class": "double_value_change_request", "object_id": 2, "property_id": 2, "value": 0.25},
            {"$class": "string_value_change_request", "object_id": 99, "property_id": 1, "value": "x"},
            {"$class": "invoke_operation_request", "object_id": 1, "operation_id": 5, "arguments": [
                {"$class": "list_protocol_value", "values": [{"$class": "int32_protocol_value", "value": 3},
                                                             {"$class": "null_protocol_value"}]}]}]})
        [message] = self.session.wait_for_messages(1)
        value = {"kind": "value", "sync": False}
        self.assertEqual([
            dict(value, **{"class": "enum_value_change_request", "object_id": 1, "member": "mode", "member_id": 4,
                           "type": "enum", "ordinal": -1, "value": "broken"}),
            {"kind": "set_pointer", "class": "set_pointer_value_to_null_change_request", "sync": False,
             "object_id": 1, "member": "selected", "member_id": 7, "to_object_id": None},
            dict(value, **{"class": "int32_value_change_request", "object_id": 1, "member": "count",
                           "member_id": 2, "type": "int32", "value": 8}),
            dict(value, **{"class": "double_value_change_request", "object_id": 2, "member": "weight",
                           "member_id": 2, "type": "double", "value": 0.25}),
            dict(value, **{"class": "string_value_change_request", "object_id": 99, "member": None,
                           "member_id": 1, "type": "string", "value": "x"}),
            {"kind": "call", "class": "invoke_operation_request", "sync": False, "object_id": 1,
             "operation": "ping", "operation_id": 5,
             "arguments": [{"type": "list", "value": [{"type": "int32", "value": 3},
                                                      {"type": "null", "value": None}]}]},
        ], self.session.change_records(message))
        self.assertEqual(self.session.change_records(message), self.session.events[-1]["changes"])
        self.assertEqual([], self.session.calls)   # a queued call wants no answer

    def test_synchronous_calls_answered_by_rule_or_by_hand(self):
        s = self.session
        s.set_answer_rules({"ask_name": {"value": "bob"}, "*": {"manual": True}})
        self.client.send_message({"$class": "sync_invoke_operation_request", "object_id": 1, "operation_id": 9,
                                  "arguments": [{"$class": "pointer_protocol_value", "pointer_id": 2}]})
        self.assertEqual(hexbytes("0000002c 00000003 626f62"), self.client.read_raw(11))
        self.client.send_message({"$class": "sync_invoke_operation_request", "object_id": 1, "operation_id": 5})
        call = s.wait_for_call(operation="ping")
        self.assertEqual(("ping", []), (call["operation"], call["arguments"]))
        s.answer_value(-2, "int16")
        self.assertEqual(hexbytes("00000060 fffffffe"), self.client.read_raw(8))
        self.assertEqual(["ask_name", "ping"], [c["operation"] for c in s.calls])
        self.assertEqual({"type": "string", "value": "bob"},
                         next(e for e in s.events if e["event"] == "call_answered")["answer"])
        with self.assertRaisesRegex(PeerTimeout, "no synchronous call"):
            s.wait_for_call(timeout=0.1)

    def test_an_error_rule_answers_error_value(self):
        self.session.set_answer_rules({"9": {"error": True}})   # by operation id
        self.client.send_message({"$class": "sync_invoke_operation_request", "object_id": 77, "operation_id": 9})
        self.assertEqual(hexbytes("00000017"), self.client.read_raw(4))

    def test_received_values_decode_into_records(self):
        schema = support.schema()
        cases = [({"$class": "void_protocol_value"}, {"type": "void", "value": None}),
                 ({"$class": "error_value"}, {"type": "error", "value": None}),
                 ({"$class": "UUID_protocol_value", "value": "00112233-4455-6677-8899-aabbccddeeff"},
                  {"type": "uuid", "value": "00112233-4455-6677-8899-aabbccddeeff"}),
                 ({"$class": "byte_array_protocol_value", "value": b"\x01\xff"},
                  {"type": "byte_array", "value": {"$hex": "01ff"}}),
                 ({"$class": "enum_value_protocol_value", "enum_name": "peer_test.mode", "enum_value_id": 7},
                  {"type": "enum", "enum": "peer_test.mode", "ordinal": 7, "value": 7})]
        for form, expected in cases:
            with self.subTest(form["$class"]):
                self.assertEqual(expected, value_record(build(self.protocol, form), schema))
        data = make_value(self.protocol, {"$type": "object", "value": {"$class": "test_item", "managed_object_ID": 5}},
                          object_model=self.session.document_model)
        record = value_record(data, schema, self.session.document_model)
        self.assertEqual(("object", 5), (record["type"], record["value"]["managed_object_ID"]))


class ScriptedCallsTest(unittest.TestCase):
    def test_scripted_session_answers_a_synchronous_call(self):
        peer = AppPeer(schema=support.schema(), timeout=5)
        self.addCleanup(peer.close)
        outcome = {}
        steps = [
            {"op": "accept"}, {"op": "handshake"}, {"op": "read_login"},
            {"op": "login_succeeded", "module": "peer_test", "document": DOCUMENT, "offer_semaphore": False},
            {"op": "answer_rules", "rules": {"ask_name": {"value": 4, "type": "int16"}}},
            {"op": "insert_item", "object_id": 1, "relationship": "items", "index": 1, "item": 2},
            {"op": "call", "object_id": 1, "operation": "set_level", "arguments": [3, "off"]},
            {"op": "expect_call", "operation": "ping", "error": True},
            {"op": "expect_changes", "count": 2, "changes": [
                {"kind": "call", "operation": "ask_name", "arguments": [{"type": "pointer", "value": 2}]},
                {"kind": "value", "member": "count", "value": 9},
                {"kind": "call", "operation": "ping", "sync": True}]},
            {"op": "expect_closed"},
        ]

        def body():
            try:
                outcome["sessions"] = run_script(peer, steps)
            except Exception as e:  # noqa: BLE001 - handed to the test thread
                outcome["error"] = e

        thread = threading.Thread(target=body, daemon=True)
        thread.start()
        c = support.FakeClient(peer.port)
        self.addCleanup(c.close)
        c.request_service(service_id=1)
        c.send_message({"$class": "login_request"})
        c.read_message(expected="login_response")
        self.assertEqual(hexbytes("00000026 00000001 00000006 00000001 00000002"), c.read_raw(20))
        call = c.read_message()
        self.assertEqual(("invoke_operation_request", 8), (call.cls.name, call["operation_id"]))
        c.send_message({"$class": "sync_invoke_operation_request", "object_id": 1, "operation_id": 9,
                        "arguments": [{"$class": "pointer_protocol_value", "pointer_id": 2}]})
        self.assertEqual(hexbytes("00000060 00000004"), c.read_raw(8))
        # The engine's flush: pending changes first, the synchronous call last, in one composite.
        c.send_message({"$class": "composite_request", "requests": [
            {"$class": "int32_value_change_request", "object_id": 1, "property_id": 2, "value": 9},
            {"$class": "sync_invoke_operation_request", "object_id": 1, "operation_id": 5}]})
        self.assertEqual(hexbytes("00000017"), c.read_raw(4))
        c.close()
        thread.join(10)
        self.assertNotIn("error", outcome)

    def test_call_steps_are_checked_before_they_run(self):
        cases = [([{"op": "answer", "error": True, "value": 1}], "error answer takes no value"),
                 ([{"op": "expect_changes", "count": 1, "changes": [1]}], "list of objects"),
                 ([{"op": "set_pointer", "object_id": 1, "member": "selected"}], "missing target")]
        for steps, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(ScriptError, message):
                    run_script(None, steps)


if __name__ == "__main__":
    unittest.main()
