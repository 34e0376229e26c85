"""C++ emission of one schema module, in the shape of the object-model core's hand-built test module.

Per class X: XClass (one nested definition class per own member, a virtual factory per member, defineMembers
calling them in factory order), XBase (one field per attribute, an inline getter, the setters the row asks for,
embedded relationship handles, list accessors and operation virtuals) and, unless a hand-written engine class
exists, a plain X; all in the header "<prefix>/XBase.h". The out-of-line parts go into translation units of a few
dozen classes each. Per module: the ModuleDefinition subclass with its creation and link order and its ensure
function. Per enumeration: the value class with its static values and the definition class.

A change from the peer reaches a member through its definition (`setFromPeer`, `setValue` of a one-to-one). With
the *set* flag it goes to the object's virtual setter, a bounded number or a string checked first as a decoded value
would be (a narrow int32 field would otherwise truncate); without the flag the member is fixed or not settable for
the peer, and the definition refuses the change with a log line: peer input never ends the process.

Everything the emitted code asks of the object-model core is spelled in the tables at the top of this file, so a
change of the core's interface is a change here, nowhere else.
"""

import json

import schema as sc

CORE = "::solvane::core"
OBJ = "::solvane::core::ModelObject"
CLASSDEF = "::solvane::core::ClassDefinition"
INT32 = "::base::core::int32"
STRING = "::base::core::String"
SMART = "::base::core::SmartPtr"

# Per attribute value type: (definition base, field type, parameter type, box of defaults and bounds or None,
# whether the core's change recorder takes the kind, the shared parameter type, the argument box).
ATTRIBUTE_TYPES = {
    "bool": ("BoolAttributeDefinition", "bool", "bool", None, True, "BoolType", "::base::core::BoolObject::valueOf"),
    "int32": ("Int32AttributeDefinition", INT32, INT32, "::base::core::Int32", True, "Int32Type",
              "new ::base::core::Int32"),
    "int64": ("Int64AttributeDefinition", "::base::core::int64", "::base::core::int64", "::base::core::Int64", True,
              "Int64Type", "new ::base::core::Int64"),
    "float": ("FloatAttributeDefinition", "float", "float", "::base::core::Float", True, "FloatType",
              "new ::base::core::Float"),
    "double": ("DoubleAttributeDefinition", "double", "double", "::base::core::Double", True, "DoubleType",
               "new ::base::core::Double"),
    "string": ("StringAttributeDefinition", STRING, "const ::base::core::String&", None, True, "StringType",
               "new ::base::core::Value<::base::core::String>"),
    "uuid": ("UUIDAttributeDefinition", "::base::core::UUID", "const ::base::core::UUID&", None, True, "UUIDType",
             "new ::base::core::Value<::base::core::UUID>"),
}
# Per array type: (kind name of the core's tables, element type, whether the change recorder takes the kind).
ARRAY_TYPES = {
    "byte_array": ("ByteArray", "::base::core::uint8", True),
    "int16_array": ("Int16Array", "::base::core::int16", False),
    "int32_array": ("Int32Array", INT32, True),
    "int64_array": ("Int64Array", "::base::core::int64", False),
    "float_array": ("FloatArray", "float", True),
    "double_array": ("DoubleArray", "double", False),
    "string_array": ("StringArray", STRING, False),
    "bool_array": ("BoolArray", "bool", False),
}
# Attribute types whose setters compare bits rather than values.
FLOATING_TYPES = {"float", "double", "float_array", "double_array"}

# The shared texts of the reference kinds.
REF_KINDS = {"strong": CORE + "::RelationshipKind::strong()", "shared": CORE + "::RelationshipKind::shared()",
             "weak": CORE + "::RelationshipKind::weak()"}
CLASS_HEADERS = ["base/core/PrimitiveValue.h", "base/core/SmartPtr.h", "base/core/String.h", "base/core/Types.h",
                 "base/core/UUID.h", "solvane/lib/core/EnumAttributeDefinition.h",
                 "solvane/lib/core/EnumDefinition.h", "solvane/lib/core/EnumValue.h",
                 "solvane/lib/core/ModelObject.h", "solvane/lib/core/ObjectClassDefinition.h",
                 "solvane/lib/core/OneToManyRelationship.h", "solvane/lib/core/OneToManyRelationshipDefinition.h",
                 "solvane/lib/core/OneToOneRelationship.h", "solvane/lib/core/OneToOneRelationshipDefinition.h",
                 "solvane/lib/core/OperationDefinition.h", "solvane/lib/core/TypedAttributeDefinitions.h"]
SOURCE_HEADERS = ["base/core/Log.h", "base/core/OutputStream.h", "base/core/StringBuilder.h", "base/core/Value.h", "base/core/Vector.h",
                  "solvane/lib/core/CoreModuleDefinition.h", "solvane/lib/core/Int32Type.h",
                  "solvane/lib/core/Model.h", "solvane/lib/core/PropertyException.h", "solvane/lib/core/SameValue.h",
                  "solvane/lib/core/Type.h"]

# Opens every class translation unit: where a change from the peer that the schema refuses is reported.
UNIT_HELPERS = [
    "namespace {",
    "",
    "/// A change from the peer that the schema refuses is logged and dropped: peer input never ends the process.",
    "[[maybe_unused]] void logRefusedPeerChange(const ::base::core::String& reason) {",
    "    ::base::core::standardErrorStream().writeLine(::base::core::StringBuilder(\"Refused a change from the peer: \")",
    "                                                  << reason);",
    "}",
    "",
    "} // namespace",
    ""]

BANNER = "// Generated by tools/schemagen from schema/%s.json. Do not edit: change the data or the generator.\n"


def int_field_type(member):
    """The narrowest signed integer that holds both bounds of an int32 attribute."""
    lo = member["min"] if member["min"] is not None else -2**31
    hi = member["max"] if member["max"] is not None else 2**31 - 1
    if -128 <= lo and hi <= 127:
        return "base::core::int8"
    if -32768 <= lo and hi <= 32767:
        return "base::core::int16"
    return "base::core::int32"


# Names the emitted operation bodies use themselves, and C++ keywords a wire name may spell.
RESERVED_NAMES = {"result", "object", "arguments", "auto", "bool", "break", "case", "char", "class", "const",
                  "default", "delete", "do", "double", "else", "enum", "float", "for", "if", "int", "long", "new",
                  "operator", "private", "protected", "public", "return", "short", "signed", "sizeof", "static",
                  "struct", "switch", "template", "this", "throw", "try", "typename", "union", "unsigned", "using",
                  "virtual", "void", "while"}


def param_name(p):
    """The C++ name of an operation parameter: its wire name in lower camel case, with "Value" appended where that
    would collide with a name of the emitted code or a keyword (a parameter "result" of an invoke)."""
    name = sc.lower_camel(p["name"])
    return name + "Value" if name in RESERVED_NAMES else name


def cpp_string(text):
    return json.dumps(text, ensure_ascii=False)


def number(value, type_name):
    """A C++ literal of a default or bound."""
    if type_name in ("float", "double"):
        text = repr(float(value))
        if text in ("inf", "-inf", "nan"):
            limit = "std::numeric_limits<%s>::" % type_name
            return {"inf": limit + "infinity()", "-inf": "-" + limit + "infinity()", "nan": limit + "quiet_NaN()"}[text]
        return text + ("F" if type_name == "float" else "")
    if type_name == "int64":
        if value == -2**63:
            return "INT64_MIN"
        return "INT64_C(%d)" % value
    if value == -2**31:
        return "INT32_MIN"
    return str(value)


def flags(member):
    return set(member["flags"])


class Names:
    """C++ names of the things one module emits and sees."""

    def __init__(self, schema, module):
        self.schema = schema
        self.module = module

    def module_class(self, module_name):
        m = self.schema.module(module_name)
        return "::%s::%s" % (m.data["namespace"], m.data["module_class"])

    def qualified_class(self, owner, cls, suffix=""):
        return "::%s::%s%s" % (owner.data["namespace"], sc.camel(cls["name"]), suffix)

    def class_getter(self, owner, cls):
        """The expression of a class's definition through its module's instance."""
        return "%s::getInstance()->get%sClass()" % (self.module_class(owner.name), sc.camel(cls["name"]))

    def module_instance(self):
        return "%s::getInstance()" % self.module_class(self.module.name)

    def target(self, type_name):
        """(class definition expression, engine class name) of a relationship target or a parameter class."""
        found = self.schema.find_class(self.module.name, type_name)
        if found == (None, None):
            return ("%s->getModel()->getCoreModule()->getObjectClass()" % self.module_instance(), OBJ)
        owner, cls = found
        return (self.class_getter(owner, cls), self.qualified_class(owner, cls))

    def enum(self, qualified):
        """(module, enumeration, value class) of a qualified enumeration name."""
        owner, e = self.schema.find_enum(self.module.name, qualified)
        return owner, e, "::%s::%s" % (owner.data["namespace"], sc.camel(e["name"]))

    def header(self, owner, cls):
        if isinstance(cls["engine_class"], str):
            return cls["engine_class"]
        return "%s/%sBase.h" % (owner.data.get("_prefix", "schema/" + owner.name), sc.camel(cls["name"]))


class ClassEmitter:
    """The declarations and definitions of one class."""

    def __init__(self, names, cls):
        self.n = names
        self.schema = names.schema
        self.module = names.module
        self.cls = cls
        self.X = sc.camel(cls["name"])
        found = self.schema.find_class(self.module.name, cls["super"])
        self.parent = None if found == (None, None) else found
        self.plain_setters = self.module.data["plain_setters"]
        self.getter = names.class_getter(self.module, cls)

    # Names -------------------------------------------------------------------------------------------------
    def parent_class(self):
        if self.parent is None:
            return CORE + "::ObjectClassDefinition"
        return self.n.qualified_class(self.parent[0], self.parent[1], "Class")

    def parent_engine(self):
        if self.parent is None:
            return OBJ
        return self.n.qualified_class(self.parent[0], self.parent[1])

    @staticmethod
    def definition_name(member):
        kind = member["kind"]
        if kind in sc.OPERATION_KINDS:
            return sc.camel(member["name"]) + "OperationDefinition"
        if kind in sc.RELATIONSHIP_KINDS:
            return sc.camel(member["name"]) + "RelationshipDefinition"
        return sc.camel(member["name"]) + "AttributeDefinition"

    def redefined_base(self, member):
        """(qualified definition class, module, class) of the nearest ancestor's member that a redefinition
        replaces."""
        for owner, ancestor in self.schema.ancestors(self.module.name, self.cls):
            for m in ancestor["members"]:
                if m["name"] == member["name"]:
                    return ("%s::%s" % (self.n.qualified_class(owner, ancestor, "Class"), self.definition_name(m)),
                            owner, ancestor)
        raise sc.SchemaError("%s: nothing to redefine" % member["name"])

    def factory_type(self, member):
        """The definition class a redefinition's factory returns: that of the class that first declares the
        member, since every override of one factory must keep its return type."""
        owner, cls = self.declaring(member)
        return "%s::%s" % (self.n.qualified_class(owner, cls, "Class"), self.definition_name(member))

    def declaring(self, member):
        """(module, class) that first declares the member (the root-most class having it)."""
        result = (self.module, self.cls)
        for owner, ancestor in self.schema.ancestors(self.module.name, self.cls):
            if any(m["name"] == member["name"] and "redefines" not in m["flags"] for m in ancestor["members"]):
                result = (owner, ancestor)
        return result

    @staticmethod
    def value_type(member):
        t = member["type"]
        return "enum" if t.startswith("enum:") else t

    def enum_class(self, member):
        return self.n.enum(member["type"][5:])[2]

    def field_type(self, m):
        t = self.value_type(m)
        if t == "int32":
            return "::" + int_field_type(m)
        if t == "enum":
            return "%s*" % self.enum_class(m)
        if t in ARRAY_TYPES:
            return "std::vector<%s>" % ARRAY_TYPES[t][1]
        return ATTRIBUTE_TYPES[t][1]

    def param_type(self, m):
        """The type a setter takes."""
        t = self.value_type(m)
        if t == "enum":
            return "%s*" % self.enum_class(m)
        if t in ARRAY_TYPES:
            return "const std::vector<%s>&" % ARRAY_TYPES[t][1]
        return ATTRIBUTE_TYPES[t][2]

    def definition_param(self, m):
        """The type the definition's typed operations take."""
        t = self.value_type(m)
        if t == "enum":
            return CORE + "::EnumValue*"
        return self.param_type(m)

    def own(self, kinds):
        return [m for m in self.cls["members"] if m["kind"] in kinds and "redefines" not in m["flags"]]

    def own_attributes(self):
        return self.own({"attribute"})

    def own_relationships(self):
        return self.own(sc.RELATIONSHIP_KINDS)

    def own_operations(self):
        return self.own(sc.OPERATION_KINDS)

    def factory_order(self):
        """Own members in factory order: attributes and relationships, then operations (declaration order)."""
        members = self.cls["members"]
        return [m for m in members if m["kind"] not in sc.OPERATION_KINDS] + \
            [m for m in members if m["kind"] in sc.OPERATION_KINDS]

    def has_setter(self, m):
        """A setter of the base: virtual with *set*, plain where the module asks for plain setters."""
        return "set" in flags(m) or self.plain_setters

    @staticmethod
    def publishes(m):
        return bool(flags(m) & {"publish", "virtual_publish"})

    def publishable_kind(self, m):
        t = self.value_type(m)
        if t == "enum":
            return True
        if t in ARRAY_TYPES:
            return ARRAY_TYPES[t][2]
        return ATTRIBUTE_TYPES[t][4]

    def checks_from_peer(self, m):
        """Numbers with bounds and strings are checked like decoded values before a change from the peer is
        applied: a narrow field would otherwise truncate, and a bound would be ignored."""
        t = self.value_type(m)
        if t in ("int32", "int64", "float", "double"):
            return m["min"] is not None or m["max"] is not None
        return t == "string"

    def operation_param(self, p):
        t = p["type"]
        if t.startswith("enum:"):
            return "%s*" % self.n.enum(t[5:])[2]
        if t in ARRAY_TYPES:
            return "const std::vector<%s>&" % ARRAY_TYPES[t][1]
        if t in ATTRIBUTE_TYPES:
            return ATTRIBUTE_TYPES[t][2]
        return "%s*" % self.n.target(t)[1]

    def operation_signature(self, m, named=True):
        """The parameter list of an operation's virtual; `named` false leaves the names in comments (a body that
        ignores them)."""
        form = "%s %s" if named else "%s /*%s*/"
        return ", ".join(form % (self.operation_param(p), param_name(p)) for p in m["params"] or [])

    # Header ------------------------------------------------------------------------------------------------
    def header(self):
        X, cls = self.X, self.cls
        out = ["// ---- class \"%s\" (id %d, %s, superclass \"%s\") ----" % (
            cls["name"], cls["id"], "abstract" if cls["abstract"] else "concrete", cls["super"]), ""]
        out.append("class %sBase;" % X)
        out.append("class %s;" % X)
        out.append("")
        out.append("/// The class definition of \"%s\"." % cls["name"])
        out.append("class %sClass : public %s {" % (X, self.parent_class()))
        out.append("public:")
        for m in self.factory_order():
            out.extend("    " + line for line in self.member_definition_decl(m))
        out.append("")
        out.append("    /// \"%s\", class id %d." % (cls["name"], cls["id"]))
        out.append("    %sClass();" % X)
        if cls["abstract"] and self.parent is not None and not self.parent[1]["abstract"]:
            out.append("    /// True, though the superclass is concrete; allocateInstance stays the superclass's.")
            out.append("    bool isAbstract() const override { return true; }")
        if not cls["abstract"]:
            out.append("    /// False: objects of this class exist.")
            out.append("    bool isAbstract() const override { return false; }")
            out.append("    /// A new, empty %s." % X)
            out.append("    %s* allocateInstance() const override;" % OBJ)
        if cls["default_constructor"]:
            out.append("    /// True: the class makes empty objects on request.")
            out.append("    bool hasDefaultConstructor() const override { return true; }")
            out.append("    /// A new, empty %s." % X)
            out.append("    %s<%s> createInstance() const override;" % (SMART, OBJ))
        out.append("    /// Sets the superclass and joins its subclass list.")
        out.append("    void linkSuperclass() override;")
        out.append("    /// The inherited members, then the own ones in factory order.")
        out.append("    void defineMembers() override;")
        for m in self.factory_order():
            D = self.definition_name(m)
            M = sc.camel(m["name"])
            if "redefines" in m["flags"]:
                out.append("    /// Redefines the inherited \"%s\"." % m["name"])
                out.append("    %s<%s> create%sDefinition() const override;" % (SMART, self.factory_type(m), M))
            else:
                out.append("    /// A fresh definition of \"%s\"." % m["name"])
                out.append("    virtual %s<%s> create%sDefinition() const;" % (SMART, D, M))
        own = [m for m in self.factory_order() if "redefines" not in m["flags"]]
        for m in own:
            D = self.definition_name(m)
            out.append("    /// The registered definition of \"%s\"." % m["name"])
            out.append("    %s* get%sDefinition() const { return m%s.get(); }" % (D, sc.camel(m["name"]), D))
        out.append("")
        out.append("protected:")
        out.append("    /// A subclass's wire name and id.")
        out.append("    %sClass(%s name, %s id);" % (X, STRING, INT32))
        if own:
            out.append("")
            out.append("private:")
            for m in own:
                D = self.definition_name(m)
                out.append("    %s<%s> m%s;" % (SMART, D, D))
        out.append("};")
        out.append("")
        out.extend(self.base_decl())
        if not cls["engine_class"]:
            out.append("")
            out.append("/// The engine class of \"%s\"; no hand-written behaviour." % cls["name"])
            out.append("class %s : public %sBase {" % (X, X))
            out.append("public:")
            out.append("    %s() = default;" % X)
            for m in self.own_operations():
                if m["kind"] == "operation_in":
                    out.append("    /// \"%s\": nothing to do yet." % m["name"])
                    out.append("    void %s(%s) override {}" % (sc.lower_camel(m["name"]),
                                                              self.operation_signature(m, named=False)))
            out.append("};")
        return out

    def member_definition_decl(self, m):
        D = self.definition_name(m)
        kind = m["kind"]
        f = flags(m)
        if "redefines" in f:
            base, _, _ = self.redefined_base(m)
            out = ["/// \"%s\" (member id %d) as this class redefines it." % (m["name"], m["id"])]
            out.append("class %s : public %s {" % (D, base))
            out.append("public:")
            out.extend("    " + line for line in self.redefinition_overrides(m, decl=True))
            out.append("};")
            return out
        if kind in sc.OPERATION_KINDS:
            return self.operation_decl(m)
        out = ["/// \"%s\" (member id %d)." % (m["name"], m["id"])]
        if kind == "attribute":
            t = self.value_type(m)
            if t == "enum":
                base = CORE + "::EnumAttributeDefinition"
            elif t in ARRAY_TYPES:
                base = "%s::%sAttributeDefinition" % (CORE, ARRAY_TYPES[t][0])
            else:
                base = "%s::%s" % (CORE, ATTRIBUTE_TYPES[t][0])
            value = self.definition_param(m)
            out.append("class %s : public %s {" % (D, base))
            out.append("public:")
            out.append("    %s();" % D)
            out.append("    %s* getDeclaringClass() const override;" % CLASSDEF)
            out.append("    bool isCoreAttribute() const override { return false; }")
            if "not_reducible" in f:
                out.append("    bool isReducible() const override { return false; }")
            if t == "enum":
                out.append("    %s::EnumDefinition* getEnumDefinition() const override;" % CORE)
                if m["default"] is not None:
                    out.append("    %s::EnumValueDefinition* getDefault() const override;" % CORE)
                out.append("    %s::EnumValue* get(%s* object) const override;" % (CORE, OBJ))
                out.append("    void set(%s* object, %s::EnumValue* value) const override;" % (OBJ, CORE))
            elif t in ARRAY_TYPES:
                out.append("    std::vector<%s>& get(%s* object) const override;" % (ARRAY_TYPES[t][1], OBJ))
            else:
                out.append("    %s get(%s* object) const override;" % (ATTRIBUTE_TYPES[t][1], OBJ))
                out.append("    void set(%s* object, %s value) const override;" % (OBJ, value))
            # With a *set* flag the change goes to the object's setter (checked first); without one the peer
            # may not change the member, and the change is refused with a log line instead of the library's abort.
            out.append("    void setFromPeer(%s* object, %s value) const override;" % (OBJ, value))
            if (self.publishes(m) or t == "enum") and self.publishable_kind(m):
                out.append("    void setAndPublish(%s* object, %s value) const override { publish(object, value); }"
                           % (OBJ, value))
            out.append("};")
            return out
        # Relationships.
        base = {"one_to_one": "OneToOneRelationshipDefinition",
                "movable_one_to_one": "MovableOneToOneRelationshipDefinition",
                "one_to_many": "OneToManyRelationshipDefinition"}[kind]
        out.append("class %s : public %s::%s {" % (D, CORE, base))
        out.append("public:")
        out.append("    %s();" % D)
        out.append("    %s* getDeclaringClass() const override;" % CLASSDEF)
        out.append("    %s<%s::Member> createMember(%s* object) const override;" % (SMART, CORE, OBJ))
        out.append("    %s* getTargetClass() const override;" % CLASSDEF)
        out.append("    bool isObservable() const override { return false; }")
        if kind == "one_to_many":
            out.append("    %s::OneToManyField getItemsField(%s* object) const override;" % (CORE, OBJ))
            out.append("    void insertItem(%s* object, %s* item, %s index) const override;" % (OBJ, OBJ, INT32))
            out.append("    void removeItem(%s* object, %s* item, %s index, bool deleted) const override;"
                       % (OBJ, OBJ, INT32))
            out.append("    void clearItems(%s* object) const override;" % OBJ)
        else:
            if not self.publishes(m):
                out.append("    bool isPublishable() const override { return false; }")
            out.append("    %s::OneToOneField getValueField(%s* object) const override;" % (CORE, OBJ))
            if self.publishes(m):
                out.append("    void setValueAndPublish(%s* object, %s* value) const override { publish(object, value); }"
                           % (OBJ, OBJ))
            # A change from the peer: the owner's setter with *set*, else refused with a log line.
            out.append("    void setValue(%s* object, %s* value) const override;" % (OBJ, OBJ))
            if kind == "movable_one_to_one":
                out.append("    void moveValue(%s* object) const override;" % OBJ)
        out.append("};")
        return out

    def redefinition_overrides(self, m, decl):
        """What a redefinition changes: transient flag, default and bounds, target class. Declarations when
        `decl`, else definitions."""
        D = self.definition_name(m)
        Q = "%sClass::%s" % (self.X, D)
        out = []

        def emit(ret, name, body):
            if decl:
                out.append("%s %s() const override;" % (ret, name))
            else:
                out.append("%s %s::%s() const {" % (ret, Q, name))
                out.append("    %s" % body)
                out.append("}")

        emit("bool", "isTransient", "return %s;" % ("true" if "transient" in flags(m) else "false"))
        kind = m["kind"]
        if kind in sc.RELATIONSHIP_KINDS:
            emit("%s*" % CLASSDEF, "getTargetClass", "return %s;" % self.n.target(m["type"])[0])
            return out
        t = self.value_type(m)
        if t in ATTRIBUTE_TYPES and ATTRIBUTE_TYPES[t][3]:
            box = ATTRIBUTE_TYPES[t][3]
            for getter, key in (("getDefault", "default"), ("getMinimum", "min"), ("getMaximum", "max")):
                value = "nullptr" if m[key] is None else "new %s(%s)" % (box, number(m[key], t))
                emit("%s<::base::core::Number>" % SMART, getter, "return %s;" % value)
        elif t == "bool":
            value = "nullptr" if m["default"] is None else "::base::core::BoolObject::valueOf(%s)" % (
                "true" if m["default"] else "false")
            emit("::base::core::BoolObject*", "getDefault", "return %s;" % value)
        elif t == "enum":
            value = "nullptr" if m["default"] is None else "getEnumDefinition()->findValueByOrdinal(%d)" % m["default"]
            emit("%s::EnumValueDefinition*" % CORE, "getDefault", "return %s;" % value)
        return out

    def operation_decl(self, m):
        D = self.definition_name(m)
        direction = "application to engine" if m["kind"] == "operation_in" else "engine to application"
        out = ["/// \"%s\" (member id %d, %s)." % (m["name"], m["id"], direction)]
        out.append("class %s : public %s::OperationDefinition {" % (D, CORE))
        out.append("public:")
        for p in m["params"] or []:
            P = sc.camel(p["name"]) + "Param"
            out.append("    /// \"%s\": %s." % (p["name"], p["type"]))
            out.append("    class %s : public %s::ParameterDefinition {" % (P, CORE))
            out.append("    public:")
            out.append("        %s() : ParameterDefinition(%s) {}" % (P, cpp_string(p["name"])))
            out.append("        %s<%s::Type> getType() const override;" % (SMART, CORE))
            out.append("    };")
        out.append("    %s();" % D)
        out.append("    %s* getDeclaringClass() const override;" % CLASSDEF)
        if "reducible" in flags(m):
            out.append("    bool isReducible() const override { return true; }")
        out.append("    void invoke(%s<::base::core::Object>& result, %s* object, const %s::OperationArguments& "
                   "arguments) const override;" % (SMART, OBJ, CORE))
        out.append("};")
        return out

    def base_decl(self):
        X, cls = self.X, self.cls
        out = ["/// The generated base of \"%s\"." % cls["name"]]
        out.append("class %sBase : public %s {" % (X, self.parent_engine()))
        out.append("public:")
        out.append("    %sClass* getClassDefinition() const override;" % X)
        out.append("    /// The class singleton without an object.")
        out.append("    static %sClass* getStaticClassDefinition();" % X)
        rels = self.own_relationships()
        if rels:
            out.append("    /// The parent's handles, then this class's own.")
            out.append("    void bindRelationships() override;")
        for m in self.own_attributes():
            M = sc.camel(m["name"])
            t = self.value_type(m)
            out.append("    /// \"%s\"." % m["name"])
            if t == "int32":
                out.append("    %s get%s() const { return m%s; }" % (INT32, M, M))
            elif t in ARRAY_TYPES:
                out.append("    %s& get%s() { return m%s; }" % (self.field_type(m), M, M))
                out.append("    const %s& get%s() const { return m%s; }" % (self.field_type(m), M, M))
            elif t in ("string", "uuid"):
                out.append("    const %s& get%s() const { return m%s; }" % (self.field_type(m), M, M))
            else:
                out.append("    %s get%s() const { return m%s; }" % (self.field_type(m), M, M))
            if flags(m) & {"virtual_publish", "virtual_publish_base_only"}:
                out.append("    virtual void set%sAndPublish(%s value);" % (M, self.param_type(m)))
            elif "publish" in flags(m):
                out.append("    void set%sAndPublish(%s value);" % (M, self.param_type(m)))
            if "set" in flags(m):
                out.append("    virtual void set%s(%s value);" % (M, self.param_type(m)))
            elif self.plain_setters:
                out.append("    void set%s(%s value);" % (M, self.param_type(m)))
        for m in rels:
            M = sc.camel(m["name"])
            _, T = self.n.target(m["type"])
            if m["kind"] == "one_to_many":
                I = sc.camel(m["item"])
                out.append("    /// The items of \"%s\"." % m["name"])
                out.append("    virtual %s get%sCount() const;" % (INT32, M))
                out.append("    virtual %s* get%s(%s index) const;" % (T, I, INT32))
                out.append("    virtual %s indexOf%s(%s* item) const;" % (INT32, I, T))
                if "read_only_list" not in flags(m):
                    out.append("    virtual void insert%s(%s* item, %s index);" % (I, T, INT32))
                    if m["ref"] == "strong":
                        out.append("    virtual void remove%s(%s* item, %s index, bool deleted);" % (I, T, INT32))
                    else:
                        out.append("    virtual void remove%s(%s* item, %s index);" % (I, T, INT32))
                    out.append("    virtual void clear%s();" % M)
                out.append("    %s::OneToManyRelationship* get%sRelationship() { return &m%sHandle; }" % (CORE, M, M))
            else:
                out.append("    /// The target of \"%s\"." % m["name"])
                out.append("    %s* get%s() const;" % (T, M))
                if "set" in flags(m):
                    out.append("    virtual void set%s(%s* value);" % (M, T))
                elif self.plain_setters:
                    out.append("    void set%s(%s* value);" % (M, T))
                if "virtual_publish" in flags(m):
                    out.append("    virtual void set%sAndPublish(%s* value);" % (M, T))
                elif "publish" in flags(m):
                    out.append("    void set%sAndPublish(%s* value);" % (M, T))
                if m["kind"] == "movable_one_to_one":
                    out.append("    /// True while the target leaves for a move.")
                    out.append("    bool is%sMoving() const { return m%sMoving; }" % (M, M))
                out.append("    %s::OneToOneRelationship* get%sRelationship() { return &m%sHandle; }" % (CORE, M, M))
        for m in self.own_operations():
            name = sc.lower_camel(m["name"])
            if m["kind"] == "operation_in":
                out.append("    /// \"%s\": implemented by the engine class." % m["name"])
                out.append("    virtual void %s(%s) = 0;" % (name, self.operation_signature(m)))
            else:
                out.append("    /// \"%s\": queued for the application." % m["name"])
                out.append("    virtual void %s(%s);" % (name, self.operation_signature(m)))
        out.append("")
        out.append("protected:")
        out.append("    %sBase() = default;" % X)
        strong = [m for m in rels if m["ref"] == "strong"]
        if strong:
            out.append("    /// Strong targets that outlive the object (held elsewhere) leave it first.")
            out.append("    ~%sBase() override;" % X)
        fields = self.own_attributes() + rels
        if fields:
            out.append("")
            out.append("private:")
            out.append("    friend class %sClass;" % X)
            out.append("")
            for m in self.own_attributes():
                t = self.value_type(m)
                init = ""
                if t in ("bool",):
                    init = " = false"
                elif t in ("int32", "int64", "float", "double"):
                    init = " = 0"
                elif t == "enum":
                    init = " = nullptr"
                out.append("    %s m%s%s;" % (self.field_type(m), sc.camel(m["name"]), init))
            for m in rels:
                M = sc.camel(m["name"])
                weak = m["ref"] == "weak"
                if m["kind"] == "one_to_many":
                    item = "%s*" % OBJ if weak else "%s<%s>" % (SMART, OBJ)
                    out.append("    std::vector<%s> m%s;" % (item, M))
                    out.append("    %s::OneToManyRelationship m%sHandle;" % (CORE, M))
                else:
                    out.append("    %s m%s%s;" % ("%s*" % OBJ if weak else "%s<%s>" % (SMART, OBJ), M,
                                                  " = nullptr" if weak else ""))
                    out.append("    %s::OneToOneRelationship m%sHandle;" % (CORE, M))
                    if m["kind"] == "movable_one_to_one":
                        out.append("    bool m%sMoving = false;" % M)
        out.append("};")
        return out

    # Source ------------------------------------------------------------------------------------------------
    def source(self):
        X = self.X
        out = ["// ---- %s ----" % self.cls["name"], ""]
        for m in self.factory_order():
            out.extend(self.member_definition_source(m))
            out.append("")
        out.extend(self.class_source())
        out.append("")
        out.extend(self.base_source())
        return out

    def declaring_getter(self, m):
        owner, cls = self.declaring(m)
        return self.n.class_getter(owner, cls)

    def member_definition_source(self, m):
        X = self.X
        D = self.definition_name(m)
        Q = "%sClass::%s" % (X, D)
        M = sc.camel(m["name"])
        f = flags(m)
        kind = m["kind"]
        obj = "static_cast<%sBase*>(object)" % X
        transient = "true" if "transient" in f else "false"
        if "redefines" in f:
            return self.redefinition_overrides(m, decl=False)
        out = []
        if kind in sc.OPERATION_KINDS:
            return self.operation_source(m)
        if kind == "attribute":
            t = self.value_type(m)
            value = self.definition_param(m)
            if t == "enum":
                out.append("%s::%s() : EnumAttributeDefinition(%s, %d, %s) {}" % (Q, D, cpp_string(m["name"]), m["id"],
                                                                               transient))
            elif t in ARRAY_TYPES:
                out.append("%s::%s() : %sAttributeDefinition(%s, %d) {}" % (Q, D, ARRAY_TYPES[t][0],
                                                                          cpp_string(m["name"]), m["id"]))
            elif t == "bool":
                default = "nullptr" if m["default"] is None else "::base::core::BoolObject::valueOf(%s)" % (
                    "true" if m["default"] else "false")
                out.append("%s::%s() : BoolAttributeDefinition(%s, %d, %s, %s) {}" % (
                    Q, D, cpp_string(m["name"]), m["id"], transient, default))
            elif t == "string":
                has = m["default"] is not None
                out.append("%s::%s() : StringAttributeDefinition(%s, %d, %s, %s, %s) {}" % (
                    Q, D, cpp_string(m["name"]), m["id"], transient, "true" if has else "false",
                    cpp_string(m["default"]) if has else "%s()" % STRING))
            elif t == "uuid":
                out.append("%s::%s() : UUIDAttributeDefinition(%s, %d) {}" % (Q, D, cpp_string(m["name"]), m["id"]))
            else:
                box = ATTRIBUTE_TYPES[t][3]
                parts = ["nullptr" if m[k] is None else "new %s(%s)" % (box, number(m[k], t))
                         for k in ("default", "min", "max")]
                out.append("%s::%s()" % (Q, D))
                out.append("    : %s(%s, %d, %s, %s) {}" % (ATTRIBUTE_TYPES[t][0], cpp_string(m["name"]), m["id"],
                                                            transient, ", ".join(parts)))
            out.append("%s* %s::getDeclaringClass() const {" % (CLASSDEF, Q))
            out.append("    return %s;" % self.declaring_getter(m))
            out.append("}")
            if t == "enum":
                E = self.enum_class(m)
                out.append("%s::EnumDefinition* %s::getEnumDefinition() const {" % (CORE, Q))
                out.append("    return %s::getDefinition();" % E)
                out.append("}")
                if m["default"] is not None:
                    out.append("%s::EnumValueDefinition* %s::getDefault() const {" % (CORE, Q))
                    out.append("    return getEnumDefinition()->findValueByOrdinal(%d);" % m["default"])
                    out.append("}")
                out.append("%s::EnumValue* %s::get(%s* object) const {" % (CORE, Q, OBJ))
                out.append("    return %s->m%s;" % (obj, M))
                out.append("}")
                out.append("void %s::set(%s* object, %s::EnumValue* value) const {" % (Q, OBJ, CORE))
                out.append("    %s->m%s = static_cast<%s*>(value);" % (obj, M, E))
                out.append("}")
                if "set" in f:
                    out.append("void %s::setFromPeer(%s* object, %s::EnumValue* value) const {" % (Q, OBJ, CORE))
                    out.append("    %s->set%s(static_cast<%s*>(value));" % (obj, M, E))
                    out.append("}")
                else:
                    out.extend(self.refused_from_peer(Q, "%s::EnumValue*" % CORE))
                return out
            if t in ARRAY_TYPES:
                out.append("std::vector<%s>& %s::get(%s* object) const {" % (ARRAY_TYPES[t][1], Q, OBJ))
                out.append("    return %s->m%s;" % (obj, M))
                out.append("}")
            else:
                out.append("%s %s::get(%s* object) const {" % (ATTRIBUTE_TYPES[t][1], Q, OBJ))
                out.append("    return %s->m%s;" % (obj, M))
                out.append("}")
                out.append("void %s::set(%s* object, %s value) const {" % (Q, OBJ, value))
                out.append("    %s->m%s = %s;" % (obj, M, self.store(m, "value")))
                out.append("}")
            if "set" in f:
                out.append("void %s::setFromPeer(%s* object, %s value) const {" % (Q, OBJ, value))
                if self.checks_from_peer(m):
                    # Out of bounds is refused, never stored: a narrow field would truncate it.
                    out.append("    try {")
                    out.append("        checkDecoded(value);")
                    out.append("    } catch (const %s::PropertyException& refused) {" % CORE)
                    out.append("        logRefusedPeerChange(refused.getMessage());")
                    out.append("        return;")
                    out.append("    }")
                out.append("    %s->set%s(value);" % (obj, M))
                out.append("}")
            else:
                out.extend(self.refused_from_peer(Q, value))
            return out
        # Relationships.
        target_getter, T = self.n.target(m["type"])
        weak = m["ref"] == "weak"
        item = cpp_string(m["item"] if kind == "one_to_many" else m["name"])
        if kind == "one_to_many":
            out.append("%s::%s()" % (Q, D))
            out.append("    : OneToManyRelationshipDefinition(%s, %d, %s, %s, %s, 0) {}" % (
                cpp_string(m["name"]), m["id"], REF_KINDS[m["ref"]], item, transient))
        elif kind == "movable_one_to_one":
            out.append("%s::%s() : MovableOneToOneRelationshipDefinition(%s, %d, %s, %s) {}" % (
                Q, D, cpp_string(m["name"]), m["id"], item, transient))
        else:
            out.append("%s::%s()" % (Q, D))
            out.append("    : OneToOneRelationshipDefinition(%s, %d, %s, %s, %s, %s) {}" % (
                cpp_string(m["name"]), m["id"], REF_KINDS[m["ref"]], item, transient,
                "true" if "nullable" in f else "false"))
        out.append("%s* %s::getDeclaringClass() const {" % (CLASSDEF, Q))
        out.append("    return %s;" % self.declaring_getter(m))
        out.append("}")
        out.append("%s<%s::Member> %s::createMember(%s* object) const {" % (SMART, CORE, Q, OBJ))
        out.append("    return &%s->m%sHandle;" % (obj, M))
        out.append("}")
        out.append("%s* %s::getTargetClass() const {" % (CLASSDEF, Q))
        out.append("    return %s;" % target_getter)
        out.append("}")
        cast = "" if T == OBJ else "static_cast<%s*>" % T
        if kind == "one_to_many":
            out.append("%s::OneToManyField %s::getItemsField(%s* object) const {" % (CORE, Q, OBJ))
            out.append("    return {%s};" % ("&%s->m%s, nullptr" % (obj, M) if weak else "nullptr, &%s->m%s" % (obj, M)))
            out.append("}")
            if "read_only_list" in f:
                # A fixed list the peer asks to change: refused with a log line, like a member that is not settable.
                for signature in ("insertItem(%s*, %s*, %s) const" % (OBJ, OBJ, INT32),
                                  "removeItem(%s*, %s*, %s, bool) const" % (OBJ, OBJ, INT32),
                                  "clearItems(%s*) const" % OBJ):
                    out.append("void %s::%s {" % (Q, signature))
                    out.append("    logRefusedPeerChange(::base::core::StringBuilder(\"Cannot edit items of \") << getName());")
                    out.append("}")
            else:
                I = sc.camel(m["item"])
                out.append("void %s::insertItem(%s* object, %s* item, %s index) const {" % (Q, OBJ, OBJ, INT32))
                out.append("    %s->insert%s(%s(item), index);" % (obj, I, cast))
                out.append("}")
                if m["ref"] == "strong":
                    out.append("void %s::removeItem(%s* object, %s* item, %s index, bool deleted) const {"
                               % (Q, OBJ, OBJ, INT32))
                    out.append("    %s->remove%s(%s(item), index, deleted);" % (obj, I, cast))
                else:
                    out.append("void %s::removeItem(%s* object, %s* item, %s index, bool) const {"
                               % (Q, OBJ, OBJ, INT32))
                    out.append("    %s->remove%s(%s(item), index);" % (obj, I, cast))
                out.append("}")
                out.append("void %s::clearItems(%s* object) const {" % (Q, OBJ))
                out.append("    %s->clear%s();" % (obj, M))
                out.append("}")
            return out
        out.append("%s::OneToOneField %s::getValueField(%s* object) const {" % (CORE, Q, OBJ))
        out.append("    return {%s};" % ("&%s->m%s, nullptr" % (obj, M) if weak else "nullptr, &%s->m%s" % (obj, M)))
        out.append("}")
        if "set" in f:
            out.append("void %s::setValue(%s* object, %s* value) const {" % (Q, OBJ, OBJ))
            out.append("    %s->set%s(%s(value));" % (obj, M, cast))
            out.append("}")
        else:
            out.append("void %s::setValue(%s*, %s*) const {" % (Q, OBJ, OBJ))
            out.append("    logRefusedPeerChange(::base::core::StringBuilder(getName()) << \" is not settable\");")
            out.append("}")
        if kind == "movable_one_to_one":
            out.append("void %s::moveValue(%s* object) const {" % (Q, OBJ))
            out.append("    %sBase* owner = %s;" % (X, obj))
            out.append("    if (owner->get%s() == nullptr)" % M)
            out.append("        return;")
            out.append("    owner->m%sMoving = true;" % M)
            out.append("    owner->set%s(nullptr);" % M)
            out.append("    owner->m%sMoving = false;" % M)
            out.append("}")
        return out

    @staticmethod
    def refused_from_peer(Q, value):
        """The setFromPeer of an attribute the peer may not change: the change is logged and dropped, since a
        peer's request must never end the process."""
        return ["void %s::setFromPeer(%s*, %s) const {" % (Q, OBJ, value),
                "    logRefusedPeerChange(::base::core::StringBuilder(\"The value of the \") << getName()",
                "                         << \" attribute cannot be changed\");",
                "}"]

    def store(self, m, value):
        if self.value_type(m) == "int32" and int_field_type(m) != "base::core::int32":
            return "static_cast<::%s>(%s)" % (int_field_type(m), value)
        return value

    def param_type_expr(self, t):
        if t.startswith("enum:"):
            return "%s::getDefinition()->getType()" % self.n.enum(t[5:])[2]
        if t in ARRAY_TYPES:
            return "%s::%sType::instance()" % (CORE, ARRAY_TYPES[t][0])
        if t in ATTRIBUTE_TYPES:
            return "%s::%s::instance()" % (CORE, ATTRIBUTE_TYPES[t][5])
        return "%s->getType()" % self.n.target(t)[0]

    def operation_source(self, m):
        X = self.X
        D = self.definition_name(m)
        Q = "%sClass::%s" % (X, D)
        out = []
        params = m["params"] or []
        for p in params:
            P = sc.camel(p["name"]) + "Param"
            out.append("%s<%s::Type> %s::%s::getType() const {" % (SMART, CORE, Q, P))
            out.append("    return %s;" % self.param_type_expr(p["type"]))
            out.append("}")
        out.append("%s::%s() : OperationDefinition(%s, %d) {" % (Q, D, cpp_string(m["name"]), m["id"]))
        for p in params:
            out.append("    addParameter(new %sParam());" % sc.camel(p["name"]))
        out.append("}")
        out.append("%s* %s::getDeclaringClass() const {" % (CLASSDEF, Q))
        out.append("    return %s;" % self.declaring_getter(m))
        out.append("}")
        out.append("void %s::invoke(%s<::base::core::Object>& result, %s* object," % (Q, SMART, OBJ))
        out.append("                %s::OperationArguments& arguments) const {" % ("const " + CORE))
        names = []
        for i, p in enumerate(params):
            name = param_name(p)
            names.append(name)
            t = p["type"]
            if t in ARRAY_TYPES:
                E = ARRAY_TYPES[t][1]
                out.append("    std::vector<%s> %s;" % (E, name))
                out.append("    if (arguments.size() <= %d || !%s::kinds::unboxHeld<::base::core::Vector<%s>>("
                           "arguments[%d].get(), %s))" % (i, CORE, E, i, name))
                out.append("        throw %s::InvalidOperationArgumentException(this, %d, \"an array\");" % (CORE, i))
            else:
                ptype = self.operation_param(p)
                local = ptype[len("const "):-1] if ptype.startswith("const ") else ptype
                out.append("    %s %s = argument<%s>(arguments, %d);" % (local, name, local, i))
        if not params:
            out.append("    (void)arguments;")
        out.append("    static_cast<%sBase*>(object)->%s(%s);" % (X, sc.lower_camel(m["name"]), ", ".join(names)))
        out.append("    result = nullptr;")
        out.append("}")
        return out

    def class_source(self):
        X, cls = self.X, self.cls
        out = []
        out.append("%sClass::%sClass() : %sClass(%s, %d) {}" % (X, X, X, cpp_string(cls["name"]), cls["id"]))
        out.append("%sClass::%sClass(%s name, %s id) : %s(std::move(name), id) {}" % (
            X, X, STRING, INT32, self.parent_class()))
        if not cls["abstract"]:
            out.append("%s* %sClass::allocateInstance() const {" % (OBJ, X))
            out.append("    return new %s();" % X)
            out.append("}")
        if cls["default_constructor"]:
            out.append("%s<%s> %sClass::createInstance() const {" % (SMART, OBJ, X))
            out.append("    %s<%s> object(allocateInstance());" % (SMART, OBJ))
            out.append("    object->bindRelationships();")
            out.append("    return object;")
            out.append("}")
        out.append("void %sClass::linkSuperclass() {" % X)
        if self.parent is None:
            out.append("    setSuperclass(getModel()->getCoreModule()->getObjectClass());")
        else:
            out.append("    setSuperclass(%s);" % self.n.class_getter(*self.parent))
        out.append("}")
        out.append("void %sClass::defineMembers() {" % X)
        out.append("    %s::defineMembers();" % self.parent_class())
        for m in self.factory_order():
            if "redefines" in m["flags"]:
                continue
            D = self.definition_name(m)
            out.append("    defineMember(m%s, create%sDefinition());" % (D, sc.camel(m["name"])))
        out.append("}")
        for m in self.factory_order():
            D = self.definition_name(m)
            M = sc.camel(m["name"])
            if "redefines" in m["flags"]:
                out.append("%s<%s> %sClass::create%sDefinition() const {" % (SMART, self.factory_type(m), X, M))
            else:
                out.append("%s<%sClass::%s> %sClass::create%sDefinition() const {" % (SMART, X, D, X, M))
            out.append("    return new %s();" % D)
            out.append("}")
        return out

    def base_source(self):
        X = self.X
        out = []
        out.append("%sClass* %sBase::getClassDefinition() const {" % (X, X))
        out.append("    return getStaticClassDefinition();")
        out.append("}")
        out.append("%sClass* %sBase::getStaticClassDefinition() {" % (X, X))
        out.append("    return %s;" % self.getter)
        out.append("}")
        rels = self.own_relationships()
        if rels:
            out.append("void %sBase::bindRelationships() {" % X)
            out.append("    %s::bindRelationships();" % self.parent_engine())
            out.append("    %sClass* definitions = getClassDefinition();" % X)
            for m in rels:
                M = sc.camel(m["name"])
                out.append("    m%sHandle.bind(this, definitions->get%sDefinition());" % (M, M))
            out.append("}")
        strong = [m for m in rels if m["ref"] == "strong"]
        if strong:
            out.append("%sBase::~%sBase() {" % (X, X))
            for m in strong:
                M = sc.camel(m["name"])
                if m["kind"] == "one_to_many":
                    out.append("    for (const %s<%s>& item : m%s) {" % (SMART, OBJ, M))
                    out.append("        if (item != nullptr)")
                    out.append("            item->setContainingMember(nullptr);")
                    out.append("    }")
                else:
                    out.append("    if (m%s != nullptr)" % M)
                    out.append("        m%s->setContainingMember(nullptr);" % M)
            out.append("}")
        for m in self.own_attributes():
            M = sc.camel(m["name"])
            f = flags(m)
            value = self.param_type(m)
            if self.publishes(m):
                out.append("void %sBase::set%sAndPublish(%s value) {" % (X, M, value))
                out.append("    getClassDefinition()->get%sDefinition()->setAndPublish(this, value);" % M)
                out.append("}")
            elif "virtual_publish_base_only" in f:
                # The definition refuses to publish; only the base's own setter records the change.
                out.append("void %sBase::set%sAndPublish(%s value) {" % (X, M, value))
                out.append("    getClassDefinition()->get%sDefinition()->publish(this, value);" % M)
                out.append("}")
            if self.has_setter(m):
                out.append("void %sBase::set%s(%s value) {" % (X, M, value))
                if self.value_type(m) == "int32":
                    out.append("    if (m%s != value)" % M)
                elif self.value_type(m) in FLOATING_TYPES:
                    # The same bits count as unchanged: -0.0 replaces 0.0, and a NaN does not replace itself.
                    out.append("    if (!%s::isSameValue(m%s, value))" % (CORE, M))
                else:
                    out.append("    if (!(m%s == value))" % M)
                out.append("        m%s = %s;" % (M, self.store(m, "value")))
                out.append("}")
        for m in rels:
            out.extend(self.relationship_source(m))
        for m in self.own_operations():
            if m["kind"] != "operation_out":
                continue
            name = sc.lower_camel(m["name"])
            out.append("void %sBase::%s(%s) {" % (X, name, self.operation_signature(m)))
            boxes = []
            for p in m["params"] or []:
                pname = param_name(p)
                t = p["type"]
                if t in ARRAY_TYPES:
                    boxes.append("new ::base::core::Vector<%s>(%s)" % (ARRAY_TYPES[t][1], pname))
                elif t in ATTRIBUTE_TYPES:
                    boxes.append("%s(%s)" % (ATTRIBUTE_TYPES[t][6], pname))
                else:
                    boxes.append(pname)
            out.append("    %s::OperationArguments arguments{%s};" % (CORE, ", ".join(boxes)))
            out.append("    getClassDefinition()->get%sDefinition()->publish(this, arguments);" % sc.camel(m["name"]))
            out.append("}")
        return out

    def relationship_source(self, m):
        X = self.X
        M = sc.camel(m["name"])
        f = flags(m)
        _, T = self.n.target(m["type"])
        weak = m["ref"] == "weak"
        cast = (lambda e: e) if T == OBJ else (lambda e: "static_cast<%s*>(%s)" % (T, e))
        definition = "getClassDefinition()->get%sDefinition()" % M
        out = []
        if m["kind"] == "one_to_many":
            I = sc.camel(m["item"])
            at = "m%s[static_cast<std::size_t>(index)]%s" % (M, "" if weak else ".get()")
            out.append("%s %sBase::get%sCount() const {" % (INT32, X, M))
            out.append("    return static_cast<%s>(m%s.size());" % (INT32, M))
            out.append("}")
            out.append("%s* %sBase::get%s(%s index) const {" % (T, X, I, INT32))
            out.append("    return %s;" % cast(at))
            out.append("}")
            out.append("%s %sBase::indexOf%s(%s* item) const {" % (INT32, X, I, T))
            out.append("    return %s->indexOf(const_cast<%sBase*>(this), item);" % (definition, X))
            out.append("}")
            if "read_only_list" not in f:
                out.append("void %sBase::insert%s(%s* item, %s index) {" % (X, I, T, INT32))
                out.append("    %s->insertAndAnnounce(this, item, index);" % definition)
                out.append("}")
                if m["ref"] == "strong":
                    out.append("void %sBase::remove%s(%s* item, %s index, bool deleted) {" % (X, I, T, INT32))
                    out.append("    %s->removeAndAnnounce(this, item, index, deleted);" % definition)
                else:
                    out.append("void %sBase::remove%s(%s* item, %s index) {" % (X, I, T, INT32))
                    out.append("    %s->removeAndAnnounce(this, item, index, false);" % definition)
                out.append("}")
                out.append("void %sBase::clear%s() {" % (X, M))
                out.append("    %s->clearAndAnnounce(this);" % definition)
                out.append("}")
            return out
        out.append("%s* %sBase::get%s() const {" % (T, X, M))
        out.append("    return %s;" % cast("m%s" % M if weak else "m%s.get()" % M))
        out.append("}")
        if self.has_setter(m):
            out.append("void %sBase::set%s(%s* value) {" % (X, M, T))
            # A strong target is deleted when replaced, except while it is released for a move.
            if m["kind"] == "movable_one_to_one":
                deleted = "!m%sMoving" % M
            else:
                deleted = "true" if m["ref"] == "strong" else "false"
            out.append("    %s->changeAndAnnounce(this, value, %s);" % (definition, deleted))
            out.append("}")
        if self.publishes(m):
            out.append("void %sBase::set%sAndPublish(%s* value) {" % (X, M, T))
            out.append("    %s->setValueAndPublish(this, value);" % definition)
            out.append("}")
        return out
