"""Shared by the tests: the schema with the test module, a unique semaphore prefix, and a fake engine client."""

import glob
import os
import socket
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from apppeer import handshake as hs  # noqa: E402
from apppeer.encoding import Reader, build, decode_from, encode_message  # noqa: E402
from apppeer.errors import EndOfData  # noqa: E402
from apppeer.schema import Schema, default_schema_dir  # noqa: E402

FIXTURE = os.path.join(HERE, "fixtures", "peer_test.json")
# Every named semaphore of this test run lives under its own prefix, so parallel runs never meet.
PREFIX = f"apppeer-test-{os.getpid()}"
os.environ["BASE_NAMED_OBJECT_PREFIX"] = PREFIX

_schema = None


def schema():
    """The repository's schema plus the small test module "peer_test"."""
    global _schema
    if _schema is None:
        _schema = Schema.load_files(sorted(glob.glob(os.path.join(default_schema_dir(), "*.json"))) + [FIXTURE])
    return _schema


def client_semaphore_name():
    return "solvane-queue-capacity-" + str(uuid.uuid4())


class _SocketSource:
    def __init__(self, sock):
        self.sock = sock

    def read(self, n):
        out = bytearray()
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EndOfData("fake client: connection closed")
            out += chunk
        return bytes(out)


class FakeClient:
    """The engine's side of a connection, reduced to what the tests need (blocking, with a time limit)."""

    def __init__(self, port, timeout=5.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.protocol = schema().protocol_model()
        self.reader = Reader(_SocketSource(self.sock))

    def send(self, data):
        self.sock.sendall(data)

    def send_message(self, message):
        self.send(encode_message(self.protocol, build(self.protocol, message)))

    def request_service(self, protocol=None, service=None, service_id=None):
        self.send(hs.request_bytes(protocol, service, service_id))
        status = self.reader.u8()
        return (status, self.reader.string()) if status == hs.STATUS_REFUSED else (status, None)

    def read_message(self, expected=None):
        return decode_from(self.protocol, self.reader, full=False, expected=expected)

    def read_raw(self, n):
        return self.reader.raw(n)

    def read_to_end(self):
        """Everything until the peer closes (raises socket.timeout when it does not)."""
        out = bytearray()
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return bytes(out)
            out += chunk

    def close(self):
        self.sock.close()
