"""Protocol values (operation arguments and answers to synchronous calls) and readable records of received changes.

A value form, as tests and scripts write it:
- a plain value, its type inferred: None (null), bool, int (int32, int64 when it does not fit), float (double),
  str (string), bytes or {"$hex": ...} (byte array), {"$ref": id} (pointer), a list (a list value of its items);
- {"$type": T, "value": v}, T one of TYPES; an enumeration also names its enumeration: {"$type": "enum",
  "enum": "<module>.<enum>", "value": <value name or ordinal>}; "object" takes an object dict, sent as data;
- an Obj or a {"$class": "..._protocol_value", ...} dict, sent as it is.
A received value becomes the record {"type": T, "value": v} (enumerations add "enum" and "ordinal").
"""

from .encoding import Obj, _bytes_of, build, decode_document, encode_document, to_jsonable
from .errors import DecodeError, EncodeError, PeerError, SchemaError

# type -> (class, member holding the value or None)
TYPES = {
    "null": ("null_protocol_value", None), "void": ("void_protocol_value", None),
    "bool": ("bool_protocol_value", "value"), "byte": ("byte_protocol_value", "value"),
    "int16": ("int16_protocol_value", "value"), "int32": ("int32_protocol_value", "value"),
    "int64": ("int64_protocol_value", "value"), "float": ("float_protocol_value", "value"),
    "double": ("double_protocol_value", "value"), "string": ("string_protocol_value", "value"),
    "uuid": ("UUID_protocol_value", "value"), "enum": ("enum_value_protocol_value", None),
    "pointer": ("pointer_protocol_value", "pointer_id"), "object": ("object_protocol_value", "object_data"),
    "list": ("list_protocol_value", "values"),
    "bool_array": ("bool_array_protocol_value", "value"), "byte_array": ("byte_array_protocol_value", "value"),
    "int16_array": ("int16_array_protocol_value", "value"), "int32_array": ("int32_array_protocol_value", "value"),
    "int64_array": ("int64_array_protocol_value", "value"), "float_array": ("float_array_protocol_value", "value"),
    "double_array": ("double_array_protocol_value", "value"),
    "string_array": ("string_array_protocol_value", "value"),
}
_TYPE_OF_CLASS = {cls: t for t, (cls, _) in TYPES.items()}

VALUE_CHANGE_TYPES = {
    "bool_value_change_request": "bool", "int32_value_change_request": "int32",
    "int64_value_change_request": "int64", "float_value_change_request": "float",
    "double_value_change_request": "double", "string_value_change_request": "string",
    "UUID_value_change_request": "uuid", "enum_value_change_request": "enum",
    "byte_array_value_change_request": "byte_array", "int16_array_value_change_request": "int16_array",
    "int32_array_value_change_request": "int32_array", "int64_array_value_change_request": "int64_array",
    "float_array_value_change_request": "float_array", "double_array_value_change_request": "double_array",
    "string_array_value_change_request": "string_array", "bool_array_value_change_request": "bool_array",
}
VALUE_CHANGE_CLASSES = {t: cls for cls, t in VALUE_CHANGE_TYPES.items()}


def _infer(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, int):
        return "int32" if -2**31 <= value < 2**31 else "int64"
    if isinstance(value, float):
        return "double"
    if isinstance(value, str):
        return "string"
    if isinstance(value, (bytes, bytearray)) or (isinstance(value, dict) and set(value) == {"$hex"}):
        return "byte_array"
    if isinstance(value, dict) and set(value) == {"$ref"}:
        return "pointer"
    if isinstance(value, (list, tuple)):
        return "list"
    raise EncodeError(f"cannot infer a protocol value type for {value!r}; give {{\"$type\": ..., \"value\": ...}}")


def type_of_param(param_type):
    """The value type an operation parameter of schema type `param_type` travels as (a class: a pointer)."""
    if param_type.startswith("enum:"):
        return "enum"
    if param_type in TYPES:
        return param_type
    return "pointer"


def make_value(protocol, form, value_type=None, enum=None, object_model=None):
    """The protocol value Obj for a value form; `value_type` (and `enum` for enumerations) override inference.

    `object_model` encodes "object" values (the document's model); the data carries every member, object ids
    included, because the engine reads such data with its document options.
    """
    if isinstance(form, Obj):
        return form
    if isinstance(form, dict) and "$class" in form and value_type is None:
        obj = build(protocol, form)
        if not obj.is_a("protocol_value"):
            raise EncodeError(f"{obj.cls.name} is not a protocol value")
        return obj
    if isinstance(form, dict) and "$type" in form:
        extra = set(form) - {"$type", "value", "enum"}
        if extra:
            raise EncodeError(f"unknown key(s) {', '.join(sorted(extra))} in a typed value")
        return make_value(protocol, form.get("value"), form["$type"], form.get("enum"), object_model)
    t = value_type or _infer(form)
    if t not in TYPES:
        raise EncodeError(f"unknown protocol value type {t!r} (known: {', '.join(sorted(TYPES))})")
    cls, member = TYPES[t]
    if t == "enum":
        if not enum:
            raise EncodeError("an enumeration value needs \"enum\": the qualified enumeration name")
        enum_def = protocol.schema.enums.get(enum)
        ordinal = form
        if not isinstance(form, int) or isinstance(form, bool):
            if enum_def is None:
                raise EncodeError(f"no enumeration {enum!r} to look the value {form!r} up in")
            try:
                ordinal = enum_def.ordinal_of(form)
            except SchemaError as e:
                raise EncodeError(str(e)) from None
        return build(protocol, {"$class": cls, "enum_name": enum, "enum_value_id": ordinal})
    if member is None:
        return build(protocol, {"$class": cls})
    if t == "pointer":
        target = form["$ref"] if isinstance(form, dict) and set(form) == {"$ref"} else form
        if isinstance(target, bool) or not isinstance(target, int):
            raise EncodeError(f"a pointer value is an object id, got {form!r}")
        return build(protocol, {"$class": cls, member: target})
    if t == "object":
        if object_model is None:
            raise PeerError("an object value needs the document's model (answer the login first)")
        return build(protocol, {"$class": cls, member: encode_document(object_model, build(object_model, form))})
    if t == "list":
        if not isinstance(form, (list, tuple)):
            raise EncodeError(f"a list value takes a list, got {form!r}")
        return Obj(protocol.cls(cls), {member: [make_value(protocol, v, object_model=object_model) for v in form]})
    if t == "byte_array":
        form = _bytes_of(form, cls)
    return build(protocol, {"$class": cls, member: form})


def value_record(obj, schema=None, object_model=None):
    """The record {"type": ..., "value": ...} of a received protocol value (or of an "error_value")."""
    if obj is None:
        return {"type": "missing", "value": None}
    if obj.cls.name == "error_value":
        return {"type": "error", "value": None}
    t = _TYPE_OF_CLASS.get(obj.cls.name)
    if t is None:
        return {"type": "other", "class": obj.cls.name, "value": to_jsonable(obj)}
    _, member = TYPES[t]
    if t == "enum":
        ordinal = obj["enum_value_id"]
        enum_def = schema.enums.get(obj["enum_name"]) if schema is not None else None
        return {"type": "enum", "enum": obj["enum_name"], "ordinal": ordinal,
                "value": enum_def.by_ordinal.get(ordinal, ordinal) if enum_def else ordinal}
    if member is None:
        return {"type": t, "value": None}
    if t == "list":
        return {"type": t, "value": [value_record(v, schema, object_model) for v in obj[member]]}
    if t == "object":
        data = obj[member]
        if object_model is not None:
            try:
                return {"type": t, "value": to_jsonable(decode_document(object_model, data))}
            except DecodeError as e:
                return {"type": t, "value": {"$hex": data.hex()}, "error": str(e)}
        return {"type": t, "value": {"$hex": data.hex()}}
    v = obj[member]
    return {"type": t, "value": {"$hex": bytes(v).hex()} if isinstance(v, (bytes, bytearray)) else v}
