"""The model schema, read from the module data files (schema/<module>.json).

A `Schema` holds every module of a directory. A `Model` is the set of modules one side of a connection reads
against: the built-in "core" module, the modules asked for and everything they depend on. Class ids repeat
across modules (the protocol module and the document modules use the same numbers), so class ids are resolved
per model, never globally; class wire names are unique over the whole schema.

Member order (the compact encoding is positional): "managed_object_ID" first, then the members of the root-most
ancestor in declaration order, then those of each class further down; a member flagged "redefines" replaces the
inherited member of the same name at its place. Operations are not properties and never take a place.
"""

import glob
import json
import os

from .errors import SchemaError

ATTRIBUTE_TYPES = frozenset({
    "bool", "int32", "int64", "float", "double", "string", "uuid", "byte_array", "bool_array", "int16_array",
    "int32_array", "int64_array", "float_array", "double_array", "string_array",
})
RELATIONSHIP_KINDS = frozenset({"one_to_one", "movable_one_to_one", "one_to_many"})
OPERATION_KINDS = frozenset({"operation_in", "operation_out"})
MEMBER_KINDS = frozenset({"attribute"}) | RELATIONSHIP_KINDS | OPERATION_KINDS

CORE_MODULE = "core"
OBJECT_CLASS = "object"
UNIQUE_OBJECT_CLASS = "unique_object"
ID_MEMBER = "managed_object_ID"
ID_MEMBER_ID = 14
PROTOCOL_MODULE = "solvane_protocol"

_INT_RANGES = {"int32": (-2**31, 2**31 - 1), "int64": (-2**63, 2**63 - 1)}


def default_schema_dir():
    """The repository's schema/ directory (this package lives in testing/app-peer/apppeer/)."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "..", "schema"))


class EnumDef:
    """One enumeration: its qualified name and its values (name and ordinal) in registration order."""

    def __init__(self, module, name, qualified, values, default):
        self.module = module
        self.name = name
        self.qualified = qualified
        self.values = list(values)
        self.default = default
        self.by_name = {}
        self.by_ordinal = {}
        for value_name, ordinal in self.values:
            if value_name in self.by_name:
                raise SchemaError(f"enumeration {qualified}: value {value_name!r} defined twice")
            self.by_name[value_name] = ordinal
            # The first value with an ordinal wins, as the lookup by id walks the values in order.
            self.by_ordinal.setdefault(ordinal, value_name)

    def ordinal_of(self, value):
        """The ordinal of a value given by name or by ordinal; SchemaError when the enumeration has no such value."""
        if isinstance(value, bool):
            raise SchemaError(f"enumeration {self.qualified}: {value!r} is no value name or ordinal")
        if isinstance(value, int):
            if value not in self.by_ordinal:
                raise SchemaError(f"enumeration {self.qualified} has no value with ordinal {value}")
            return value
        if isinstance(value, str):
            if value not in self.by_name:
                raise SchemaError(f"enumeration {self.qualified} has no value {value!r}")
            return self.by_name[value]
        raise SchemaError(f"enumeration {self.qualified}: {value!r} is no value name or ordinal")

    def __repr__(self):
        return f"EnumDef({self.qualified})"


class MemberDef:
    """One member of one class, as that class defines it (a redefinition has its own MemberDef)."""

    def __init__(self, owner, name, member_id, kind, type_, ref=None, item=None, default=None, minimum=None,
                 maximum=None, flags=(), params=None):
        self.owner = owner            # name of the declaring class
        self.name = name
        self.id = member_id
        self.kind = kind
        self.type = type_             # attribute type, enum:<qualified>, target class name, or "void"
        self.ref = ref
        self.item = item
        self.default = default
        self.min = minimum
        self.max = maximum
        self.flags = frozenset(flags)
        self.params = params
        self.enum = None              # EnumDef, linked by the Schema for enumeration attributes
        self.target = None            # ClassDef, linked by the Schema for relationships

    @property
    def transient(self):
        return "transient" in self.flags

    @property
    def is_attribute(self):
        return self.kind == "attribute"

    @property
    def is_single_object(self):
        return self.kind in ("one_to_one", "movable_one_to_one")

    @property
    def is_list(self):
        return self.kind == "one_to_many"

    @property
    def is_operation(self):
        return self.kind in OPERATION_KINDS

    @property
    def value_type(self):
        """The attribute type, with every enumeration as "enum"."""
        return "enum" if self.type.startswith("enum:") else self.type

    def default_value(self):
        """The value a member takes when none is given: its declared default, else zero or empty."""
        if self.is_single_object:
            return None
        if self.is_list:
            return []
        t = self.value_type
        if t == "enum":
            ordinal = self.default if self.default is not None else self.enum.default
            return self.enum.by_ordinal.get(ordinal, ordinal)
        if self.default is not None:
            return self.default
        if t == "bool":
            return False
        if t in ("int32", "int64"):
            return 0
        if t in ("float", "double"):
            return 0.0
        if t == "string":
            return ""
        if t == "uuid":
            return "00000000-0000-0000-0000-000000000000"
        if t == "byte_array":
            return b""
        return []

    def __repr__(self):
        return f"MemberDef({self.owner}.{self.name} #{self.id} {self.kind} {self.type})"


class ClassDef:
    """One class: id, superclass, own members and (after linking) the derived property order."""

    def __init__(self, module, name, class_id, super_name, abstract, default_constructor=False):
        self.module = module
        self.name = name
        self.id = class_id
        self.super_name = super_name
        self.abstract = abstract
        self.default_constructor = default_constructor
        self.own_members = []
        self.superclass = None
        self.properties = []          # encoding order, operations excluded
        self.operations = []
        self._by_name = {}
        self._by_id = {}

    @property
    def qualified_name(self):
        return f"{self.module}.{self.name}"

    def is_subclass_of(self, other):
        """Reflexive: a class is a subclass of itself."""
        c = self
        while c is not None:
            if c is other:
                return True
            c = c.superclass
        return False

    def ancestors(self):
        """This class and its superclasses, the class itself first."""
        out = []
        c = self
        while c is not None:
            out.append(c)
            c = c.superclass
        return out

    def member(self, key):
        """The member (property or operation) of this class by name or by id; SchemaError when there is none."""
        found = self._by_id.get(key) if isinstance(key, int) else self._by_name.get(key)
        if found is None:
            raise SchemaError(f"class {self.name} has no member {key!r}")
        return found

    def has_member(self, key):
        return (key in self._by_id) if isinstance(key, int) else (key in self._by_name)

    def _derive(self):
        ordered = []
        for cls in reversed(self.ancestors()):
            for m in cls.own_members:
                if m.is_operation:
                    continue
                index = next((i for i, p in enumerate(ordered) if p.name == m.name), None)
                if "redefines" in m.flags:
                    if index is None:
                        raise SchemaError(f"class {cls.name}: member {m.name} redefines nothing inherited")
                    ordered[index] = m
                elif index is not None:
                    raise SchemaError(f"class {cls.name}: member {m.name} is defined twice (no redefines flag)")
                else:
                    ordered.append(m)
        self.properties = ordered
        self.operations = [m for cls in reversed(self.ancestors()) for m in cls.own_members if m.is_operation]
        self._by_name = {}
        self._by_id = {}
        for m in self.operations + self.properties:   # properties win over a same-named operation
            self._by_name[m.name] = m
            self._by_id[m.id] = m

    def __repr__(self):
        return f"ClassDef({self.qualified_name} #{self.id})"


class Module:
    """One schema module: name, dependencies, classes in creation order, enumerations."""

    def __init__(self, name, depends, classes, enums):
        self.name = name
        self.depends = list(depends)
        self.classes = classes
        self.enums = enums


def _core_module():
    obj = ClassDef(CORE_MODULE, OBJECT_CLASS, 10, None, abstract=True)
    obj.own_members.append(MemberDef(OBJECT_CLASS, ID_MEMBER, ID_MEMBER_ID, "attribute", "int32",
                                     minimum=_INT_RANGES["int32"][0], maximum=_INT_RANGES["int32"][1],
                                     flags=("transient",)))
    unique = ClassDef(CORE_MODULE, UNIQUE_OBJECT_CLASS, 11, OBJECT_CLASS, abstract=True)
    unique.own_members.append(MemberDef(UNIQUE_OBJECT_CLASS, "UUID", 15, "attribute", "uuid"))
    return Module(CORE_MODULE, [], [obj, unique], [])


def _require(record, keys, where):
    missing = [k for k in keys if k not in record]
    if missing:
        raise SchemaError(f"{where}: missing field(s) {', '.join(missing)}")


def _parse_module(data, path):
    where = os.path.basename(path)
    if not isinstance(data, dict):
        raise SchemaError(f"{where}: top level is not an object")
    _require(data, ("module", "depends", "enums", "classes"), where)
    name = data["module"]
    enums = []
    for e in data["enums"]:
        _require(e, ("name", "qualified", "values"), f"{where}: enumeration")
        values = [(v["name"], int(v["ordinal"])) for v in e["values"]]
        default = e.get("default")
        if default is None and values:
            default = values[0][1]
        enums.append(EnumDef(name, e["name"], e["qualified"], values, default))
    classes = []
    for c in data["classes"]:
        _require(c, ("name", "id", "super", "abstract", "members"), f"{where}: class")
        cls = ClassDef(name, c["name"], int(c["id"]), c["super"], bool(c["abstract"]),
                       bool(c.get("default_constructor")))
        for m in c["members"]:
            mwhere = f"{where}: class {c['name']} member"
            _require(m, ("name", "id", "kind", "type"), mwhere)
            if m["kind"] not in MEMBER_KINDS:
                raise SchemaError(f"{mwhere} {m['name']}: unknown kind {m['kind']!r}")
            if m["kind"] == "attribute" and m["type"] not in ATTRIBUTE_TYPES and not m["type"].startswith("enum:"):
                raise SchemaError(f"{mwhere} {m['name']}: unknown attribute type {m['type']!r}")
            cls.own_members.append(MemberDef(
                c["name"], m["name"], int(m["id"]), m["kind"], m["type"], ref=m.get("ref"), item=m.get("item"),
                default=m.get("default"), minimum=m.get("min"), maximum=m.get("max"), flags=m.get("flags") or (),
                params=m.get("params")))
        classes.append(cls)
    return Module(name, data["depends"], classes, enums)


class Schema:
    """Every module of a schema directory, linked: superclasses, relationship targets, enumerations, orders."""

    def __init__(self, modules):
        self.modules = {CORE_MODULE: _core_module()}
        for m in modules:
            if m.name in self.modules:
                raise SchemaError(f"module {m.name} is defined twice")
            self.modules[m.name] = m
        self.classes = {}
        self.enums = {}
        for m in self.modules.values():
            for c in m.classes:
                if c.name in self.classes:
                    raise SchemaError(f"class {c.name} is defined in {self.classes[c.name].module} and {m.name}")
                self.classes[c.name] = c
            for e in m.enums:
                if e.qualified in self.enums:
                    raise SchemaError(f"enumeration {e.qualified} is defined twice")
                self.enums[e.qualified] = e
        for m in self.modules.values():
            for d in m.depends:
                if d not in self.modules:
                    raise SchemaError(f"module {m.name} depends on unknown module {d}")
        self._link()
        self._models = {}

    @classmethod
    def load(cls, directory=None):
        """Reads every *.json module file of `directory` (default: the repository's schema/)."""
        directory = directory or default_schema_dir()
        paths = sorted(glob.glob(os.path.join(directory, "*.json")))
        if not paths:
            raise SchemaError(f"no schema files (*.json) in {directory}")
        return cls.load_files(paths)

    @classmethod
    def load_files(cls, paths):
        """Reads the given module files (all modules a model needs must be among them)."""
        modules = []
        for path in paths:
            try:
                with open(path, encoding="utf-8") as f:
                    data = json.load(f)
            except (OSError, ValueError) as e:
                raise SchemaError(f"cannot read schema file {path}: {e}") from e
            modules.append(_parse_module(data, path))
        return cls(modules)

    def _link(self):
        for c in self.classes.values():
            if c.super_name is not None:
                if c.super_name not in self.classes:
                    raise SchemaError(f"class {c.name}: unknown superclass {c.super_name}")
                c.superclass = self.classes[c.super_name]
        for c in self.classes.values():
            seen = set()
            k = c
            while k is not None:
                if k.name in seen:
                    raise SchemaError(f"class {c.name}: superclass cycle")
                seen.add(k.name)
                k = k.superclass
            for m in c.own_members:
                if m.kind == "attribute" and m.type.startswith("enum:"):
                    qualified = m.type[len("enum:"):]
                    if qualified not in self.enums:
                        raise SchemaError(f"class {c.name} member {m.name}: unknown enumeration {qualified}")
                    m.enum = self.enums[qualified]
                elif m.kind in RELATIONSHIP_KINDS:
                    if m.type not in self.classes:
                        raise SchemaError(f"class {c.name} member {m.name}: unknown target class {m.type}")
                    m.target = self.classes[m.type]
        for c in self.classes.values():
            c._derive()

    def cls(self, name):
        """A class by wire name; SchemaError when there is none."""
        try:
            return self.classes[name]
        except KeyError:
            raise SchemaError(f"unknown class {name!r}") from None

    def module_closure(self, names):
        """The named modules and everything they depend on, dependencies first, "core" always included."""
        order = []

        def visit(name, path):
            if name not in self.modules:
                raise SchemaError(f"unknown module {name!r}")
            if name in order:
                return
            if name in path:
                raise SchemaError(f"module dependency cycle through {name}")
            for d in self.modules[name].depends:
                visit(d, path + (name,))
            order.append(name)

        visit(CORE_MODULE, ())
        for n in names:
            visit(n, ())
        return order

    def model(self, *module_names):
        """The model made of the given modules and their dependencies (cached)."""
        key = tuple(self.module_closure(module_names))
        if key not in self._models:
            self._models[key] = Model(self, key)
        return self._models[key]

    def protocol_model(self):
        """The model every message of the synchronisation connection is read against."""
        return self.model(PROTOCOL_MODULE)


class Model:
    """A set of modules with a class-id table of its own (ids must be unique inside one model)."""

    def __init__(self, schema, module_names):
        self.schema = schema
        self.module_names = tuple(module_names)
        self.classes_by_name = {}
        self.classes_by_id = {}
        for mname in self.module_names:
            for c in schema.modules[mname].classes:
                if c.id != 0:
                    other = self.classes_by_id.get(c.id)
                    if other is not None:
                        raise SchemaError(f"class id {c.id} is used by both {other.qualified_name} and "
                                          f"{c.qualified_name} in one model")
                    self.classes_by_id[c.id] = c
                self.classes_by_name[c.qualified_name] = c
        self.object_class = schema.classes[OBJECT_CLASS]

    def cls(self, name):
        """A class of this model by wire name or qualified name; SchemaError when the model does not hold it."""
        c = self.schema.classes.get(name) or self.classes_by_name.get(name)
        if c is None or c.module not in self.module_names:
            raise SchemaError(f"class {name!r} is not part of the model ({', '.join(self.module_names)})")
        return c

    def by_id(self, class_id):
        c = self.classes_by_id.get(class_id)
        if c is None:
            raise SchemaError(f"Unknown class id: {class_id}")
        return c

    def by_qualified_name(self, name):
        c = self.classes_by_name.get(name)
        if c is None:
            raise SchemaError(f"Unknown class name: {name}")
        return c

    def __repr__(self):
        return f"Model({', '.join(self.module_names)})"


def int_range(type_name):
    """The full value range of an integer attribute type."""
    return _INT_RANGES[type_name]
