"""A project document for the engine, built by walking the schema data, and its engine shared memory.

`project_document(schema, ...)` builds a "vantel_document" tree of dicts: every attribute at its default, every
list empty, and every one-to-one that may not be null filled with the first concrete class that fits (the target
itself when concrete, else its first concrete subclass in schema order). A class already being built further up
the same branch is not built again: the member then refers to that ancestor, so the walk always ends. Every
"shared_memory_id" is -1 (no record). The master track owns the transport the document shares, as in the
application's projects.

`ProjectSharedMemory` creates the chunks "<name>-0" and "<name>-1" of block size × initial blocks bytes, as the
application does before it answers a project login, and removes them on close.
"""

import mmap
import os

from .schema import ID_MEMBER
from .semaphores import posix_name

PROJECT_MODULE = "vantel_core"
DEFAULT_BLOCK_SIZE = 4096
DEFAULT_INITIAL_BLOCKS = 4


def _concrete_for(schema_model, target):
    if not target.abstract:
        return target
    for cls in schema_model.classes_by_name.values():
        if not cls.abstract and cls.is_subclass_of(target):
            return cls
    return None


class _Builder:
    def __init__(self, schema):
        self.schema = schema
        self.model = schema.model(PROJECT_MODULE)
        self.next_id = 1

    def build(self, cls, stack, values=None):
        oid = self.next_id
        self.next_id += 1
        out = {"$class": cls.name, ID_MEMBER: oid}
        stack = stack + [(cls, oid)]
        for m in cls.properties:
            if m.name == ID_MEMBER:
                continue
            if m.is_attribute:
                out[m.name] = -1 if m.name == "shared_memory_id" else m.default_value()
            elif m.is_list:
                out[m.name] = []
            elif m.is_single_object:
                out[m.name] = None if "nullable" in m.flags else self._required(m, stack)
        if values:
            out.update(values)
        return out

    def _required(self, member, stack):
        target = _concrete_for(self.model, member.target)
        if target is None:
            return None
        for cls, oid in reversed(stack):
            if cls.is_subclass_of(member.target):
                return {"$ref": oid}
        if any(cls is target for cls, _ in stack):
            return None
        return self.build(target, stack)


def project_document(schema, shared_memory_name="", block_size=DEFAULT_BLOCK_SIZE,
                     initial_blocks=DEFAULT_INITIAL_BLOCKS, **values):
    """The project root ("vantel_document") with every required object present; `values` set root members."""
    builder = _Builder(schema)
    root_values = {"engine_shared_memory_name": shared_memory_name,
                   "engine_shared_memory_block_size": block_size if shared_memory_name else 0,
                   "engine_shared_memory_num_initial_blocks": initial_blocks if shared_memory_name else 0}
    root_values.update(values)
    document = builder.build(schema.cls("vantel_document"), [], root_values)
    # The document only shares its transport; the master track owns it, as in the application's projects.
    transport, group = document.get("transport"), document.get("track_group")
    master = group.get("master_track") if isinstance(group, dict) else None
    if isinstance(transport, dict) and isinstance(master, dict) and master.get("transport", 0) is None:
        master["transport"] = {"$ref": transport[ID_MEMBER]}
    # The transport plays its tempo atom's value, on the type the application's projects give it.
    tempo = find_object(transport, "tempo_value_atom") if isinstance(transport, dict) else None
    if tempo is not None:
        tempo["value"] = 120.0
        if isinstance(tempo.get("value_type"), dict):
            tempo["value_type"].update(min=20.0, max=999.0, parameter_smoothing=False)
    return document


def find_object(tree, class_name):
    """The first object dict of `class_name` in the tree (depth first), or None."""
    if isinstance(tree, dict):
        if tree.get("$class") == class_name:
            return tree
        for k, v in tree.items():
            if k != "$class":
                found = find_object(v, class_name)
                if found is not None:
                    return found
    elif isinstance(tree, list):
        for v in tree:
            found = find_object(v, class_name)
            if found is not None:
                return found
    return None


def max_object_id(tree):
    best = 0
    if isinstance(tree, dict):
        best = max(best, tree.get(ID_MEMBER, 0) if isinstance(tree.get(ID_MEMBER, 0), int) else 0)
        for k, v in tree.items():
            if k != "$class":
                best = max(best, max_object_id(v))
    elif isinstance(tree, list):
        for v in tree:
            best = max(best, max_object_id(v))
    return best


def object_like(schema, class_name, object_id, **values):
    """One object of `class_name` built as the document's objects are, with ids from `object_id` on."""
    builder = _Builder(schema)
    builder.next_id = object_id
    return builder.build(schema.cls(class_name), [], values)


class ProjectSharedMemory:
    """The engine shared memory of one project: chunks 0 and 1, each block size × initial blocks bytes."""

    def __init__(self, name, block_size=DEFAULT_BLOCK_SIZE, initial_blocks=DEFAULT_INITIAL_BLOCKS, prefix=None,
                 chunks=2):
        self.name = name
        self.size = block_size * initial_blocks
        self.paths = []
        self.maps = []
        try:
            for n in range(chunks):
                path = "/dev/shm" + posix_name(f"{name}-{n}", prefix)
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
                try:
                    os.ftruncate(fd, self.size)
                    self.maps.append(mmap.mmap(fd, self.size))
                finally:
                    os.close(fd)
                self.paths.append(path)
        except BaseException:
            self.close()
            raise

    def close(self):
        for m in self.maps:
            m.close()
        self.maps = []
        for path in self.paths:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        self.paths = []


class ProjectService:
    """Serves one project's connections for an EngineServer (`server.projects[service_id] = ProjectService(...)`):
    reads the engine's preamble (the byte 1, sample rate, block size), creates the shared memory, answers the login
    with the document (or refuses it) and records what the engine sends."""

    def __init__(self, schema, service_id, shared_memory_name=None, prefix=None, document=None, timeout=10,
                 module=None):
        self.schema = schema
        # The module the login answer's document is written against (with its dependencies): a document holding
        # atoms needs "vantel_common_atoms".
        self.module = module if module is not None else PROJECT_MODULE
        self.service_id = service_id
        self.timeout = timeout
        self.shared_memory_name = shared_memory_name or f"ostrel-test-project-{os.getpid()}-{service_id}"
        self.prefix = prefix
        self.document = document if document is not None else project_document(schema, self.shared_memory_name)
        self.memory = None
        self.refusal = None
        self.sessions = []
        self.preambles = []
        self.changes = []
        import threading
        self._cond = threading.Condition()

    def serve(self, session):
        data = session._read_sync("preamble", self.timeout, lambda: session._source.read(9))
        preamble = (data[0], int.from_bytes(data[1:5], "big", signed=True), int.from_bytes(data[5:9], "big",
                                                                                            signed=True))
        with self._cond:
            self.preambles.append(preamble)
            self.sessions.append(session)
            self._cond.notify_all()
        if self.memory is None and self.shared_memory_name:
            self.memory = ProjectSharedMemory(self.shared_memory_name,
                                              self.document["engine_shared_memory_block_size"],
                                              self.document["engine_shared_memory_num_initial_blocks"], self.prefix)
        session.read_login_request(timeout=self.timeout)
        if self.refusal is not None:
            session.login_refused(self.refusal)
            return
        session.set_answer_rules({"*": {"type": "void"}}, replace=True)
        session.add_listener(self._on_message)
        session.login_succeeded(self.document, module=self.module)

    def _on_message(self, session, message, changes):
        with self._cond:
            self.changes.extend(changes)
            self._cond.notify_all()

    def wait(self, found, what, timeout=None):
        import time
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self._cond:
            while True:
                result = found()
                if result is not None:
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    from .errors import PeerTimeout
                    raise PeerTimeout(f"project {self.service_id}: waiting for {what}")
                self._cond.wait(min(left, 0.05))

    def wait_for_call(self, operation, since=0, timeout=None):
        return self.wait(lambda: next((c for c in self.changes[since:] if c["kind"] == "call"
                                       and c["operation"] == operation), None), operation, timeout)

    def count_calls(self, operation):
        with self._cond:
            return sum(1 for c in self.changes if c["kind"] == "call" and c["operation"] == operation)

    def wait_for_sessions(self, count, timeout=None):
        return self.wait(lambda: self.sessions[count - 1] if len(self.sessions) >= count else None,
                         f"{count} connections", timeout)

    @property
    def session(self):
        with self._cond:
            return self.sessions[-1] if self.sessions else None

    def close(self):
        for s in list(self.sessions):
            s.close()
        if self.memory is not None:
            self.memory.close()
            self.memory = None
