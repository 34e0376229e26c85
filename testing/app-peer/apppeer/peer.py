"""The application peer: a loopback listener whose sessions play the application's side of one connection.

A session is driven step by step: read and answer the service request, read the login request, answer it with a
document or a refusal, then send requests and read what the engine sends. After a successful login answer a
reader thread decodes every incoming message, records it, and gives back one count of the peer's semaphore per
message unless counts are being withheld. Every wait has a time limit; a message that cannot be decoded closes
the connection, because with no framing nothing after it could be trusted.

Flow control: the client names its own semaphore in the login request; the peer takes one count of it before
each message it sends after the login answer. The peer names the semaphore it creates in the login answer; the
client takes a count before each request it writes, and the peer gives one back per request received.

Synchronous calls from the engine (a "sync_invoke_operation_request", alone or last in a composite) are answered
from the reader thread when a rule names the operation, else queued for wait_for_call and a manual answer.
"""

import ipaddress
import select
import socket
import threading
import time

from . import handshake as hs
from .encoding import Obj, Reader, build, decode_from, encode_document, encode_message, to_jsonable, walk
from .errors import DecodeError, EndOfData, HandshakeError, PeerError, PeerTimeout, SemaphoreError
from .schema import OPERATION_KINDS, Schema
from .semaphores import NamedSemaphore, is_client_semaphore_name, make_peer_semaphore_name
from .values import VALUE_CHANGE_CLASSES, VALUE_CHANGE_TYPES, make_value, type_of_param, value_record

DEFAULT_TIMEOUT = 10.0
_POLL = 0.05



class _Stopped(Exception):
    """The session is closing; the reader gives up its read."""


class SocketSource:
    """Reads exact byte counts from a socket with two time limits: until a message's first byte (idle, may be
    None for no limit) and for the rest of the message once it has begun."""

    def __init__(self, sock, stop, message_timeout):
        self.sock = sock
        self.stop = stop
        self.message_timeout = message_timeout
        self.buf = bytearray()
        self.idle_deadline = None
        self.message_deadline = None

    def begin(self, idle_timeout):
        """Starts a new message: its first byte may take `idle_timeout` seconds (None: until stopped)."""
        self.idle_deadline = None if idle_timeout is None else time.monotonic() + idle_timeout
        self.message_deadline = None

    def _started(self):
        if self.message_deadline is None:
            self.message_deadline = time.monotonic() + self.message_timeout

    def read(self, n):
        if self.buf:
            self._started()
        while len(self.buf) < n:
            if self.stop.is_set():
                raise _Stopped()
            now = time.monotonic()
            deadline = self.message_deadline if self.message_deadline is not None else self.idle_deadline
            if deadline is not None and now >= deadline:
                if self.message_deadline is not None:
                    raise PeerTimeout(f"message incomplete after {self.message_timeout:g} s")
                raise PeerTimeout("nothing received in time")
            wait = _POLL if deadline is None else max(0.0, min(_POLL, deadline - now))
            try:
                ready, _, _ = select.select([self.sock], [], [], wait)
                chunk = self.sock.recv(65536) if ready else None
            except (socket.timeout, BlockingIOError, InterruptedError):
                chunk = None
            except (OSError, ValueError) as e:
                if self.stop.is_set():
                    raise _Stopped() from None
                raise EndOfData(f"connection failed: {e}", at_boundary=False) from None
            if chunk is None:
                continue
            if not chunk:
                raise EndOfData("connection closed by the client", at_boundary=False)
            self.buf += chunk
            self._started()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out


def _member_of(cls, key, operation=False):
    """The member of a class by name or id, operations first when `operation` (ids repeat across kinds)."""
    if isinstance(key, str):
        return cls.member(key) if cls.has_member(key) else None
    first, second = (cls.operations, cls.properties) if operation else (cls.properties, cls.operations)
    return next((m for m in first + second if m.id == key), None)


def _object_id_of(target):
    """The object id a target names (an int or {"$ref": id}), else None."""
    if isinstance(target, int) and not isinstance(target, bool):
        return target
    if isinstance(target, dict) and set(target) == {"$ref"}:
        return target["$ref"]
    return None


def requests_of(message):
    """The requests a message carries: the items of composite requests (recursively), else the message itself."""
    if isinstance(message, Obj) and message.is_a("composite_request"):
        out = []
        for item in message["requests"]:
            out.extend(requests_of(item))
        return out
    return [message]


class Session:
    """One accepted connection, driven by the caller (a test or a script)."""

    def __init__(self, peer, sock, address):
        self.peer = peer
        self.schema = peer.schema
        self.protocol = peer.schema.protocol_model()
        self.sock = sock
        self.address = address
        self.t0 = time.monotonic()
        self._stop = threading.Event()
        self._source = SocketSource(sock, self._stop, peer.message_timeout)
        self._reader = Reader(self._source)
        self._write_lock = threading.Lock()
        self._cond = threading.Condition()
        self._thread = None
        self.events = []
        self.messages = []
        self._cursor = 0
        self.service_request = None
        self.login_request = None
        self.document = None
        self.document_model = None
        self._doc_index = {}
        self.client_semaphore = None
        self.peer_semaphore = None
        self._auto_release = True
        self._owed = 0
        self.client_closed = False
        self.error = None
        self.closed = False
        self._answer_rules = {}
        self.calls = []               # every synchronous call received, as change records
        self._unanswered = []         # synchronous calls left to a manual answer, oldest first
        self._call_cursor = 0
        self._listeners = []          # called by the reader with (session, message, change records)

    # -- records ---------------------------------------------------------------------------------------------

    def _record(self, event, **fields):
        entry = {"t": round(time.monotonic() - self.t0, 6), "event": event}
        entry.update(fields)
        with self._cond:
            self.events.append(entry)
            self._cond.notify_all()
        self.peer._log(f"{event} {fields}" if fields else event)
        return entry

    def _fail(self, message):
        """Records a fatal error of the connection and closes it (nothing after a bad message can be trusted)."""
        with self._cond:
            if self.error is None:
                self.error = message
        self._record("error", message=message)
        self._shutdown_socket()

    # -- low-level I/O ---------------------------------------------------------------------------------------

    def _write(self, data):
        if self.closed:
            raise PeerError("the session is closed")
        with self._write_lock:
            try:
                self.sock.sendall(data)
            except socket.timeout:
                raise PeerTimeout(f"client did not take {len(data)} bytes within {self.peer.send_timeout:g} s") \
                    from None
            except OSError as e:
                raise PeerError(f"cannot send to the client: {e}") from None

    def _read_sync(self, what, timeout, read):
        if self._thread is not None:
            raise PeerError(f"cannot read the {what}: the reader thread owns the connection")
        self._source.begin(self.peer.timeout if timeout is None else timeout)
        try:
            return read()
        except PeerTimeout as e:
            raise PeerTimeout(f"waiting for the {what}: {e}") from None
        except EndOfData as e:
            self.client_closed = True
            raise EndOfData(f"waiting for the {what}: {e}", e.at_boundary) from None

    # -- handshake -------------------------------------------------------------------------------------------

    def read_service_request(self, timeout=None):
        """Reads the client's service request."""
        try:
            request = self._read_sync("service request", timeout, lambda: hs.read_request(self._reader))
        except HandshakeError as e:
            self._fail(str(e))
            raise
        self.service_request = request
        self._record("service_request", **request.to_jsonable())
        return request

    def accept_service(self):
        self._write(hs.accept_bytes())
        self._record("service_accepted")

    def refuse_service(self, reason):
        self._write(hs.refuse_bytes(reason))
        self._record("service_refused", reason=reason)

    def answer_service_raw(self, status):
        """Answers with an arbitrary status byte (to test the client's handling of protocol errors)."""
        self._write(bytes([status & 0xFF]))
        self._record("service_answer", status=status & 0xFF)

    def handshake(self, protocol=None, service=None, service_id=None, refuse=None, timeout=None):
        """Reads the request and answers it: refused with `refuse` when given; else accepted when it names the
        expected service (nothing expected: any), or refused with "Unknown service" and HandshakeError raised."""
        request = self.read_service_request(timeout)
        if refuse is not None:
            self.refuse_service(refuse)
        elif request.matches(protocol, service, service_id):
            self.accept_service()
        else:
            self.refuse_service("Unknown service")
            raise HandshakeError(f"client asked for {request}, expected "
                                 f"{hs.ServiceRequest(protocol, service, service_id)}")
        return request

    # -- login -----------------------------------------------------------------------------------------------

    def read_login_request(self, timeout=None):
        """Reads the login request and opens the client's semaphore when it names one of the expected form."""
        login = self._read_message_sync("login request", timeout, "login_request")
        self.login_request = login
        name = login["response_queue_capacity_semaphore_name"]
        self._record("login_request", user_name=login["user_name"], password=login["password"],
                     response_queue_capacity_semaphore_name=name)
        if name:
            if not is_client_semaphore_name(name):
                self._record("semaphore_refused", name=name,
                             message="name is not of the form solvane-queue-capacity-<uuid>; not opened")
            else:
                try:
                    self.client_semaphore = NamedSemaphore.open(name, self.peer.semaphore_prefix)
                    self._record("semaphore_opened", name=name, posix_name=self.client_semaphore.posix_name)
                except SemaphoreError as e:
                    self._record("semaphore_refused", name=name, message=str(e))
        return login

    def _read_message_sync(self, what, timeout, expected):
        try:
            return self._read_sync(what, timeout,
                                   lambda: decode_from(self.protocol, self._reader, full=False, expected=expected))
        except EndOfData:
            raise
        except DecodeError as e:
            self._fail(f"bad {what}: {e}")
            raise

    def login_succeeded(self, document, module=None, user_name="engine", user_id=1, users=(),
                        client_id_bit_count=0, offer_semaphore=True, initial_count=2):
        """Answers the login with a document (an Obj or a dict built against `module`) and starts the reader.

        `users` are (name, id) pairs or dicts with "user_name" and "user_id". With `offer_semaphore` the peer
        creates its request-capacity semaphore with `initial_count` counts and names it in the answer.
        """
        if isinstance(document, Obj):
            model = self.schema.model(module or document.cls.module)
        elif isinstance(document, dict) and "$class" in document:
            model = self.schema.model(module or self.schema.cls(document["$class"]).module)
            document = build(model, document)
        else:
            raise PeerError("the login document is an Obj or a dict with a \"$class\" key")
        data = encode_document(model, document)
        self.document = document
        self.document_model = model
        self._doc_index = {o.object_id: o for o in walk(document) if o.object_id}
        sem_name = ""
        if offer_semaphore:
            sem_name = make_peer_semaphore_name()
            self.peer_semaphore = NamedSemaphore.create(sem_name, initial_count, self.peer.semaphore_prefix)
            self._record("semaphore_created", name=sem_name, posix_name=self.peer_semaphore.posix_name,
                         initial_count=initial_count)
        user_list = []
        for u in users:
            if isinstance(u, dict):
                user_list.append({"$class": "user_info", "user_name": u["user_name"], "user_id": u["user_id"]})
            else:
                user_list.append({"$class": "user_info", "user_name": u[0], "user_id": u[1]})
        answer = build(self.protocol, {
            "$class": "login_succeeded_response", "document_data": data, "actual_user_name": user_name,
            "user_id": user_id, "client_id_bit_count": client_id_bit_count, "users": user_list,
            "request_queue_capacity_semaphore_name": sem_name})
        self._write(encode_message(self.protocol, answer))
        self._record("login_succeeded", root=document.cls.name, document_bytes=len(data), user_name=user_name,
                     user_id=user_id, request_queue_capacity_semaphore_name=sem_name)
        self.start_reader()
        return answer

    def login_refused(self, reason):
        answer = build(self.protocol, {"$class": "login_refused_response", "reason": reason})
        self._write(encode_message(self.protocol, answer))
        self._record("login_refused", reason=reason)

    # -- sending ---------------------------------------------------------------------------------------------

    def _take_capacity(self, flow_control, timeout):
        if flow_control and self.client_semaphore is not None:
            t = self.peer.timeout if timeout is None else timeout
            if not self.client_semaphore.wait(t):
                raise PeerTimeout(f"the client gave no capacity to send within {t:g} s "
                                  f"(semaphore {self.client_semaphore.name})")

    def send(self, message, flow_control=True, timeout=None):
        """Sends one message (an Obj or a dict), first taking a count of the client's semaphore when it has one."""
        obj = build(self.protocol, message) if isinstance(message, dict) else message
        data = encode_message(self.protocol, obj)
        self._take_capacity(flow_control, timeout)
        self._write(data)
        self._record("sent", message=to_jsonable(obj))
        return obj

    def value_change(self, object_id, member, value, value_type=None, sync=False, class_name=None):
        """The value change request for one attribute. `member` is a name or a member id; the value type comes
        from the login document's object with that id (or `class_name`) unless `value_type` is given."""
        mdef = None
        cls_name = class_name or (self._doc_index[object_id].cls.name if object_id in self._doc_index else None)
        if cls_name is not None:
            mdef = self.schema.cls(cls_name).member(member)
        elif isinstance(member, str):
            raise PeerError(f"no object with id {object_id} in the login document: give class_name or a member id "
                            f"and value_type")
        if mdef is not None and not mdef.is_attribute:
            raise PeerError(f"{mdef.owner}.{mdef.name} is not an attribute")
        vt = value_type or (mdef.value_type if mdef is not None else None)
        if vt not in VALUE_CHANGE_CLASSES:
            raise PeerError(f"unknown or missing value type {vt!r} for a value change")
        name = ("sync_" if sync else "") + VALUE_CHANGE_CLASSES[vt]
        msg = {"$class": name, "object_id": object_id, "property_id": mdef.id if mdef is not None else int(member)}
        if vt == "enum":
            msg["enum_value_id"] = mdef.enum.ordinal_of(value) if mdef is not None else int(value)
        else:
            msg["value"] = value
        return build(self.protocol, msg)

    def send_value_change(self, object_id, member, value, value_type=None, sync=False, class_name=None, **kw):
        return self.send(self.value_change(object_id, member, value, value_type, sync, class_name), **kw)

    def send_user_added(self, user_name, user_id, **kw):
        return self.send({"$class": "user_added_event",
                          "user_info": {"$class": "user_info", "user_name": user_name, "user_id": user_id}}, **kw)

    def send_user_removed(self, user_id, **kw):
        return self.send({"$class": "user_removed_event", "user_id": user_id}, **kw)

    # -- structural changes and operation calls --------------------------------------------------------------

    def _class_of(self, object_id, class_name=None):
        if class_name is not None:
            return self.schema.cls(class_name)
        o = self._doc_index.get(object_id)
        return o.cls if o is not None else None

    def _resolve_member(self, object_id, member, class_name, kinds, what):
        """(definition or None, member id) of `member` (a name or an id) of the object's class; the kind is
        checked when the class is known. With the class unknown only an id can be given."""
        cls = self._class_of(object_id, class_name)
        if cls is None:
            if isinstance(member, int) and not isinstance(member, bool):
                return None, member
            raise PeerError(f"no object with id {object_id} in the login document: give class_name or a member id")
        mdef = _member_of(cls, member, operation=bool(set(kinds) & OPERATION_KINDS))
        if mdef is None:
            raise PeerError(f"class {cls.name} has no member {member!r}")
        if mdef.kind not in kinds:
            raise PeerError(f"{mdef.owner}.{mdef.name} is a {mdef.kind} member, not {what}")
        return mdef, mdef.id

    def _object_data(self, item):
        """The compact form of a new object (all members, ids included); its objects become known by id."""
        if self.document_model is None:
            raise PeerError("objects sent as data need the document's model: answer the login first")
        obj = build(self.document_model, item)
        data = encode_document(self.document_model, obj)
        for o in walk(obj):
            if o.object_id:
                self._doc_index[o.object_id] = o
        return data

    def insert_item(self, object_id, relationship, index, item, class_name=None):
        """The insert request for a one-to-many relationship: `item` is an object id (or {"$ref": id}) of an
        existing object, an object dict (sent as compact data) or {"$json": text} (sent as JSON text)."""
        _, rid = self._resolve_member(object_id, relationship, class_name, ("one_to_many",), "a one-to-many")
        msg = {"object_id": object_id, "relationship_id": rid, "insert_index": index}
        target = _object_id_of(item)
        if target is not None:
            msg.update({"$class": "insert_item_with_id_change_request", "object_id_to_insert": target})
        elif isinstance(item, dict) and set(item) == {"$json"}:
            msg.update({"$class": "insert_item_from_JSON_data_change_request", "object_data": str(item["$json"])})
        else:
            msg.update({"$class": "insert_item_from_data_change_request", "object_data": self._object_data(item)})
        return build(self.protocol, msg)

    def remove_item(self, object_id, relationship, index, delete=False, class_name=None):
        """Removes the item at `index` (kept detached and known by id), or deletes it with `delete`."""
        _, rid = self._resolve_member(object_id, relationship, class_name, ("one_to_many",), "a one-to-many")
        return build(self.protocol, {"$class": "delete_item_change_request" if delete else "remove_item_change_request",
                                     "object_id": object_id, "relationship_id": rid, "index_to_remove": index})

    def remove_all_items(self, object_id, relationship, class_name=None):
        _, rid = self._resolve_member(object_id, relationship, class_name, ("one_to_many",), "a one-to-many")
        return build(self.protocol, {"$class": "remove_all_items_change_request", "object_id": object_id,
                                     "relationship_id": rid})

    def release_for_move(self, object_id, member, class_name=None):
        _, pid = self._resolve_member(object_id, member, class_name, ("movable_one_to_one",),
                                      "a movable one-to-one")
        return build(self.protocol, {"$class": "release_item_for_move_change_request", "object_id": object_id,
                                     "property_id": pid})

    def set_pointer(self, object_id, member, target, sync=False, class_name=None):
        """Sets a one-to-one relationship: `target` None, an object id (or {"$ref": id}), an object dict (sent as
        data) or {"$json": text}. `sync` picks the sync twin, which exists for an id or None only."""
        _, pid = self._resolve_member(object_id, member, class_name, ("one_to_one", "movable_one_to_one"),
                                      "a one-to-one")
        msg = {"object_id": object_id, "property_id": pid}
        to_id = _object_id_of(target)
        if target is None:
            msg["$class"] = "set_pointer_value_to_null_change_request"
        elif to_id is not None:
            msg.update({"$class": "set_pointer_value_to_object_change_request", "to_object_id": to_id})
        elif sync:
            raise PeerError("a sync set-pointer request takes an object id or None, not object data")
        elif isinstance(target, dict) and set(target) == {"$json"}:
            msg.update({"$class": "set_pointer_value_from_JSON_data_change_request",
                        "object_data": str(target["$json"])})
        else:
            msg.update({"$class": "set_pointer_value_from_data_change_request",
                        "object_data": self._object_data(target)})
        if sync:
            msg["$class"] = "sync_" + msg["$class"]
        return build(self.protocol, msg)

    def operation_call(self, object_id, operation, arguments=(), sync=False, class_name=None):
        """The call of an operation (name or member id). With the operation known, each argument is made a
        protocol value of its parameter's type unless it is a typed value form already."""
        mdef, opid = self._resolve_member(object_id, operation, class_name, tuple(OPERATION_KINDS), "an operation")
        arguments = list(arguments)
        params = (mdef.params or []) if mdef is not None else None
        if params is not None and len(params) != len(arguments):
            raise PeerError(f"{mdef.owner}.{mdef.name} takes {len(params)} argument(s), got {len(arguments)}")
        values = []
        for i, arg in enumerate(arguments):
            typed = isinstance(arg, Obj) or (isinstance(arg, dict) and ("$type" in arg or "$class" in arg))
            if params is None or typed:
                values.append(make_value(self.protocol, arg, object_model=self.document_model))
            else:
                ptype = params[i]["type"]
                t = type_of_param(ptype)
                values.append(make_value(self.protocol, arg, t, ptype[5:] if t == "enum" else None,
                                         object_model=self.document_model))
        cls = "sync_invoke_operation_request" if sync else "invoke_operation_request"
        return Obj(self.protocol.cls(cls), {"object_id": object_id, "operation_id": opid, "arguments": values})

    def send_insert_item(self, object_id, relationship, index, item, class_name=None, **kw):
        return self.send(self.insert_item(object_id, relationship, index, item, class_name), **kw)

    def send_remove_item(self, object_id, relationship, index, delete=False, class_name=None, **kw):
        return self.send(self.remove_item(object_id, relationship, index, delete, class_name), **kw)

    def send_remove_all_items(self, object_id, relationship, class_name=None, **kw):
        return self.send(self.remove_all_items(object_id, relationship, class_name), **kw)

    def send_release_for_move(self, object_id, member, class_name=None, **kw):
        return self.send(self.release_for_move(object_id, member, class_name), **kw)

    def send_set_pointer(self, object_id, member, target, sync=False, class_name=None, **kw):
        return self.send(self.set_pointer(object_id, member, target, sync, class_name), **kw)

    def send_operation_call(self, object_id, operation, arguments=(), sync=False, class_name=None, **kw):
        return self.send(self.operation_call(object_id, operation, arguments, sync, class_name), **kw)

    # -- answering the engine's synchronous calls ------------------------------------------------------------

    def set_answer_rules(self, rules, replace=False):
        """Automatic answers by operation name ("*" for any other): {"value": form[, "type", "enum"]},
        {"error": true} (an "error_value") or {"manual": true} (left to wait_for_call and answer)."""
        checked = {}
        for name, rule in dict(rules).items():
            ok = isinstance(rule, dict) and set(rule) <= {"value", "type", "enum", "error", "manual"}
            if ok:
                answers = [k for k in ("error", "manual") if rule.get(k)] + (["value"] if "value" in rule or
                                                                             "type" in rule else [])
                ok = len(answers) == 1
            if not ok:
                raise PeerError(f"answer rule for {name!r}: give one of value (with type, enum), error, manual")
            if "value" in rule or "type" in rule:
                # A bad rule fails here, not later in the reader thread.
                encode_message(self.protocol, make_value(self.protocol, rule.get("value"), rule.get("type"),
                                                         rule.get("enum"), object_model=self.document_model))
            checked[str(name)] = dict(rule)
        with self._cond:
            if replace:
                self._answer_rules = {}
            self._answer_rules.update(checked)
        self._record("answer_rules", rules=checked)

    def answer_value(self, value=None, value_type=None, enum=None, **kw):
        """Sends the answer to a synchronous call: a protocol value (see values.py for the forms)."""
        obj = make_value(self.protocol, value, value_type, enum, object_model=self.document_model)
        return self.send(obj, **kw)

    def answer_error(self, **kw):
        """Ends the engine's synchronous wait without a value."""
        return self.send({"$class": "error_value"}, **kw)

    def wait_for_call(self, timeout=None, operation=None):
        """The next synchronous call that no rule answered (a change record); PeerTimeout when none comes."""
        t = self.peer.timeout if timeout is None else timeout
        deadline = time.monotonic() + t
        with self._cond:
            while not self._unanswered:
                left = deadline - time.monotonic()
                if left <= 0 or (self._thread is not None and not self._thread.is_alive()) or self._thread is None:
                    why = f" (connection ended: {self.error or 'closed by the client'})" \
                        if self.client_closed or self.error else ""
                    raise PeerTimeout(f"no synchronous call within {t:g} s{why}")
                self._cond.wait(min(left, 0.1))
            call = self._unanswered.pop(0)
        if operation is not None and operation not in (call["operation"], call["operation_id"]):
            raise PeerError(f"expected a synchronous call of {operation!r}, got {call['operation']!r} "
                            f"(operation id {call['operation_id']})")
        return call

    def _on_sync_call(self, call):
        with self._cond:
            self.calls.append(call)
            rules = self._answer_rules
            rule = rules.get(call["operation"]) if call["operation"] is not None else None
            if rule is None:
                rule = rules.get(str(call["operation_id"]), rules.get("*"))
            if rule is None or rule.get("manual"):
                self._unanswered.append(call)
                self._cond.notify_all()
                return
        try:
            if rule.get("error"):
                sent = self.answer_error()
            else:
                sent = self.answer_value(rule.get("value"), rule.get("type"), rule.get("enum"))
        except PeerError as e:
            # The engine waits for this answer without a time limit: nothing after a lost one can be trusted.
            self._fail(f"cannot answer the synchronous call of {call['operation'] or call['operation_id']}: {e}")
            return
        self._record("call_answered", operation=call["operation"], operation_id=call["operation_id"],
                     answer=value_record(sent, self.schema, self.document_model))

    # -- records of received changes -------------------------------------------------------------------------

    def change_records(self, message):
        """Readable records of the requests a message carries (composites flattened), names from the document."""
        return [self._change_record(r) for r in requests_of(message)]

    def _change_record(self, req):
        if not isinstance(req, Obj):
            return {"kind": "other", "class": None, "message": None}
        name = req.cls.name
        plain = name[len("sync_"):] if name.startswith("sync_") else name
        sync = name.startswith("sync_")
        oid = req.get("object_id")
        cls = self._class_of(oid) if isinstance(oid, int) else None
        if plain in VALUE_CHANGE_TYPES:
            t = VALUE_CHANGE_TYPES[plain]
            mid = req["property_id"]
            mdef = _member_of(cls, mid) if cls is not None else None
            rec = {"kind": "value", "class": name, "sync": sync, "object_id": oid,
                   "member": mdef.name if mdef else None, "member_id": mid, "type": t}
            if t == "enum":
                ordinal = req["enum_value_id"]
                enum = mdef.enum if mdef is not None and mdef.enum is not None else None
                rec.update({"ordinal": ordinal, "value": enum.by_ordinal.get(ordinal, ordinal) if enum else ordinal})
            else:
                v = req["value"]
                rec["value"] = {"$hex": bytes(v).hex()} if isinstance(v, (bytes, bytearray)) else v
            return rec
        if plain in ("set_pointer_value_to_object_change_request", "set_pointer_value_to_null_change_request"):
            mid = req["property_id"]
            mdef = _member_of(cls, mid) if cls is not None else None
            return {"kind": "set_pointer", "class": name, "sync": sync, "object_id": oid,
                    "member": mdef.name if mdef else None, "member_id": mid, "to_object_id": req.get("to_object_id")}
        if req.is_a("invoke_operation_request"):
            opid = req["operation_id"]
            mdef = _member_of(cls, opid, operation=True) if cls is not None else None
            return {"kind": "call", "class": name, "sync": req.is_a("sync_invoke_operation_request"),
                    "object_id": oid, "operation": mdef.name if mdef else None, "operation_id": opid,
                    "arguments": [value_record(a, self.schema, self.document_model) for a in req["arguments"]]}
        return {"kind": "other", "class": name, "message": to_jsonable(req)}

    def send_raw(self, data, flow_control=False, timeout=None):
        """Sends bytes as they are (for malformed input)."""
        self._take_capacity(flow_control, timeout)
        self._write(bytes(data))
        self._record("sent_raw", hex=bytes(data).hex())

    def close_mid_message(self, message, cut=None, flow_control=True, timeout=None):
        """Sends the first `cut` bytes of a message (default: half) and closes the connection."""
        obj = build(self.protocol, message) if isinstance(message, dict) else message
        data = encode_message(self.protocol, obj)
        cut = len(data) // 2 if cut is None else cut
        if not 0 <= cut < len(data):
            raise PeerError(f"cut {cut} is not inside the message of {len(data)} bytes")
        self._take_capacity(flow_control, timeout)
        self._write(data[:cut])
        self._record("closed_mid_message", message=to_jsonable(obj), sent_bytes=cut, total_bytes=len(data))
        self.close()

    # -- receiving -------------------------------------------------------------------------------------------

    def add_listener(self, listener):
        """Calls `listener(session, message, changes)` on the reader thread for every received message, after it
        is recorded and before its synchronous call is answered. Add it before the reader starts."""
        self._listeners.append(listener)

    def start_reader(self):
        if self._thread is None:
            # Known only once it runs: a close on another thread joins whatever thread it sees.
            reader = threading.Thread(target=self._read_loop, name="app-peer reader", daemon=True)
            reader.start()
            self._thread = reader

    def _read_loop(self):
        while not self._stop.is_set():
            self._source.begin(None)
            try:
                obj = decode_from(self.protocol, self._reader, full=False)
            except _Stopped:
                return
            except EndOfData as e:
                if e.at_boundary:
                    self.client_closed = True
                    self._record("client_closed")
                else:
                    self.client_closed = True
                    self._fail(f"connection ended inside a message: {e}")
                return
            except (DecodeError, PeerTimeout) as e:
                self._fail(f"bad message from the client: {e}")
                return
            except Exception as e:  # noqa: BLE001 - the thread must record, not die silently
                self._fail(f"reader failed: {type(e).__name__}: {e}")
                return
            with self._cond:
                self.messages.append(obj)
                index = len(self.messages)
            changes = self.change_records(obj)
            self._record("received", index=index, message=to_jsonable(obj), changes=changes)
            for listener in self._listeners:
                try:
                    listener(self, obj, changes)
                except Exception as e:  # noqa: BLE001 - a listener's fault must not end the connection
                    self._record("listener_failed", message=f"{type(e).__name__}: {e}")
            self._give_back()
            for change in changes:
                if change["kind"] == "call" and change["sync"]:
                    self._on_sync_call(change)

    def _give_back(self):
        if self.peer_semaphore is None or self.peer_semaphore.closed:
            return
        with self._cond:
            if not self._auto_release:
                self._owed += 1
                return
        try:
            self.peer_semaphore.post()
        except SemaphoreError:
            pass

    def withhold(self):
        """Stops giving back counts for received messages (they are owed until released)."""
        with self._cond:
            self._auto_release = False
        self._record("withhold")

    def release(self, count=None):
        """Gives back `count` counts (default: every owed one)."""
        with self._cond:
            n = self._owed if count is None else count
            self._owed = max(0, self._owed - n)
        if self.peer_semaphore is None:
            raise PeerError("the peer offered no semaphore")
        self.peer_semaphore.post(n)
        self._record("release", count=n)

    def resume_auto_release(self):
        """Gives back every owed count and returns to one count per received message."""
        with self._cond:
            self._auto_release = True
            n, self._owed = self._owed, 0
        if n and self.peer_semaphore is not None:
            self.peer_semaphore.post(n)
        self._record("auto_release", released=n)

    @property
    def owed(self):
        return self._owed

    def wait_for_messages(self, count, timeout=None):
        """The next `count` messages not yet taken by this call; PeerTimeout when they do not all arrive."""
        t = self.peer.timeout if timeout is None else timeout
        deadline = time.monotonic() + t
        with self._cond:
            while len(self.messages) < self._cursor + count:
                left = deadline - time.monotonic()
                if left <= 0 or (self._thread is not None and not self._thread.is_alive()) or \
                        (self._thread is None and self.closed):
                    have = len(self.messages) - self._cursor
                    why = f" (connection ended: {self.error or 'closed by the client'})" \
                        if self.client_closed or self.error else ""
                    raise PeerTimeout(f"expected {count} more message(s), got {have} within {t:g} s{why}")
                self._cond.wait(min(left, 0.1))
            out = self.messages[self._cursor:self._cursor + count]
            self._cursor += count
            return out

    def wait_client_closed(self, timeout=None):
        """Waits until the client ends the connection (or it broke)."""
        t = self.peer.timeout if timeout is None else timeout
        deadline = time.monotonic() + t
        with self._cond:
            while not (self.client_closed or self.error):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise PeerTimeout(f"the client did not close the connection within {t:g} s")
                if self._thread is None:
                    break
                self._cond.wait(min(left, 0.1))
        if self._thread is None:
            # No reader running (for example after a refused login): read until the end ourselves.
            self._source.begin(max(0.0, deadline - time.monotonic()))
            try:
                while True:
                    self._source.read(1)
            except EndOfData:
                self.client_closed = True
                self._record("client_closed")
            except PeerTimeout:
                raise PeerTimeout(f"the client did not close the connection within {t:g} s") from None

    # -- ending ----------------------------------------------------------------------------------------------

    def _shutdown_socket(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def close(self):
        """Ends the session: stops the reader, closes the connection and the semaphores (removing the peer's)."""
        if self.closed:
            return
        self.closed = True
        self._stop.set()
        self._shutdown_socket()
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join(5.0)
        try:
            self.sock.close()
        except OSError:
            pass
        for sem in (self.client_semaphore, self.peer_semaphore):
            if sem is not None:
                sem.close()
        self._record("session_closed")
        with self._cond:
            self._cond.notify_all()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def to_jsonable(self):
        return {"address": list(self.address) if self.address else None, "events": list(self.events),
                "messages": [to_jsonable(m) for m in self.messages], "error": self.error}


class AppPeer:
    """Listens on a loopback port and hands out one Session per accepted connection."""

    def __init__(self, port=0, host="127.0.0.1", schema=None, schema_dir=None, timeout=DEFAULT_TIMEOUT,
                 message_timeout=DEFAULT_TIMEOUT, send_timeout=DEFAULT_TIMEOUT, semaphore_prefix=None, log=None):
        try:
            loopback = ipaddress.ip_address(host).is_loopback
        except ValueError:
            loopback = False
        if not loopback:
            raise PeerError(f"the peer listens on loopback addresses only, not {host!r}")
        if not 0 <= int(port) <= 65535:
            raise PeerError(f"port {port} is out of range")
        self.schema = schema or Schema.load(schema_dir)
        self.timeout = timeout
        self.message_timeout = message_timeout
        self.send_timeout = send_timeout
        self.semaphore_prefix = semaphore_prefix
        self.log = log
        self.sessions = []
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        try:
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._listener.bind((host, int(port)))
            self._listener.listen(8)
        except OSError as e:
            self._listener.close()
            raise PeerError(f"cannot listen on {host}:{port}: {e}") from None
        self.host = host
        self.port = self._listener.getsockname()[1]

    def _log(self, text):
        if self.log is not None:
            self.log(text)

    def accept(self, timeout=None):
        """The next connection as a Session; PeerTimeout when none comes in time."""
        t = self.timeout if timeout is None else timeout
        self._listener.settimeout(t)
        try:
            sock, address = self._listener.accept()
        except socket.timeout:
            raise PeerTimeout(f"no connection on port {self.port} within {t:g} s") from None
        except OSError as e:
            raise PeerError(f"accept failed: {e}") from None
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(self.send_timeout)
        session = Session(self, sock, address)
        self.sessions.append(session)
        session._record("connected", peer=f"{address[0]}:{address[1]}")
        return session

    def close(self):
        """Closes every session and the listener."""
        for s in self.sessions:
            s.close()
        try:
            self._listener.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
