"""Loading and validation of the schema data (schema/<module>.json).

The generator trusts nothing it has not checked here: every id, name, reference and flag of a module is validated
before a line of code is written, and every problem is reported with the module, class and member it concerns.
"""

import json
import os
import re

# The built-in module every schema module may depend on; it holds the root class "object".
CORE_MODULE = "core"
OBJECT_CLASS = "object"
OBJECT_ID_MEMBER = ("managed_object_ID", 14)

PRIMITIVE_TYPES = {
    "bool", "int32", "int64", "float", "double", "string", "uuid",
    "byte_array", "float_array", "int32_array", "bool_array", "int16_array", "int64_array", "double_array",
    "string_array",
}
ARRAY_TYPES = {t for t in PRIMITIVE_TYPES if t.endswith("_array")}
KINDS = {"attribute", "one_to_one", "movable_one_to_one", "one_to_many", "operation_in", "operation_out"}
RELATIONSHIP_KINDS = {"one_to_one", "movable_one_to_one", "one_to_many"}
OPERATION_KINDS = {"operation_in", "operation_out"}
REFS = {"strong", "shared", "weak"}
FLAGS = {"set", "publish", "virtual_publish", "virtual_publish_base_only", "transient", "not_reducible", "nullable", "read_only_list",
         "reducible", "redefines"}
INT_RANGES = {"int32": (-2**31, 2**31 - 1), "int64": (-2**63, 2**63 - 1)}

MODULE_KEYS = ["module", "namespace", "module_class", "ensure_function", "plain_setters", "depends", "enums",
               "classes"]
CLASS_KEYS = ["name", "id", "super", "abstract", "default_constructor", "engine_class", "note", "members"]
# Planning data the generator ignores; a record may leave it out (read as false).
OPTIONAL_CLASS_KEYS = ["hand_written"]
MEMBER_KEYS = ["name", "id", "kind", "type", "ref", "item", "params", "default", "min", "max", "flags", "note"]
ENUM_KEYS = ["name", "qualified", "id", "values", "default"]

WIRE_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")


class SchemaError(Exception):
    """One or more problems in the schema data; the message lists them all, one per line."""


def camel(wire_name):
    """The identifier of a wire name: every underscore-separated word capitalised, underscores dropped. A word
    already in capitals stays so ("MIDI_OMNI_source" gives MIDIOMNISource)."""
    return "".join(word[:1].upper() + word[1:] for word in wire_name.split("_") if word)


def lower_camel(wire_name):
    """The lower camel case form of a wire name ("engine_connected" gives engineConnected); a leading upper-case
    word stays as it is."""
    name = camel(wire_name)
    first = wire_name.split("_")[0]
    if first.isupper() and len(first) > 1:
        return name
    return name[:1].lower() + name[1:]


class Module:
    """One module's data with the lookups the generator needs."""

    def __init__(self, data, path):
        self.data = data
        self.path = path
        self.name = data["module"]
        self.classes = data["classes"]
        self.enums = data["enums"]
        self.class_by_name = {c["name"]: c for c in self.classes}
        self.enum_by_qualified = {e["qualified"]: e for e in self.enums}


class Schema:
    """Every module of a schema folder, validated together (types and superclasses may cross modules)."""

    def __init__(self, modules):
        self.modules = {m.name: m for m in modules}

    def module(self, name):
        return self.modules[name]

    def visible_modules(self, module_name):
        """The module itself, then its dependencies, transitively, nearest first."""
        order, todo = [], [module_name]
        while todo:
            name = todo.pop(0)
            if name in order or name == CORE_MODULE or name not in self.modules:
                continue
            order.append(name)
            todo.extend(self.modules[name].data["depends"])
        return order

    def find_class(self, module_name, class_name):
        """(module, class) of the class this module sees under that name, or None; "object" gives (None, None)."""
        if class_name == OBJECT_CLASS:
            return (None, None)
        for name in self.visible_modules(module_name):
            found = self.modules[name].class_by_name.get(class_name)
            if found is not None:
                return (self.modules[name], found)
        return None

    def find_enum(self, module_name, qualified):
        """(module, enumeration) of a qualified enumeration name this module sees, or None."""
        owner = qualified.split(".")[0]
        if owner in self.visible_modules(module_name):
            found = self.modules[owner].enum_by_qualified.get(qualified)
            if found is not None:
                return (self.modules[owner], found)
        return None

    def ancestors(self, module_name, cls):
        """(module, class) of each superclass, nearest first, stopping at "object"."""
        chain, seen = [], set()
        mod_name, current = module_name, cls
        while current["super"] != OBJECT_CLASS:
            found = self.find_class(mod_name, current["super"])
            if found is None or id(found[1]) in seen:
                break
            seen.add(id(found[1]))
            chain.append(found)
            mod_name, current = found[0].name, found[1]
        return chain

    def all_members(self, module_name, cls):
        """The class's members in registration order after "managed_object_ID": the root-most ancestor's first,
        each redefinition in the place of the member it redefines. Each entry is (declaring class, member)."""
        result = []
        for _, ancestor in reversed(self.ancestors(module_name, cls)):
            for member in ancestor["members"]:
                self._place(result, ancestor, member)
        for member in cls["members"]:
            self._place(result, cls, member)
        return result

    @staticmethod
    def _place(result, cls, member):
        if "redefines" in member["flags"]:
            for i, (_, inherited) in enumerate(result):
                if inherited["name"] == member["name"]:
                    result[i] = (cls, member)
                    return
        result.append((cls, member))


def load_module(path):
    with open(path, encoding="utf-8") as f:
        return Module(json.load(f), path)


def load(schema_dir, names=None):
    """Loads every module file of the folder (or only those named), validates them together and returns the
    Schema. Raises SchemaError listing every problem."""
    files = sorted(f for f in os.listdir(schema_dir) if f.endswith(".json"))
    modules = [load_module(os.path.join(schema_dir, f)) for f in files]
    schema = Schema(modules)
    errors = validate(schema, names)
    if errors:
        raise SchemaError("\n".join(errors))
    return schema


def _check_keys(errors, where, record, keys, optional=()):
    missing = [k for k in keys if k not in record]
    extra = [k for k in record if k not in keys and k not in optional]
    if missing:
        errors.append("%s: missing field(s) %s" % (where, ", ".join(missing)))
    if extra:
        errors.append("%s: unknown field(s) %s" % (where, ", ".join(extra)))
    return not missing


def _check_type(errors, schema, module, where, type_name, allow_void=False):
    if allow_void and type_name == "void":
        return
    if not isinstance(type_name, str):
        errors.append("%s: type %r is not a name" % (where, type_name))
    elif type_name in PRIMITIVE_TYPES:
        pass
    elif type_name.startswith("enum:"):
        if schema.find_enum(module.name, type_name[5:]) is None:
            errors.append("%s: enumeration %s does not resolve" % (where, type_name[5:]))
    elif schema.find_class(module.name, type_name) is None:
        errors.append("%s: type %s does not resolve" % (where, type_name))


def validate(schema, names=None):
    """Every problem of the schema as one line of text each; empty when the data is sound."""
    errors = []
    for module in schema.modules.values():
        if names is not None and module.name not in names:
            continue
        if not _check_keys(errors, module.name, module.data, MODULE_KEYS):
            continue
        for dep in module.data["depends"]:
            if dep != CORE_MODULE and dep not in schema.modules:
                errors.append("%s: depends on unknown module %s" % (module.name, dep))
        _validate_enums(errors, module)
        _validate_classes(errors, schema, module)
    return errors


def _validate_enums(errors, module):
    ids, names = {}, {}
    for e in module.enums:
        where = "%s: enum %s" % (module.name, e.get("name"))
        if not _check_keys(errors, where, e, ENUM_KEYS):
            continue
        if e["qualified"] != module.name + "." + e["name"]:
            errors.append("%s: qualified name %s is not %s.%s" % (where, e["qualified"], module.name, e["name"]))
        if not isinstance(e["id"], int) or e["id"] == 0:
            errors.append("%s: enum id %r must be a non-zero integer" % (where, e["id"]))
        elif e["id"] in ids:
            errors.append("%s: enum id %d also used by %s" % (where, e["id"], ids[e["id"]]))
        ids.setdefault(e["id"], e["name"])
        if e["name"] in names:
            errors.append("%s: enumeration defined twice" % where)
        names[e["name"]] = True
        if not e["values"]:
            errors.append("%s: no values" % where)
            continue
        value_names, ordinals = set(), set()
        for v in e["values"]:
            if not WIRE_NAME.match(v["name"]):
                errors.append("%s: value name %r is not an identifier" % (where, v["name"]))
            if v["name"].upper() in value_names:
                errors.append("%s: value %s repeats (ignoring case)" % (where, v["name"]))
            if v["ordinal"] in ordinals:
                errors.append("%s: ordinal %d repeats" % (where, v["ordinal"]))
            value_names.add(v["name"].upper())
            ordinals.add(v["ordinal"])
        if e["default"] != e["values"][0]["ordinal"]:
            errors.append("%s: default %r is not the first value's ordinal %d"
                          % (where, e["default"], e["values"][0]["ordinal"]))


def _validate_classes(errors, schema, module):
    ids, names = {}, set()
    for c in module.classes:
        where = "%s.%s" % (module.name, c.get("name"))
        if not _check_keys(errors, where, c, CLASS_KEYS, OPTIONAL_CLASS_KEYS):
            continue
        if not WIRE_NAME.match(c["name"]):
            errors.append("%s: class name is not a wire name" % where)
        if c["name"] in names:
            errors.append("%s: class defined twice" % where)
        names.add(c["name"])
        if not isinstance(c["id"], int) or c["id"] <= 0:
            errors.append("%s: class id %r must be a positive integer" % (where, c["id"]))
        elif c["id"] in ids:
            errors.append("%s: class id %d also used by %s" % (where, c["id"], ids[c["id"]]))
        else:
            ids[c["id"]] = c["name"]
        if not (c["engine_class"] is False or (isinstance(c["engine_class"], str) and c["engine_class"].endswith(".h"))):
            errors.append("%s: engine_class must be false or the header of the hand-written class" % where)
        if not isinstance(c.get("hand_written", False), bool):
            errors.append("%s: hand_written must be true or false" % where)
        for flag in ("abstract", "default_constructor"):
            if not isinstance(c[flag], bool):
                errors.append("%s: %s must be true or false" % (where, flag))
        if c["default_constructor"] and c["abstract"]:
            errors.append("%s: an abstract class cannot be default-constructible" % where)
        if c["super"] != OBJECT_CLASS and schema.find_class(module.name, c["super"]) is None:
            errors.append("%s: superclass %s does not exist" % (where, c["super"]))
            continue
        if _has_cycle(schema, module.name, c):
            errors.append("%s: superclass chain loops" % where)
            continue
        _validate_members(errors, schema, module, c, where)


def _has_cycle(schema, module_name, cls):
    seen = {id(cls)}
    mod_name, current = module_name, cls
    while current["super"] != OBJECT_CLASS:
        found = schema.find_class(mod_name, current["super"])
        if found is None:
            return False
        if id(found[1]) in seen:
            return True
        seen.add(id(found[1]))
        mod_name, current = found[0].name, found[1]
    return False


def _validate_members(errors, schema, module, c, where):
    inherited = {}
    for _, ancestor in schema.ancestors(module.name, c):
        for m in ancestor["members"]:
            inherited.setdefault(m["name"], m)
    inherited_ids = {m["id"]: m for m in inherited.values()}
    own_names, own_ids = set(), set()
    for m in c["members"]:
        mw = "%s.%s" % (where, m.get("name"))
        if not _check_keys(errors, mw, m, MEMBER_KEYS):
            continue
        kind, flags = m["kind"], m["flags"]
        if not WIRE_NAME.match(m["name"]):
            errors.append("%s: member name is not a wire name" % mw)
        if kind not in KINDS:
            errors.append("%s: unknown kind %r" % (mw, kind))
            continue
        for flag in flags:
            if flag not in FLAGS:
                errors.append("%s: unknown flag %r" % (mw, flag))
        if len(set(flags)) != len(flags):
            errors.append("%s: a flag repeats" % mw)
        if not isinstance(m["id"], int) or m["id"] <= 0:
            errors.append("%s: member id %r must be a positive integer" % (mw, m["id"]))
        if m["name"] == OBJECT_ID_MEMBER[0] or m["id"] == OBJECT_ID_MEMBER[1]:
            errors.append("%s: name or id of the built-in object id member" % mw)
        if m["name"] in own_names:
            errors.append("%s: member defined twice" % mw)
        if m["id"] in own_ids:
            errors.append("%s: member id %d used twice in the class" % (mw, m["id"]))
        own_names.add(m["name"])
        own_ids.add(m["id"])
        if "redefines" in flags:
            parent = inherited.get(m["name"])
            if parent is None:
                errors.append("%s: redefines no inherited member" % mw)
            elif parent["id"] != m["id"] or parent["kind"] != kind:
                errors.append("%s: redefinition changes the id or kind of the inherited member" % mw)
        else:
            if m["name"] in inherited:
                errors.append("%s: hides an inherited member without redefines" % mw)
            if m["id"] in inherited_ids:
                errors.append("%s: member id %d already used by inherited %s"
                              % (mw, m["id"], inherited_ids[m["id"]]["name"]))
        if kind in OPERATION_KINDS:
            _validate_operation(errors, schema, module, m, mw)
        elif kind in RELATIONSHIP_KINDS:
            _validate_relationship(errors, schema, module, m, mw)
        else:
            _validate_attribute(errors, schema, module, m, mw)


def _validate_operation(errors, schema, module, m, mw):
    if m["type"] != "void":
        errors.append("%s: an operation returns void, not %r" % (mw, m["type"]))
    if not isinstance(m["params"], list):
        errors.append("%s: an operation needs a parameter list" % mw)
        return
    seen = set()
    for p in m["params"]:
        if p["name"] in seen:
            errors.append("%s: parameter %s repeats" % (mw, p["name"]))
        seen.add(p["name"])
        _check_type(errors, schema, module, "%s(%s)" % (mw, p["name"]), p["type"])
    bad = [f for f in m["flags"] if f not in ("reducible",)]
    if bad:
        errors.append("%s: flags %s do not apply to an operation" % (mw, ", ".join(bad)))
    for key in ("ref", "item", "default", "min", "max"):
        if m[key] is not None:
            errors.append("%s: %s must be null for an operation" % (mw, key))


def _validate_relationship(errors, schema, module, m, mw):
    if m["ref"] not in REFS:
        errors.append("%s: reference kind %r is not strong, shared or weak" % (mw, m["ref"]))
    if m["type"] in PRIMITIVE_TYPES or str(m["type"]).startswith("enum:"):
        errors.append("%s: a relationship targets a class, not %s" % (mw, m["type"]))
    else:
        _check_type(errors, schema, module, mw, m["type"])
    if m["kind"] == "one_to_many" and not m["item"]:
        errors.append("%s: a one-to-many needs an item name" % mw)
    if m["kind"] == "one_to_many" and "nullable" in m["flags"]:
        errors.append("%s: nullable applies to one-to-one relationships" % mw)
    if m["kind"] != "one_to_many" and "read_only_list" in m["flags"]:
        errors.append("%s: read_only_list applies to one-to-many relationships" % mw)
    for flag in ("reducible", "not_reducible", "virtual_publish_base_only"):
        if flag in m["flags"]:
            errors.append("%s: %s does not apply to a relationship" % (mw, flag))
    if m["params"] is not None:
        errors.append("%s: params must be null for a relationship" % mw)


def _validate_attribute(errors, schema, module, m, mw):
    t = m["type"]
    _check_type(errors, schema, module, mw, t)
    if isinstance(t, str) and t not in PRIMITIVE_TYPES and not t.startswith("enum:"):
        errors.append("%s: an attribute needs a value type, not the class %s" % (mw, t))
        return
    if m["ref"] is not None or m["item"] is not None or m["params"] is not None:
        errors.append("%s: ref, item and params must be null for an attribute" % mw)
    for flag in ("nullable", "read_only_list", "reducible"):
        if flag in m["flags"]:
            errors.append("%s: %s does not apply to an attribute" % (mw, flag))
    publishing = [f for f in ("publish", "virtual_publish", "virtual_publish_base_only") if f in m["flags"]]
    if len(publishing) > 1:
        errors.append("%s: flags %s exclude each other" % (mw, ", ".join(publishing)))
    d, lo, hi = m["default"], m["min"], m["max"]
    if t == "bool":
        if d is not None and not isinstance(d, bool):
            errors.append("%s: bool default %r" % (mw, d))
    elif t in INT_RANGES:
        low, high = INT_RANGES[t]
        for label, v in (("default", d), ("min", lo), ("max", hi)):
            if v is not None and (isinstance(v, bool) or not isinstance(v, int) or not low <= v <= high):
                errors.append("%s: %s %r is not an %s" % (mw, label, v, t))
    elif t in ("float", "double"):
        for label, v in (("default", d), ("min", lo), ("max", hi)):
            if v is not None and (isinstance(v, bool) or not isinstance(v, (int, float))):
                errors.append("%s: %s %r is not a number" % (mw, label, v))
    elif t == "string":
        if d is not None and not isinstance(d, str):
            errors.append("%s: string default %r" % (mw, d))
        for label, v in (("min", lo), ("max", hi)):
            if v is not None and (not isinstance(v, int) or v < 0):
                errors.append("%s: string length %s %r" % (mw, label, v))
    elif t.startswith("enum:"):
        found = schema.find_enum(module.name, t[5:])
        if d is not None and found is not None and d not in [v["ordinal"] for v in found[1]["values"]]:
            errors.append("%s: default ordinal %r names no value of %s" % (mw, d, t[5:]))
    elif d is not None:
        errors.append("%s: a %s attribute has no default" % (mw, t))
    if t in ("uuid", "bool") or t in ARRAY_TYPES or t.startswith("enum:"):
        if lo is not None or hi is not None:
            errors.append("%s: a %s attribute has no bounds" % (mw, t))
    if isinstance(lo, (int, float)) and isinstance(hi, (int, float)) and lo > hi:
        errors.append("%s: minimum %r above maximum %r" % (mw, lo, hi))
