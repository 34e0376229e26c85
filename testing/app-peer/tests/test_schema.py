import json
import os
import tempfile
import unittest

import support
from apppeer.errors import SchemaError
from apppeer.schema import Schema


def order(cls):
    return [(m.name, m.id) for m in cls.properties]


class ProtocolSchemaTest(unittest.TestCase):
    def setUp(self):
        self.schema = support.schema()
        self.protocol = self.schema.protocol_model()

    def test_protocol_module_has_89_classes_and_ids_resolve_in_its_model(self):
        self.assertEqual(89, len(self.schema.modules["solvane_protocol"].classes))
        self.assertEqual("login_request", self.protocol.by_id(79).name)
        self.assertEqual("object", self.protocol.by_id(10).name)
        for unused in (45, 110):
            with self.assertRaisesRegex(SchemaError, f"Unknown class id: {unused}"):
                self.protocol.by_id(unused)

    def test_member_order_is_id_then_root_most_ancestor_down(self):
        cases = {
            "bool_value_change_request": [("managed_object_ID", 14), ("object_id", 29), ("property_id", 82),
                                          ("value", 34)],
            "sync_bool_value_change_request": [("managed_object_ID", 14), ("object_id", 29), ("property_id", 82),
                                               ("value", 34)],
            "delete_item_change_request": [("managed_object_ID", 14), ("object_id", 29), ("relationship_id", 83),
                                           ("index_to_remove", 30)],
            "release_item_for_move_change_request": [("managed_object_ID", 14), ("object_id", 29),
                                                     ("property_id", 82)],
            "login_request": [("managed_object_ID", 14), ("user_name", 67), ("password", 68),
                              ("response_queue_capacity_semaphore_name", 105)],
        }
        for name, expected in cases.items():
            with self.subTest(name):
                self.assertEqual(expected, order(self.schema.cls(name)))

    def test_member_lookup_is_per_class(self):
        self.assertEqual("byte_array",
                         self.schema.cls("set_pointer_value_from_data_change_request").member(55).type)
        self.assertEqual("string",
                         self.schema.cls("set_pointer_value_from_JSON_data_change_request").member(55).type)
        self.assertEqual("managed_object_ID", self.schema.cls("error_value").member(14).name)
        self.assertFalse(self.schema.cls("error_value").has_member(28))

    def test_every_module_forms_a_model(self):
        for name in self.schema.modules:
            with self.subTest(name):
                self.schema.model(name)


class DerivedOrderTest(unittest.TestCase):
    def test_redefinition_keeps_the_inherited_place_and_its_own_flags(self):
        cls = support.schema().cls("test_special_item")
        self.assertEqual([("managed_object_ID", 14), ("label", 1), ("weight", 2), ("extra", 3)], order(cls))
        self.assertTrue(cls.member("label").transient)
        self.assertFalse(support.schema().cls("test_item").member("label").transient)

    def test_operations_take_no_place(self):
        cls = support.schema().cls("test_root")
        self.assertNotIn("ping", [m.name for m in cls.properties])
        self.assertTrue(cls.member("ping").is_operation)


class BadSchemaTest(unittest.TestCase):
    def load(self, classes, enums=()):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "bad.json"), "w") as f:
                json.dump({"module": "bad", "depends": ["core"], "enums": list(enums), "classes": classes}, f)
            return Schema.load(d)

    def member(self, name, kind="attribute", type_="int32", flags=()):
        return {"name": name, "id": 1, "kind": kind, "type": type_, "flags": list(flags)}

    def test_errors_name_the_problem(self):
        cases = [
            ([{"name": "a", "id": 20, "super": "nowhere", "abstract": False, "members": []}], "unknown superclass"),
            ([{"name": "a", "id": 20, "super": "object", "abstract": False,
               "members": [self.member("x", flags=["redefines"])]}], "redefines nothing"),
            ([{"name": "a", "id": 20, "super": "object", "abstract": False,
               "members": [self.member("x", type_="int8")]}], "unknown attribute type"),
            ([{"name": "a", "id": 20, "super": "object", "abstract": False, "members": []},
              {"name": "b", "id": 20, "super": "object", "abstract": False, "members": []}], "class id 20"),
            ([{"name": "a", "id": 20, "super": "object", "abstract": False,
               "members": [self.member("x", "one_to_one", "ghost")]}], "unknown target class"),
        ]
        for classes, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(SchemaError, message):
                    self.load(classes).model("bad")

    def test_empty_directory_is_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            with self.assertRaisesRegex(SchemaError, "no schema files"):
                Schema.load(d)


if __name__ == "__main__":
    unittest.main()
