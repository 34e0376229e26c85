"""Unit tests of the generator's data validation and of its output shape (run by ctest)."""

import copy
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import schema as sc  # noqa: E402
import schemagen  # noqa: E402

SCHEMA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "schema")


def member(name, mid, kind="attribute", type_name="int32", **extra):
    record = {"name": name, "id": mid, "kind": kind, "type": type_name, "ref": None, "item": None, "params": None,
              "default": None, "min": None, "max": None, "flags": [], "note": None}
    record.update(extra)
    return record


def klass(name, cid, sup="object", members=(), abstract=False):
    return {"name": name, "id": cid, "super": sup, "abstract": abstract, "default_constructor": False,
            "engine_class": False, "note": None, "members": list(members)}


def small_module():
    return {"module": "shapes", "namespace": "test::shapes", "module_class": "ShapesModule",
            "ensure_function": "ensureShapesModule", "plain_setters": False, "depends": ["core"],
            "enums": [{"name": "tint", "qualified": "shapes.tint", "id": 900,
                       "values": [{"name": "small", "ordinal": 10}, {"name": "off", "ordinal": 0}], "default": 10}],
            "classes": [klass("shape", 100, abstract=True, members=[member("size", 1, min=0, max=10),
                                                                    member("tint", 2, type_name="enum:shapes.tint")]),
                        klass("circle", 101, "shape", [member("size", 1, min=1, max=5, flags=["redefines"]),
                                                       member("parent", 3, "one_to_one", "shape", ref="weak")])]}


def errors_of(*modules):
    schema = sc.Schema([sc.Module(copy.deepcopy(m), "<test>") for m in modules])
    return sc.validate(schema)


class ValidationTest(unittest.TestCase):
    def test_the_small_module_is_sound(self):
        self.assertEqual(errors_of(small_module()), [])

    def test_the_committed_schema_is_sound(self):
        schema = sc.load(SCHEMA_DIR)
        self.assertEqual(len(schema.modules), 9)

    def assertRejected(self, mutate, fragment):
        data = small_module()
        mutate(data)
        errors = errors_of(data)
        self.assertTrue(any(fragment in e for e in errors), "%r not in %r" % (fragment, errors))

    def test_faults_are_reported(self):
        cases = [
            (lambda d: d["classes"][1].update(id=100), "class id 100 also used by shape"),
            (lambda d: d["classes"][1].update(super="square"), "superclass square does not exist"),
            (lambda d: d["classes"][0].update(super="circle"), "superclass chain loops"),
            (lambda d: d["classes"][1]["members"][1].update(type="square"), "type square does not resolve"),
            (lambda d: d["classes"][0]["members"][1].update(type="enum:shapes.shade"),
             "enumeration shapes.shade does not resolve"),
            (lambda d: d["classes"][1]["members"][1].update(id=2), "member id 2 already used by inherited tint"),
            (lambda d: d["classes"][1]["members"][0].update(flags=[]), "hides an inherited member"),
            (lambda d: d["classes"][1]["members"][0].update(id=7), "changes the id or kind"),
            (lambda d: d["classes"][0]["members"].append(member("size", 4)), "member defined twice"),
            (lambda d: d["classes"][0]["members"].append(member("managed_object_ID", 14)), "built-in object id"),
            (lambda d: d["classes"][1]["members"][1].update(ref="owned"), "is not strong, shared or weak"),
            (lambda d: d["classes"][1]["members"][1].update(kind="one_to_many"), "needs an item name"),
            (lambda d: d["classes"][0]["members"][0].update(min=11), "minimum 11 above maximum 10"),
            (lambda d: d["classes"][0]["members"][0].update(default=2**31), "is not an int32"),
            (lambda d: d["classes"][0]["members"][1].update(default=3), "names no value"),
            (lambda d: d["classes"][0]["members"][0].update(flags=["publsh"]), "unknown flag"),
            (lambda d: d["classes"][0].pop("engine_class"), "missing field(s) engine_class"),
            (lambda d: d["enums"][0].update(default=0), "is not the first value's ordinal"),
            (lambda d: d["enums"][0]["values"].append({"name": "Off", "ordinal": 3}), "repeats (ignoring case)"),
            (lambda d: d["enums"][0].update(qualified="other.tint"), "is not shapes.tint"),
            (lambda d: d.update(depends=["core", "nowhere"]), "unknown module nowhere"),
        ]
        for mutate, fragment in cases:
            with self.subTest(fragment=fragment):
                self.assertRejected(mutate, fragment)

    def test_types_resolve_across_dependencies(self):
        other = {"module": "labels", "namespace": "test::labels", "module_class": "LabelsModule",
                 "ensure_function": "ensureLabelsModule", "plain_setters": False, "depends": ["shapes"], "enums": [],
                 "classes": [klass("label", 200, "shape", [member("tint_copy", 5, type_name="enum:shapes.tint")])]}
        self.assertEqual(errors_of(small_module(), other), [])
        other["depends"] = ["core"]
        self.assertTrue(errors_of(small_module(), other))

    def test_member_order_puts_a_redefinition_in_the_inherited_place(self):
        schema = sc.Schema([sc.Module(small_module(), "<test>")])
        circle = schema.module("shapes").class_by_name["circle"]
        order = [(c["name"], m["name"]) for c, m in schema.all_members("shapes", circle)]
        self.assertEqual(order, [("circle", "size"), ("shape", "tint"), ("circle", "parent")])


class NamesTest(unittest.TestCase):
    def test_identifiers_from_wire_names(self):
        for wire, upper, lower in [("track_group", "TrackGroup", "trackGroup"),
                                   ("MIDI_OMNI_source", "MIDIOMNISource", "MIDIOMNISource"),
                                   ("UUID_protocol_value", "UUIDProtocolValue", "UUIDProtocolValue"),
                                   ("engine_connected", "EngineConnected", "engineConnected"),
                                   ("direct_midi_relative_hardware_control_2s_complement_adjustment_mapping",
                                    "DirectMidiRelativeHardwareControl2sComplementAdjustmentMapping", None)]:
            self.assertEqual(sc.camel(wire), upper)
            if lower:
                self.assertEqual(sc.lower_camel(wire), lower)


class GenerationTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.out)

    def test_writes_every_listed_file_and_rewrites_nothing_unchanged(self):
        schema = sc.load(SCHEMA_DIR)
        target = os.path.join(self.out, "p")
        schemagen.generate(schema, "solvane_protocol", target, "schema/solvane_protocol", 3)
        expected = sorted(schemagen.output_names(schema.module("solvane_protocol"), 3))
        self.assertEqual(sorted(os.listdir(target)), expected)
        stamp = {f: os.stat(os.path.join(target, f)).st_mtime_ns for f in expected}
        schemagen.generate(sc.load(SCHEMA_DIR), "solvane_protocol", target, "schema/solvane_protocol", 3)
        self.assertEqual(stamp, {f: os.stat(os.path.join(target, f)).st_mtime_ns for f in expected})

    def test_int32_fields_take_the_narrowest_width(self):
        import emit_cpp
        for lo, hi, width in [(-1, 15, "int8"), (2, 99, "int8"), (1, 10000, "int16"), (1, 65536, "int32"),
                              (None, None, "int32"), (-128, 127, "int8"), (-32768, 32767, "int16")]:
            self.assertEqual(emit_cpp.int_field_type({"min": lo, "max": hi}), "base::core::" + width)

    def test_changes_from_the_peer_are_checked_before_a_narrow_field_takes_them(self):
        import emit_cpp
        data = small_module()
        data["classes"][0]["members"][0]["flags"] = ["set"]
        data["classes"][0]["members"].append(member("free", 4, flags=["set"]))
        schema = sc.Schema([sc.Module(data, "<test>")])
        names = emit_cpp.Names(schema, schema.module("shapes"))
        text = "\n".join(emit_cpp.ClassEmitter(names, data["classes"][0]).source())
        bounded = text[text.index("SizeAttributeDefinition::setFromPeer"):]
        bounded = bounded[:bounded.index("\n}")]
        self.assertIn("checkDecoded(value);", bounded)
        self.assertLess(bounded.index("return;"), bounded.index("->setSize(value);"))
        unbounded = text[text.index("FreeAttributeDefinition::setFromPeer"):]
        self.assertNotIn("checkDecoded", unbounded[:unbounded.index("\n}")])

    def test_changes_the_peer_may_not_make_are_logged_and_dropped(self):
        import emit_cpp
        data = small_module()
        data["classes"][1]["members"].append(member("centre", 5, "one_to_one", "shape", ref="shared", flags=["set"]))
        schema = sc.Schema([sc.Module(data, "<test>")])
        names = emit_cpp.Names(schema, schema.module("shapes"))
        shape = "\n".join(emit_cpp.ClassEmitter(names, data["classes"][0]).source())
        circle = emit_cpp.ClassEmitter(names, data["classes"][1])
        circle_source = "\n".join(circle.source())

        def body(text, name):
            start = text.index(name)
            return text[start:text.index("\n}", start)]

        for text, name in [(shape, "SizeAttributeDefinition::setFromPeer"),
                           (shape, "TintAttributeDefinition::setFromPeer"),
                           (circle_source, "ParentRelationshipDefinition::setValue")]:
            with self.subTest(name=name):
                self.assertIn("logRefusedPeerChange(", body(text, name))
                self.assertNotIn("->set", body(text, name))
        self.assertIn("->setCentre(", body(circle_source, "CentreRelationshipDefinition::setValue"))
        self.assertIn("void setValue(::solvane::core::ModelObject* object, ::solvane::core::ModelObject* value) "
                      "const override;", "\n".join(circle.header()))

    def test_parameter_names_never_collide_with_the_emitted_names(self):
        import emit_cpp
        data = small_module()
        data["classes"][0]["members"].append(member("finished", 6, "operation_in", "void", params=[
            {"name": "result", "type": "bool"}, {"name": "arguments", "type": "string"}, {"name": "level", "type": "int32"}]))
        data["classes"][0]["members"].append(member("report", 7, "operation_out", "void", params=[
            {"name": "object", "type": "bool"}, {"name": "arguments", "type": "int32"}]))
        schema = sc.Schema([sc.Module(data, "<test>")])
        names = emit_cpp.Names(schema, schema.module("shapes"))
        emitter = emit_cpp.ClassEmitter(names, data["classes"][0])
        source = "\n".join(emitter.source())
        self.assertIn("bool resultValue = argument<bool>(arguments, 0);", source)
        self.assertIn("->finished(resultValue, argumentsValue, level);", source)
        self.assertIn("void ShapeBase::report(bool objectValue, ::base::core::int32 argumentsValue) {", source)
        self.assertIn("virtual void finished(bool resultValue, const ::base::core::String& argumentsValue, "
                      "::base::core::int32 level) = 0;", "\n".join(emitter.header()))

    def test_a_redefinition_of_a_redefinition_keeps_the_declaring_factory_type(self):
        import emit_cpp
        data = small_module()
        data["classes"][1]["abstract"] = False
        data["classes"].append(klass("ring", 102, "circle", [member("size", 1, min=2, max=4, flags=["redefines"])]))
        schema = sc.Schema([sc.Module(data, "<test>")])
        names = emit_cpp.Names(schema, schema.module("shapes"))
        ring = "\n".join(emit_cpp.ClassEmitter(names, data["classes"][2]).header())
        self.assertIn("class SizeAttributeDefinition : public ::test::shapes::CircleClass::SizeAttributeDefinition", ring)
        self.assertIn("SmartPtr<::test::shapes::ShapeClass::SizeAttributeDefinition> createSizeDefinition() const "
                      "override;", ring)

    def test_an_abstract_class_under_a_concrete_one_answers_abstract(self):
        import emit_cpp
        data = small_module()
        data["classes"][1]["abstract"] = False
        data["classes"].append(klass("arc", 103, "circle", abstract=True))
        schema = sc.Schema([sc.Module(data, "<test>")])
        names = emit_cpp.Names(schema, schema.module("shapes"))
        arc = "\n".join(emit_cpp.ClassEmitter(names, data["classes"][2]).header())
        self.assertIn("bool isAbstract() const override { return true; }", arc)
        self.assertNotIn("allocateInstance", arc[:arc.index("class ArcBase")])
        shape = "\n".join(emit_cpp.ClassEmitter(names, data["classes"][0]).header())
        self.assertNotIn("isAbstract", shape, "abstract under abstract keeps the inherited answer")

    def test_a_base_only_publishing_setter_publishes_without_the_definition(self):
        import emit_cpp
        data = small_module()
        data["classes"][0]["members"].append(member("busy", 4, type_name="bool",
                                                    flags=["set", "virtual_publish_base_only"]))
        schema = sc.Schema([sc.Module(data, "<test>")])
        names = emit_cpp.Names(schema, schema.module("shapes"))
        emitter = emit_cpp.ClassEmitter(names, data["classes"][0])
        header = "\n".join(emitter.header())
        definition = header[header.index("class BusyAttributeDefinition"):]
        self.assertNotIn("setAndPublish", definition[:definition.index("};")])
        self.assertIn("virtual void setBusyAndPublish(bool value);", header)
        self.assertIn("getBusyDefinition()->publish(this, value);", "\n".join(emitter.source()))
        data["classes"][0]["members"][-1]["flags"].append("publish")
        self.assertTrue(any("exclude each other" in e for e in errors_of(data)))

    def test_units_are_balanced_and_never_empty(self):
        data = small_module()
        data["classes"] = [klass("c%d" % i, 300 + i, members=[member("m", 1)] * (10 if i == 0 else 1))
                           for i in range(7)]
        module = sc.Module(data, "<test>")
        for units in (1, 2, 3, 7, 20):
            chunks = schemagen.unit_chunks(module, schemagen.unit_count(module, units))
            self.assertEqual(len(chunks), min(units, 7))
            self.assertTrue(all(chunks))
            self.assertEqual([c["name"] for chunk in chunks for c in chunk], [c["name"] for c in data["classes"]])
        self.assertEqual(len(schemagen.unit_chunks(module, 2)[0]), 1, "the heavy first class fills a unit")
        data["classes"] = []
        self.assertEqual(schemagen.unit_count(sc.Module(data, "<test>"), 4), 0)

    def test_invalid_data_stops_the_command_line(self):
        bad = small_module()
        bad["classes"][1]["super"] = "square"
        with open(os.path.join(self.out, "shapes.json"), "w") as f:
            json.dump(bad, f)
        self.assertEqual(schemagen.main(["--schema-dir", self.out, "--check"]), 1)


if __name__ == "__main__":
    unittest.main()
