"""The compact binary object encoding, written and read independently of the engine's code.

Everything is big-endian. An object position is an int32 code: 0 null, 1 reference (then the 1-based write index),
2 external reference (then a String), 3 end of an object list, 4 a class known by name (then its qualified name),
5 or more a class id; an object's members follow its class code in property order with nothing in between.
Message options leave out transient members ("managed_object_ID" among them); document options write every member.

Objects are `Obj` instances: a class definition and a dict of member values by wire name. Value forms:
bool, int, float, str; UUIDs as their 36-character text; enumeration values by value name (an ordinal is accepted
when writing); byte arrays as bytes; other arrays as lists; a one-to-one value is an Obj, None, an `External`
or (when building) an `IdRef`; a one-to-many value is a list of those.
"""

import math
import struct
import uuid as uuidlib

from .errors import DecodeError, EncodeError, EndOfData, SchemaError
from .schema import ID_MEMBER, ClassDef, int_range

CODE_NULL = 0
CODE_REFERENCE = 1
CODE_EXTERNAL = 2
CODE_END_OF_LIST = 3
CODE_BY_NAME = 4

_INT_WIDTHS = {"int16": (2, "h"), "int32": (4, "i"), "int64": (8, "q")}
_ARRAY_ELEMENT = {"int16_array": "int16", "int32_array": "int32", "int64_array": "int64",
                  "float_array": "float", "double_array": "double", "string_array": "string"}

# Longest String (in bytes) and array (in elements) accepted from outside; stops a bad count from making the
# reader wait for gigabytes that never come.
MAX_STRING_BYTES = 64 * 1024 * 1024
MAX_ARRAY_ELEMENTS = 64 * 1024 * 1024
MAX_DEPTH = 256


class External:
    """An external reference: an object outside the tree, named by its reference text (a decimal object id)."""

    __slots__ = ("text",)

    def __init__(self, text):
        self.text = str(text)

    def __eq__(self, other):
        return isinstance(other, External) and other.text == self.text

    def __hash__(self):
        return hash(("External", self.text))

    def __repr__(self):
        return f"External({self.text!r})"


class IdRef:
    """When building a tree: the object of this tree whose "managed_object_ID" is `object_id`."""

    __slots__ = ("object_id",)

    def __init__(self, object_id):
        self.object_id = int(object_id)

    def __repr__(self):
        return f"IdRef({self.object_id})"


class Obj:
    """One model object: its class and the values of its properties by wire name."""

    __slots__ = ("cls", "values")

    def __init__(self, cls, values=None, **kw):
        if not isinstance(cls, ClassDef):
            raise TypeError("Obj needs a ClassDef; use Model.cls(name) or build()")
        self.cls = cls
        self.values = {}
        given = dict(values or {}, **kw)
        for name in given:
            m = cls.member(name)
            if m.is_operation:
                raise SchemaError(f"class {cls.name}: {name} is an operation, not a property")
        for m in cls.properties:
            self.values[m.name] = given[m.name] if m.name in given else m.default_value()

    @property
    def class_name(self):
        return self.cls.name

    @property
    def object_id(self):
        return self.values.get(ID_MEMBER, 0)

    def __getitem__(self, name):
        try:
            return self.values[name]
        except KeyError:
            raise KeyError(f"class {self.cls.name} has no property {name!r}") from None

    def __setitem__(self, name, value):
        if name not in self.values:
            raise KeyError(f"class {self.cls.name} has no property {name!r}")
        self.values[name] = value

    def get(self, name, default=None):
        return self.values.get(name, default)

    def is_a(self, class_name):
        """True when the object's class is `class_name` or a subclass of it."""
        return any(c.name == class_name for c in self.cls.ancestors())

    def __repr__(self):
        shown = ", ".join(f"{k}={v!r}" for k, v in self.values.items() if not isinstance(v, (Obj, list)))
        return f"<{self.cls.name} {shown}>"


# ---------------------------------------------------------------------------------------------------------------
# Primitive values


class Writer:
    """Appends big-endian values to a byte buffer."""

    def __init__(self):
        self.buf = bytearray()

    def raw(self, data):
        self.buf += data

    def u8(self, v):
        self.buf += struct.pack(">B", v)

    def i32(self, v):
        self.buf += struct.pack(">i", v)

    def u32(self, v):
        self.buf += struct.pack(">I", v)

    def string(self, s):
        self.buf += encode_string(s)

    def getvalue(self):
        return bytes(self.buf)


def encode_string(s):
    """The stream form of a String: count word (top bit set for wide text), then bytes or UTF-16BE units."""
    if not isinstance(s, str):
        raise EncodeError(f"expected a str, got {type(s).__name__}")
    if all(ord(ch) < 128 for ch in s):
        data = s.encode("ascii")
        count = len(data)
        flag = 0
    else:
        data = s.encode("utf-16-be", "surrogatepass")
        count = len(data) // 2
        flag = 0x80000000
    if count > 0x7FFFFFFF:
        raise EncodeError("string too long for the stream form")
    return struct.pack(">I", count | flag) + data


class BytesSource:
    """A source over bytes in memory."""

    def __init__(self, data):
        self.data = memoryview(bytes(data))
        self.pos = 0

    def read(self, n):
        if self.pos + n > len(self.data):
            raise EndOfData(f"data ends after {len(self.data)} bytes; {n} more needed at offset {self.pos}",
                            at_boundary=False)
        out = self.data[self.pos:self.pos + n].tobytes()
        self.pos += n
        return out

    def at_end(self):
        return self.pos >= len(self.data)


class Reader:
    """Reads big-endian values from a source that has `read(n)` (raising EndOfData when it runs out)."""

    def __init__(self, source):
        self.source = source
        self.consumed = 0

    def raw(self, n):
        data = self.source.read(n) if n else b""
        self.consumed += n
        return data

    def unpack(self, fmt, size):
        return struct.unpack(fmt, self.raw(size))[0]

    def u8(self):
        return self.unpack(">B", 1)

    def i32(self):
        return self.unpack(">i", 4)

    def u32(self):
        return self.unpack(">I", 4)

    def count(self, what):
        n = self.i32()
        if n < 0:
            raise DecodeError(f"negative count {n} for {what}")
        if n > MAX_ARRAY_ELEMENTS:
            raise DecodeError(f"count {n} for {what} exceeds the limit of {MAX_ARRAY_ELEMENTS}")
        return n

    def string(self, max_bytes=MAX_STRING_BYTES):
        word = self.u32()
        wide = bool(word & 0x80000000)
        n = word & 0x7FFFFFFF
        size = 2 * n if wide else n
        if size > max_bytes:
            raise DecodeError(f"string of {size} bytes exceeds the limit of {max_bytes}")
        data = self.raw(size)
        if wide:
            return data.decode("utf-16-be", "surrogatepass")
        return data.decode("latin-1")


def _check_int(value, lo, hi, what):
    if isinstance(value, bool) or not isinstance(value, int):
        raise EncodeError(f"{what}: expected an integer, got {value!r}")
    if not lo <= value <= hi:
        raise EncodeError(f"{what}: {value} is outside {lo}..{hi}")
    return value


def uuid_bytes(value, what="UUID"):
    """The 16 bytes of a UUID given as text, bytes or uuid.UUID."""
    if isinstance(value, uuidlib.UUID):
        return value.bytes
    if isinstance(value, (bytes, bytearray)):
        if len(value) != 16:
            raise EncodeError(f"{what}: a UUID has 16 bytes, got {len(value)}")
        return bytes(value)
    if isinstance(value, str):
        try:
            return uuidlib.UUID(value).bytes
        except ValueError:
            raise EncodeError(f"{what}: {value!r} is no UUID text") from None
    raise EncodeError(f"{what}: expected a UUID, got {value!r}")


def _bytes_of(value, what):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, dict) and set(value) == {"$hex"}:
        try:
            return bytes.fromhex(value["$hex"])
        except (ValueError, TypeError):
            raise EncodeError(f"{what}: bad hex text") from None
    if isinstance(value, (list, tuple)):
        return bytes(_check_int(v, 0, 255, what) for v in value)
    raise EncodeError(f"{what}: expected bytes, got {value!r}")


def _pack_float(fmt, value, what):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise EncodeError(f"{what}: expected a number, got {value!r}")
    try:
        return struct.pack(fmt, value)
    except (OverflowError, struct.error):
        raise EncodeError(f"{what}: {value!r} does not fit") from None


def write_attribute(w, member, value):
    """Writes one attribute value in the form of the member's type, checking it first."""
    t = member.value_type
    what = f"{member.owner}.{member.name}"
    if t == "bool":
        if not isinstance(value, bool) and value not in (0, 1):
            raise EncodeError(f"{what}: expected a bool, got {value!r}")
        w.u8(1 if value else 0)
    elif t in ("int32", "int64"):
        lo, hi = int_range(t)
        if member.min is not None:
            lo = max(lo, int(member.min))
        if member.max is not None:
            hi = min(hi, int(member.max))
        size, code = _INT_WIDTHS[t]
        w.raw(struct.pack(">" + code, _check_int(value, lo, hi, what)))
    elif t == "float":
        w.raw(_pack_float(">f", value, what))
    elif t == "double":
        w.raw(_pack_float(">d", value, what))
    elif t == "string":
        if not isinstance(value, str):
            raise EncodeError(f"{what}: expected a str, got {value!r}")
        w.string(value)
    elif t == "uuid":
        w.raw(uuid_bytes(value, what))
    elif t == "enum":
        try:
            w.i32(member.enum.ordinal_of(value))
        except SchemaError as e:
            raise EncodeError(f"{what}: {e}") from None
    elif t == "byte_array":
        data = _bytes_of(value, what)
        w.i32(len(data))
        w.raw(data)
    elif t == "bool_array":
        if not isinstance(value, (list, tuple)):
            raise EncodeError(f"{what}: expected a list of bools, got {value!r}")
        w.i32(len(value))
        packed = bytearray((len(value) + 7) // 8)
        for i, bit in enumerate(value):
            if not isinstance(bit, bool) and bit not in (0, 1):
                raise EncodeError(f"{what}[{i}]: expected a bool, got {bit!r}")
            if bit:
                packed[i // 8] |= 0x80 >> (i % 8)
        w.raw(bytes(packed))
    elif t in _ARRAY_ELEMENT:
        if not isinstance(value, (list, tuple)):
            raise EncodeError(f"{what}: expected a list, got {value!r}")
        w.i32(len(value))
        element = _ARRAY_ELEMENT[t]
        for i, v in enumerate(value):
            ewhat = f"{what}[{i}]"
            if element in _INT_WIDTHS:
                size, code = _INT_WIDTHS[element]
                lo, hi = -(1 << (8 * size - 1)), (1 << (8 * size - 1)) - 1
                w.raw(struct.pack(">" + code, _check_int(v, lo, hi, ewhat)))
            elif element == "float":
                w.raw(_pack_float(">f", v, ewhat))
            elif element == "double":
                w.raw(_pack_float(">d", v, ewhat))
            else:
                if not isinstance(v, str):
                    raise EncodeError(f"{ewhat}: expected a str, got {v!r}")
                w.string(v)
    else:
        raise EncodeError(f"{what}: no encoding for type {member.type}")


def read_attribute(r, member):
    """Reads one attribute value of the member's type and checks bounds and enumeration ordinals."""
    t = member.value_type
    what = f"{member.owner}.{member.name}"
    if t == "bool":
        return r.u8() != 0
    if t in ("int32", "int64"):
        size, code = _INT_WIDTHS[t]
        value = r.unpack(">" + code, size)
        if (member.min is not None and value < member.min) or (member.max is not None and value > member.max):
            raise DecodeError(f"{what}: value {value} is outside {member.min}..{member.max}")
        return value
    if t in ("float", "double"):
        value = r.unpack(">f", 4) if t == "float" else r.unpack(">d", 8)
        if not math.isnan(value) and ((member.min is not None and value < member.min)
                                      or (member.max is not None and value > member.max)):
            raise DecodeError(f"{what}: value {value} is outside {member.min}..{member.max}")
        return value
    if t == "string":
        return r.string()
    if t == "uuid":
        return str(uuidlib.UUID(bytes=r.raw(16)))
    if t == "enum":
        ordinal = r.i32()
        name = member.enum.by_ordinal.get(ordinal)
        if name is None:
            raise DecodeError(f"{what}: enumeration {member.enum.qualified} has no value with ordinal {ordinal}")
        return name
    if t == "byte_array":
        return r.raw(r.count(what))
    if t == "bool_array":
        n = r.count(what)
        packed = r.raw((n + 7) // 8)
        return [bool(packed[i // 8] & (0x80 >> (i % 8))) for i in range(n)]
    if t in _ARRAY_ELEMENT:
        n = r.count(what)
        element = _ARRAY_ELEMENT[t]
        if element in _INT_WIDTHS:
            size, code = _INT_WIDTHS[element]
            return list(struct.unpack(f">{n}{code}", r.raw(n * size)))
        if element == "float":
            return list(struct.unpack(f">{n}f", r.raw(n * 4)))
        if element == "double":
            return list(struct.unpack(f">{n}d", r.raw(n * 8)))
        return [r.string() for _ in range(n)]
    raise DecodeError(f"{what}: no encoding for type {member.type}")


# ---------------------------------------------------------------------------------------------------------------
# Objects


def _included(member, full):
    return full or not member.transient


class Encoder:
    """Writes one object tree: objects inline where first reached in member order, references afterwards."""

    def __init__(self, model, full):
        self.model = model
        self.full = full
        self.w = Writer()
        self.index = {}
        self.by_id = {}

    def encode(self, root):
        if not isinstance(root, Obj):
            raise EncodeError(f"the root must be an object, got {root!r}")
        self._collect(root, set())
        self._tree(root, 0)
        return self.w.getvalue()

    def _collect(self, obj, seen):
        # Inline objects of the tree by id, so that IdRef can name them before or after they are written.
        if id(obj) in seen:
            return
        seen.add(id(obj))
        oid = obj.object_id
        if oid:
            self.by_id.setdefault(oid, obj)
        for m in obj.cls.properties:
            v = obj.values.get(m.name)
            items = v if m.is_list and isinstance(v, (list, tuple)) else [v] if m.is_single_object else []
            for item in items:
                if isinstance(item, Obj):
                    self._collect(item, seen)

    def _class_code(self, cls):
        if cls.abstract:
            raise EncodeError(f"class {cls.name} is abstract and cannot be written")
        try:
            known = self.model.cls(cls.name)
        except SchemaError as e:
            raise EncodeError(str(e)) from None
        if known.id == 0:
            self.w.i32(CODE_BY_NAME)
            self.w.string(known.qualified_name)
        else:
            self.w.i32(known.id)

    def _tree(self, obj, depth):
        if depth > MAX_DEPTH:
            raise EncodeError(f"object tree deeper than {MAX_DEPTH}")
        self.index[id(obj)] = len(self.index) + 1
        self._class_code(obj.cls)
        for m in obj.cls.properties:
            if not _included(m, self.full):
                continue
            v = obj.values.get(m.name, m.default_value())
            if m.is_attribute:
                write_attribute(self.w, m, v)
            elif m.is_single_object:
                self._single(m, v, depth)
            else:
                if not isinstance(v, (list, tuple)):
                    raise EncodeError(f"{m.owner}.{m.name}: expected a list of objects, got {v!r}")
                for item in v:
                    self._single(m, item, depth)
                self.w.i32(CODE_END_OF_LIST)

    def _single(self, m, target, depth):
        what = f"{m.owner}.{m.name}"
        if isinstance(target, IdRef):
            found = self.by_id.get(target.object_id)
            if found is None:
                raise EncodeError(f"{what}: no object with id {target.object_id} in the tree "
                                  f"(an object outside it is an External)")
            target = found
        if target is None:
            self.w.i32(CODE_NULL)
        elif isinstance(target, External):
            self.w.i32(CODE_EXTERNAL)
            self.w.string(target.text)
        elif isinstance(target, Obj):
            if not target.cls.is_subclass_of(m.target):
                raise EncodeError(f"{what}: expects a {m.target.name}, got a {target.cls.name}")
            if id(target) in self.index:
                self.w.i32(CODE_REFERENCE)
                self.w.i32(self.index[id(target)])
            else:
                self._tree(target, depth + 1)
        else:
            raise EncodeError(f"{what}: expected an object, None or External, got {target!r}")


class Decoder:
    """Reads one object tree against a model; the root is expected to be `expected` or a subclass of it."""

    def __init__(self, model, reader, full):
        self.model = model
        self.r = reader
        self.full = full
        self.objects = []

    def read(self, expected=None):
        expected = expected or self.model.object_class
        code = self.r.i32()
        if code in (CODE_NULL, CODE_REFERENCE, CODE_EXTERNAL, CODE_END_OF_LIST):
            raise DecodeError(f"object code {code} where an object must begin")
        return self._object(self._resolve(code, expected), 0)

    def _resolve(self, code, expected):
        try:
            cls = self.model.by_qualified_name(self.r.string()) if code == CODE_BY_NAME else self.model.by_id(code)
        except SchemaError as e:
            raise DecodeError(str(e)) from None
        if not cls.is_subclass_of(expected):
            raise DecodeError(f"Expected an object of type {expected.qualified_name} but found an object of type "
                              f"{cls.qualified_name}.")
        if cls.abstract:
            raise DecodeError(f"Cannot read an object of abstract type {cls.qualified_name}.")
        return cls

    def _object(self, cls, depth):
        if depth > MAX_DEPTH:
            raise DecodeError(f"object tree deeper than {MAX_DEPTH}")
        obj = Obj(cls)
        self.objects.append(obj)
        for m in cls.properties:
            if not _included(m, self.full):
                continue
            if m.is_attribute:
                obj.values[m.name] = read_attribute(self.r, m)
            elif m.is_single_object:
                obj.values[m.name] = self._single(m, self.r.i32(), depth)
            else:
                items = []
                while True:
                    code = self.r.i32()
                    if code == CODE_END_OF_LIST:
                        break
                    if len(items) >= MAX_ARRAY_ELEMENTS:
                        raise DecodeError(f"{m.owner}.{m.name}: more than {MAX_ARRAY_ELEMENTS} items")
                    items.append(self._single(m, code, depth))
                obj.values[m.name] = items
        return obj

    def _single(self, m, code, depth):
        what = f"{m.owner}.{m.name}"
        if code == CODE_NULL:
            return None
        if code == CODE_END_OF_LIST:
            raise DecodeError(f"{what}: end-of-list code outside an object list")
        if code == CODE_REFERENCE:
            n = self.r.i32()
            if not 1 <= n <= len(self.objects):
                raise DecodeError(f"{what}: reference to object {n}, but {len(self.objects)} were read")
            target = self.objects[n - 1]
            if not target.cls.is_subclass_of(m.target):
                raise DecodeError(f"{what}: reference to a {target.cls.name}, expected a {m.target.name}")
            return target
        if code == CODE_EXTERNAL:
            return External(self.r.string())
        return self._object(self._resolve(code, m.target), depth + 1)


def encode(model, obj, full=False):
    """The bytes of one object tree; `full` writes every member (document data), else transient ones are left out."""
    if isinstance(obj, dict):
        obj = build(model, obj)
    return Encoder(model, full).encode(obj)


def encode_message(model, obj):
    return encode(model, obj, full=False)


def encode_document(model, obj):
    return encode(model, obj, full=True)


def decode_from(model, reader, full=False, expected=None):
    """Reads one object tree from a Reader. EndOfData tells whether the data ended before the first byte."""
    start = reader.consumed
    try:
        exp = model.cls(expected) if isinstance(expected, str) else expected
        return Decoder(model, reader, full).read(exp)
    except EndOfData as e:
        raise EndOfData(str(e), at_boundary=(reader.consumed == start)) from None
    except RecursionError:
        raise DecodeError("object tree nested too deeply") from None


def decode(model, data, full=False, expected=None, allow_trailing=False):
    """One object tree from bytes; trailing bytes are an error unless allowed."""
    source = BytesSource(data)
    obj = decode_from(model, Reader(source), full, expected)
    if not allow_trailing and not source.at_end():
        raise DecodeError(f"{len(source.data) - source.pos} bytes left after the object")
    return obj


def decode_message(model, data, expected=None):
    return decode(model, data, full=False, expected=expected)


def decode_document(model, data, expected=None):
    return decode(model, data, full=True, expected=expected)


# ---------------------------------------------------------------------------------------------------------------
# Python dicts <-> objects


def build(model, form):
    """An Obj from a dict {"$class": name, member: value, ...}; nested dicts become objects.

    In relationships: {"$ref": id} names the object of the tree with that "managed_object_ID",
    {"$external": text} is an external reference, None is empty. Byte arrays also take {"$hex": "..."}.
    """
    if isinstance(form, Obj):
        return form
    if not isinstance(form, dict) or "$class" not in form:
        raise EncodeError(f"an object is a dict with a \"$class\" key, got {form!r}")
    cls = model.cls(form["$class"])
    values = {}
    for key, value in form.items():
        if key == "$class":
            continue
        try:
            m = cls.member(key)
        except SchemaError as e:
            raise EncodeError(str(e)) from None
        if m.is_operation:
            raise EncodeError(f"class {cls.name}: {key} is an operation, not a property")
        if m.is_single_object:
            values[key] = _build_target(model, m, value)
        elif m.is_list:
            if not isinstance(value, (list, tuple)):
                raise EncodeError(f"{cls.name}.{key}: expected a list, got {value!r}")
            values[key] = [_build_target(model, m, v) for v in value]
        elif m.value_type == "byte_array":
            values[key] = _bytes_of(value, f"{cls.name}.{key}")
        else:
            values[key] = value
    return Obj(cls, values)


def _build_target(model, m, value):
    if value is None or isinstance(value, (Obj, External, IdRef)):
        return value
    if isinstance(value, dict):
        if set(value) == {"$ref"}:
            return IdRef(value["$ref"])
        if set(value) == {"$external"}:
            return External(value["$external"])
        return build(model, value)
    raise EncodeError(f"{m.owner}.{m.name}: expected an object dict, None, $ref or $external, got {value!r}")


def to_jsonable(obj):
    """A JSON-compatible form of a decoded tree (the inverse of build for trees without shared objects).

    An object met a second time is written {"$ref": id} when it has an object id, else {"$ref_index": n}
    (its 1-based position in the order objects were first met, which is the wire's write index).
    """
    seen = {}

    def value(v):
        if isinstance(v, Obj):
            return tree(v)
        if isinstance(v, External):
            return {"$external": v.text}
        if isinstance(v, IdRef):
            return {"$ref": v.object_id}
        if isinstance(v, (bytes, bytearray)):
            return {"$hex": bytes(v).hex()}
        if isinstance(v, (list, tuple)):
            return [value(x) for x in v]
        return v

    def tree(o):
        if id(o) in seen:
            return {"$ref": o.object_id} if o.object_id else {"$ref_index": seen[id(o)]}
        seen[id(o)] = len(seen) + 1
        out = {"$class": o.cls.name}
        for k, v in o.values.items():
            out[k] = value(v)
        return out

    return value(obj)


def walk(obj):
    """Every object of a tree once, in member order (the write order)."""
    seen = set()
    stack = [obj]
    out = []
    while stack:
        o = stack.pop()
        if not isinstance(o, Obj) or id(o) in seen:
            continue
        seen.add(id(o))
        out.append(o)
        children = []
        for m in o.cls.properties:
            v = o.values.get(m.name)
            if m.is_single_object:
                children.append(v)
            elif m.is_list and isinstance(v, list):
                children.extend(v)
        stack.extend(reversed(children))
    return out


__all__ = [
    "Obj", "External", "IdRef", "encode", "encode_message", "encode_document", "decode", "decode_from",
    "decode_message", "decode_document", "build", "to_jsonable", "walk", "encode_string", "Reader", "Writer",
    "BytesSource",
]
