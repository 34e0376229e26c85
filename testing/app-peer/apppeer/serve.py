"""Serving a whole engine process: every connection it opens to the application, answered and recorded.

The engine first opens the control connection ("ControlSurfaceService", kept open by its MIDI client), then the
engine-configuration connection, whose login is answered with the engine-configuration document. Connections are
told apart by their service request, not by their order, and each is served on its own thread, so a test only
states what it expects (wait_for_call, wait_for_value) and changes the configuration (set_value).

The document is a tree of dicts (the form `build` takes), kept current: a change by the test is applied to it
before it is sent, and a value change the engine publishes is applied when it arrives.
"""

import copy
import re
import select
import threading
import time

from .encoding import build, encode_document, to_jsonable
from .errors import PeerError, PeerTimeout, ScriptError
from .peer import DEFAULT_TIMEOUT, AppPeer
from .schema import ID_MEMBER

CONTROL_SERVICE = "ControlSurfaceService"
CONFIGURATION_PROTOCOL = "solvane/vantel_engine_configuration.engine_configuration"
CONFIGURATION_SERVICE = "engine_configuration"
CONFIGURATION_MODULE = "vantel_engine_configuration"
STREAMED_DATA_SERVICE = "streamed-data"

# Every synchronous call gets a void answer unless a rule says otherwise: the engine waits for it without a limit.
DEFAULT_ANSWER_RULES = {"*": {"type": "void"}}

# The objects of the default document by name.
OBJECT_IDS = {
    "engine_configuration": 1, "preferences": 2, "audio_preferences": 3, "midi_preferences": 4,
    "dummy_audio_host_api": 5, "testing_device": 6, "kesola_settings": 7,
}
TEST_DEVICE_SAMPLE_RATE = 48000.0
TEST_DEVICE_BLOCK_SIZE = 256
TEST_DEVICE_CHANNELS = 16


class _Any:
    def __repr__(self):
        return "ANY"


ANY = _Any()
_PATH_PART = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(?:\[(\d+)\])?$")
_POLL = 0.05


def object_with_defaults(schema, class_name, object_id, **values):
    """An object dict with every attribute at its schema default and empty relationships, then `values`."""
    cls = schema.cls(class_name)
    out = {"$class": class_name, ID_MEMBER: object_id}
    for m in cls.properties:
        if m.name == ID_MEMBER:
            continue
        out[m.name] = m.default_value()
    out.update(values)
    return out


def engine_configuration_document(schema):
    """The engine configuration with the dummy audio system as the only, selected audio system and its "testing"
    device configured and selected."""
    ids = OBJECT_IDS
    device = object_with_defaults(
        schema, "audio_io_device", ids["testing_device"], name="Testing", identifier="testing",
        input_count=TEST_DEVICE_CHANNELS, output_count=TEST_DEVICE_CHANNELS,
        selected_sample_rate=TEST_DEVICE_SAMPLE_RATE, selected_block_size=TEST_DEVICE_BLOCK_SIZE)
    dummy = object_with_defaults(
        schema, "dummy_audio_host_api", ids["dummy_audio_host_api"], name="Dummy",
        configured_audio_devices=[device], selected_audio_device={"$ref": ids["testing_device"]})
    audio = object_with_defaults(
        schema, "audio_preferences", ids["audio_preferences"], audio_host_apis=[{"$ref": ids["dummy_audio_host_api"]}],
        configured_audio_host_apis=[dummy], selected_audio_host_api={"$ref": ids["dummy_audio_host_api"]})
    preferences = object_with_defaults(
        schema, "preferences", ids["preferences"], audio_preferences=audio,
        midi_preferences=object_with_defaults(schema, "midi_preferences", ids["midi_preferences"]))
    return object_with_defaults(
        schema, "engine_configuration", ids["engine_configuration"], preferences=preferences,
        kesola_settings=object_with_defaults(schema, "kesola_settings", ids["kesola_settings"]))


def _objects_of(tree):
    """Every object dict of a document tree by its id (references are not objects)."""
    out = {}

    def visit(value):
        if isinstance(value, dict) and "$class" in value:
            oid = value.get(ID_MEMBER)
            if oid:
                out[oid] = value
            for k, v in value.items():
                if k != "$class":
                    visit(v)
        elif isinstance(value, list):
            for v in value:
                visit(v)

    visit(tree)
    return out


class ControlConnection:
    """The engine's control connection after its handshake: kept open, every byte it sends recorded."""

    def __init__(self, server, session):
        self.server = server
        self.session = session
        self.received = bytearray(session._source.buf)   # bytes read past the handshake, if any
        session._source.buf.clear()
        self.events = []
        self.closed = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._read_loop, name="app-peer control", daemon=True)

    def start(self):
        self._thread.start()

    def _read_loop(self):
        sock = self.session.sock
        while not self._stop.is_set():
            try:
                ready, _, _ = select.select([sock], [], [], _POLL)
                chunk = sock.recv(65536) if ready else None
            except (OSError, ValueError):
                chunk = b""
            if chunk is None:
                continue
            if not chunk:
                break
            with self.server._cond:
                self.received += chunk
                self.events.append({"t": self.server._now(), "event": "received", "hex": chunk.hex()})
                self.server._cond.notify_all()
        with self.server._cond:
            self.closed = True
            self.events.append({"t": self.server._now(), "event": "closed"})
            self.server._cond.notify_all()
        self.server._event("control_closed", by_engine=not self._stop.is_set())

    def send_raw(self, data):
        self.session._write(bytes(data))
        with self.server._cond:
            self.events.append({"t": self.server._now(), "event": "sent", "hex": bytes(data).hex()})

    def close(self):
        self._stop.set()
        self.session.close()
        if self._thread.is_alive() and self._thread is not threading.current_thread():
            self._thread.join(5.0)

    def to_jsonable(self):
        return {"events": list(self.events), "received": self.received.hex(), "closed": self.closed}


class EngineServer:
    """The application for one engine process (see README.md, "Serving the engine")."""

    def __init__(self, port=0, control_service_id=None, document=None, answer_rules=None, timeout=DEFAULT_TIMEOUT,
                 schema=None, schema_dir=None, semaphore_prefix=None, log=None):
        self.peer = AppPeer(port=port, schema=schema, schema_dir=schema_dir, timeout=timeout,
                            message_timeout=timeout, send_timeout=timeout, semaphore_prefix=semaphore_prefix,
                            log=log)
        self.schema = self.peer.schema
        self.port = self.peer.port
        self.host = self.peer.host
        self.timeout = timeout
        self.control_service_id = control_service_id
        self.document = copy.deepcopy(document) if document is not None else engine_configuration_document(self.schema)
        self._objects = _objects_of(self.document)
        self._rules = dict(DEFAULT_ANSWER_RULES)
        self._refusal = None
        self._doc_lock = threading.RLock()     # the document, the live session, rules and refusal
        self._cond = threading.Condition()      # the records
        self.t0 = time.monotonic()
        self.events = []
        self.changes = []
        self.controls = []
        self.sessions = []                      # configuration sessions, in order of connection
        self._logins = []                       # (session index, accepted) in order of the answers
        self.streamed = {}                      # receiver id -> bytes of rendered frames received
        self.streamed_ended = []                # receiver ids whose end record arrived, in order
        self._live = None                       # the configuration session whose login succeeded, while open
        self._threads = []
        self._closing = threading.Event()
        if answer_rules:
            self.set_answer_rules(answer_rules)
        self._acceptor = threading.Thread(target=self._accept_loop, name="app-peer acceptor", daemon=True)
        self._acceptor.start()

    # -- records ---------------------------------------------------------------------------------------------

    def _now(self):
        return round(time.monotonic() - self.t0, 6)

    def _event(self, event, **fields):
        with self._cond:
            self.events.append({"t": self._now(), "event": event, **fields})
            self._cond.notify_all()
        self.peer._log(f"server {event} {fields}" if fields else f"server {event}")

    def mark(self):
        """The `seq` of the next change record, for the `since` of the waits."""
        with self._cond:
            return len(self.changes)

    def calls(self, operation=None):
        with self._cond:
            return [c for c in self.changes if c["kind"] == "call" and (operation is None or
                                                                       c["operation"] == operation)]

    # -- the document ----------------------------------------------------------------------------------------

    def object(self, obj):
        """The object dict named by an id, a name of OBJECT_IDS or a path of member names from the root."""
        with self._doc_lock:
            if isinstance(obj, int) and not isinstance(obj, bool):
                found = self._objects.get(obj)
                if found is None:
                    raise PeerError(f"no object with id {obj} in the document")
                return found
            if not isinstance(obj, str) or not obj:
                raise PeerError(f"an object is named by an id, a name or a path, not {obj!r}")
            if obj in OBJECT_IDS:
                return self.object(OBJECT_IDS[obj])
            return self._follow(obj)

    def _follow(self, path):
        current = self.document
        for part in path.strip("/").split("/"):
            m = _PATH_PART.match(part)
            if m is None or not isinstance(current, dict) or m.group(1) not in current:
                raise PeerError(f"path {path!r}: no member {part!r} at {current.get('$class')!r}"
                                if isinstance(current, dict) else f"path {path!r}: cannot follow {part!r}")
            current = current[m.group(1)]
            if m.group(2) is not None:
                index = int(m.group(2))
                if not isinstance(current, list) or index >= len(current):
                    raise PeerError(f"path {path!r}: no item {index} in {m.group(1)}")
                current = current[index]
            if isinstance(current, dict) and set(current) == {"$ref"}:
                current = self._objects.get(current["$ref"])
            if current is None:
                raise PeerError(f"path {path!r}: {part} is empty")
        if not isinstance(current, dict) or "$class" not in current:
            raise PeerError(f"path {path!r} does not name an object")
        return current

    def _attribute(self, target, member):
        cls = self.schema.cls(target["$class"])
        if not cls.has_member(member):
            raise PeerError(f"class {cls.name} has no member {member!r}")
        mdef = cls.member(member)
        if not mdef.is_attribute or mdef.name == ID_MEMBER:
            raise PeerError(f"{cls.name}.{mdef.name} is not an attribute")
        return mdef

    def value(self, obj, member):
        """The current value of an attribute in the document."""
        with self._doc_lock:
            target = self.object(obj)
            return target[self._attribute(target, member).name]

    def _live_session(self):
        s = self._live
        if s is None or s.closed or s.client_closed or s.error is not None:
            return None
        return s

    def set_value(self, obj, member, value, value_type=None):
        """Before login (or with no open configuration connection) changes the document the next login sends;
        after login sends the typed value change request and changes the document."""
        with self._doc_lock:
            target = self.object(obj)
            mdef = self._attribute(target, member)
            session = self._live_session()
            if session is not None:
                session.send_value_change(target[ID_MEMBER], mdef.name, value, value_type)
                target[mdef.name] = value
            else:
                old, target[mdef.name] = target[mdef.name], value
                try:
                    self._login_document()       # a bad value fails here, not at the engine's login
                except PeerError:
                    target[mdef.name] = old
                    raise
        self._event("value_set", object_id=target[ID_MEMBER], member=mdef.name,
                    value=to_jsonable(value), sent=session is not None)

    def _login_document(self):
        model = self.schema.model(CONFIGURATION_MODULE)
        obj = build(model, self.document)
        encode_document(model, obj)
        return obj

    def refuse_login(self, reason):
        """Every following login is refused with `reason` (None: accepted again)."""
        with self._doc_lock:
            self._refusal = reason

    def set_answer_rules(self, rules, replace=False):
        """Rules for the engine's synchronous calls (see Session.set_answer_rules); they apply to the open
        configuration session and every later one. `replace` drops the earlier rules, the default void answer
        included."""
        with self._doc_lock:
            merged = dict(rules) if replace else {**self._rules, **dict(rules)}
            session = self._live_session()
            if session is not None:
                session.set_answer_rules(merged, replace=True)
            self._rules = merged

    # -- connections -----------------------------------------------------------------------------------------

    def _accept_loop(self):
        while not self._closing.is_set():
            try:
                session = self.peer.accept(timeout=0.2)
            except PeerTimeout:
                continue
            except PeerError:
                return
            t = threading.Thread(target=self._serve_connection, args=(session,), name="app-peer connection",
                                 daemon=True)
            self._threads.append(t)
            t.start()

    def _is_control(self, request):
        if request.by_name:
            return request.protocol == CONTROL_SERVICE and request.service == CONTROL_SERVICE
        return self.control_service_id is not None and request.service_id == self.control_service_id

    def _serve_connection(self, session):
        try:
            request = session.read_service_request(timeout=self.timeout)
        except PeerError as e:
            self._event("connection_dropped", reason=str(e))
            session.close()
            return
        try:
            if self._is_control(request):
                session.accept_service()
                control = ControlConnection(self, session)
                with self._cond:
                    self.controls.append(control)
                    self._cond.notify_all()
                self._event("control_connected", **request.to_jsonable())
                control.start()
            elif not request.by_name and request.service_id in getattr(self, "projects", {}):
                # A project connection (apppeer.project.ProjectService).
                session.accept_service()
                self.projects[request.service_id].serve(session)
            elif request.by_name and request.protocol == CONFIGURATION_PROTOCOL \
                    and request.service == CONFIGURATION_SERVICE:
                session.accept_service()
                self._serve_configuration(session)
            elif request.by_name and request.protocol == STREAMED_DATA_SERVICE \
                    and request.service == STREAMED_DATA_SERVICE:
                session.accept_service()
                self._serve_streamed_data(session)
            else:
                # Recorded before the answer, so a peer that has read its refusal finds it among the events.
                self._event("service_refused", reason="Unknown service", **request.to_jsonable())
                session.refuse_service("Unknown service")
                session.close()
        except PeerError as e:
            self._event("connection_failed", reason=str(e), **request.to_jsonable())
            session.close()

    def _serve_streamed_data(self, session):
        """Frame records of offline renders until the engine closes the connection: a receiver id and a byte count
        (big-endian int32 each) and that many bytes, or the count -1 for the end of that receiver's output."""
        self._event("streamed_data_connected")
        source = session._source
        try:
            while True:
                source.begin(None)
                receiver = int.from_bytes(source.read(4), "big", signed=True)
                count = int.from_bytes(source.read(4), "big", signed=True)
                data = source.read(count) if count > 0 else b""
                with self._cond:
                    if count == -1:
                        self.streamed_ended.append(receiver)
                    else:
                        self.streamed.setdefault(receiver, bytearray()).extend(data)
                    self._cond.notify_all()
        except Exception as e:  # the engine closed the connection, or it failed
            self._event("streamed_data_closed", reason=str(e))
        finally:
            session.close()

    def wait_for_streamed_end(self, receiver, timeout=None):
        """Waits until the end record of `receiver` arrived; its bytes."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self._cond:
            while receiver not in self.streamed_ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise PeerTimeout(f"no end of streamed data for receiver {receiver}")
                self._cond.wait(left)
            return bytes(self.streamed.get(receiver, b""))

    def _serve_configuration(self, session):
        with self._cond:
            index = len(self.sessions)
            self.sessions.append(session)
        self._event("configuration_connected", session=index)
        session.read_login_request(timeout=self.timeout)
        with self._doc_lock:
            if self._refusal is not None:
                session.login_refused(self._refusal)
                accepted = False
            else:
                session.set_answer_rules(self._rules, replace=True)
                session.add_listener(lambda s, message, changes: self._on_message(index, changes))
                session.login_succeeded(self._login_document(), module=CONFIGURATION_MODULE)
                self._live = session
                accepted = True
        with self._cond:
            self._logins.append((index, accepted))
            self._cond.notify_all()
        self._event("login_answered", session=index, accepted=accepted)

    def _on_message(self, index, changes):
        """Reader thread of a configuration session: records the changes and applies the engine's values."""
        with self._doc_lock:
            for change in changes:
                if change["kind"] == "value" and change["member"] is not None:
                    target = self._objects.get(change["object_id"])
                    if target is not None and change["member"] in target:
                        target[change["member"]] = change["value"]
        with self._cond:
            for change in changes:
                self.changes.append({**change, "seq": len(self.changes), "t": self._now(), "session": index})
            self._cond.notify_all()

    @property
    def session(self):
        """The newest configuration session (None before the engine connected)."""
        with self._cond:
            return self.sessions[-1] if self.sessions else None

    def close_configuration(self):
        """Ends the open configuration connection (the newest one when none is open)."""
        with self._doc_lock:
            session = self._live_session() or self.session
            self._live = None
        if session is None:
            raise PeerError("the engine has not opened a configuration connection")
        session.close()
        self._event("configuration_closed")

    # -- waiting ---------------------------------------------------------------------------------------------

    def _wait(self, found, timeout, what, seen=lambda: ""):
        """Waits until `found()` (called under the records' lock) answers something other than None."""
        t = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + t
        with self._cond:
            while True:
                result = found()
                if result is not None:
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    details = [seen()] + [f"configuration session {i} broke: {x.error}"
                                          for i, x in enumerate(self.sessions) if x.error]
                    raise PeerTimeout(f"{what} within {t:g} s" + "".join(f"; {d}" for d in details if d))
                self._cond.wait(min(left, 0.1))

    def wait_for_control(self, timeout=None):
        """The engine's control connection (the first one)."""
        return self._wait(lambda: self.controls[0] if self.controls else None, timeout,
                          "no control connection")

    def wait_for_login(self, timeout=None, index=0):
        """The configuration session of the `index`-th answered login (accepted or refused)."""
        return self._wait(lambda: self.sessions[self._logins[index][0]] if len(self._logins) > index else None,
                          timeout, f"no configuration login (answered: {len(self._logins)})",
                          lambda: self._connections_seen())

    def _connections_seen(self):
        return "events: " + ", ".join(e["event"] for e in self.events) if self.events else "no connection"

    def _matching_calls(self, operation, arguments, since):
        return [c for c in self.changes[since:] if c["kind"] == "call"
                and (operation is None or c["operation"] == operation)
                and (arguments is None or [a.get("value") for a in c["arguments"]] == list(arguments))]

    def _calls_seen(self, since):
        names = [c["operation"] or c["operation_id"] for c in self.changes[since:] if c["kind"] == "call"]
        return f"calls seen: {names}" if names else "no call seen"

    def wait_for_call(self, operation=None, arguments=None, since=0, timeout=None):
        """The first call record at or after `since` of `operation` (with these argument values when given)."""
        return self.wait_for_calls(operation, 1, arguments, since, timeout)[0]

    def wait_for_first_call(self, operations, since=0, timeout=None):
        """The first call record at or after `since` of any of `operations`."""
        def found():
            return next((c for c in self.changes[since:] if c["kind"] == "call" and c["operation"] in operations),
                        None)
        return self._wait(found, timeout, f"no call of {' or '.join(operations)}", lambda: self._calls_seen(since))

    def wait_for_calls(self, operation, count, arguments=None, since=0, timeout=None):
        """The first `count` such call records."""
        def found():
            calls = self._matching_calls(operation, arguments, since)
            return calls[:count] if len(calls) >= count else None
        what = f"fewer than {count} call(s) of {operation or 'any operation'}" + \
            (f" with arguments {list(arguments)}" if arguments is not None else "")
        return self._wait(found, timeout, what, lambda: self._calls_seen(since))

    def wait_for_value(self, obj, member, value=ANY, since=0, timeout=None):
        """The first value change the engine sent for this attribute (with `value` when given)."""
        with self._doc_lock:
            target = self.object(obj)
            oid, name = target[ID_MEMBER], self._attribute(target, member).name

        def found():
            return next((c for c in self.changes[since:] if c["kind"] == "value" and c["object_id"] == oid
                         and c["member"] == name and (value is ANY or c["value"] == value)), None)

        def seen():
            values = [c["value"] for c in self.changes[since:] if c["kind"] == "value" and c["object_id"] == oid
                      and c["member"] == name]
            return f"values seen: {values}" if values else "no change of it seen"
        return self._wait(found, timeout, f"no change of {name} of object {oid}" +
                          ("" if value is ANY else f" to {value!r}"), seen)

    def wait_for_configuration_closed(self, timeout=None):
        """Until the engine ended the newest configuration connection."""
        session = self._wait(lambda: self.sessions[-1] if self.sessions else None, timeout,
                             "no configuration connection")
        session.wait_client_closed(timeout)

    def wait_for_control_closed(self, timeout=None):
        control = self.wait_for_control(timeout)
        self._wait(lambda: True if control.closed else None, timeout, "the control connection stayed open")

    # -- ending ----------------------------------------------------------------------------------------------

    def close(self):
        """Ends every connection and the listener."""
        if self._closing.is_set():
            return
        self._closing.set()
        # One wait for all the threads (they are daemons): a thread still stuck in a read must not add its own
        # five seconds to every other's.
        deadline = time.monotonic() + 5.0
        self._acceptor.join(max(0.0, deadline - time.monotonic()))
        for control in list(self.controls):
            control.close()
        self.peer.close()
        for t in self._threads:
            t.join(max(0.0, deadline - time.monotonic()))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def to_jsonable(self):
        with self._cond:
            return {"port": self.port, "events": list(self.events), "changes": list(self.changes),
                    "controls": [c.to_jsonable() for c in self.controls],
                    "sessions": [s.to_jsonable() for s in self.sessions],
                    "document": self._document_record()}

    def _document_record(self):
        try:
            return to_jsonable(self._login_document())
        except PeerError as e:           # the test edited the dicts by hand; the record must still be written
            return {"error": str(e)}


# -- scripted serving (the command line) ------------------------------------------------------------------------

# op -> (required keys, optional keys); every op also takes "timeout" where it waits
SERVE_OPS = {
    "wait_control": ((), ("timeout",)),
    "wait_login": ((), ("timeout",)),
    "set": (("object", "member", "value"), ("value_type",)),
    "refuse_login": (("reason",), ()),
    "answer_rules": (("rules",), ("replace",)),
    "expect_call": (("operation",), ("arguments", "count", "since_mark", "timeout")),
    "expect_value": (("object", "member"), ("value", "since_mark", "timeout")),
    "mark": ((), ()),
    "sleep": (("seconds",), ()),
    "close_configuration": ((), ()),
    "expect_closed": ((), ("timeout",)),
}


def validate_serve_script(script):
    """The steps of a serve script, checked; ScriptError naming the first bad step."""
    steps = script.get("steps") if isinstance(script, dict) else script
    if not isinstance(steps, list):
        raise ScriptError("a serve script is a list of steps or an object with a \"steps\" list")
    for i, step in enumerate(steps, 1):
        if not isinstance(step, dict) or step.get("op") not in SERVE_OPS:
            raise ScriptError(f"step {i}: a step is an object with an \"op\" of {', '.join(sorted(SERVE_OPS))}")
        required, optional = SERVE_OPS[step["op"]]
        missing = [k for k in required if k not in step]
        unknown = [k for k in step if k != "op" and k not in required and k not in optional]
        if missing or unknown:
            raise ScriptError(f"step {i} ({step['op']}): " + "; ".join(
                ([f"missing {', '.join(missing)}"] if missing else []) +
                ([f"unknown {', '.join(unknown)}"] if unknown else [])))
    return steps


def run_serve_script(server, steps):
    """Runs checked steps against a server; ScriptError (with the step's number) when one fails."""
    mark = 0
    for i, step in enumerate(steps, 1):
        op, timeout = step["op"], step.get("timeout")
        since = mark if step.get("since_mark") else 0
        try:
            if op == "wait_control":
                server.wait_for_control(timeout)
            elif op == "wait_login":
                server.wait_for_login(timeout)
            elif op == "set":
                server.set_value(step["object"], step["member"], step["value"], step.get("value_type"))
            elif op == "refuse_login":
                server.refuse_login(step["reason"])
            elif op == "answer_rules":
                server.set_answer_rules(step["rules"], step.get("replace", False))
            elif op == "expect_call":
                server.wait_for_calls(step["operation"], step.get("count", 1), step.get("arguments"), since, timeout)
            elif op == "expect_value":
                server.wait_for_value(step["object"], step["member"], step.get("value", ANY), since, timeout)
            elif op == "mark":
                mark = server.mark()
            elif op == "sleep":
                time.sleep(float(step["seconds"]))
            elif op == "close_configuration":
                server.close_configuration()
            elif op == "expect_closed":
                server.wait_for_configuration_closed(timeout)
        except ScriptError:
            raise
        except PeerError as e:
            raise ScriptError(f"step {i} ({op}): {e}") from None
