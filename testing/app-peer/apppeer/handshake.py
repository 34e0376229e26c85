"""The server side of the service handshake.

The client sends the magic 69 62 E3 44, then kind 2 with a protocol name and a service name (two Strings), or
kind 3 with a signed 32-bit service id. The server answers one status byte: 0 accepted, or 1 followed by a
String with the reason for the refusal.
"""

from .encoding import encode_string
from .errors import DecodeError, HandshakeError

MAGIC = 0x6962E344
KIND_BY_NAME = 2
KIND_BY_ID = 3
STATUS_ACCEPTED = 0
STATUS_REFUSED = 1

# Service names are short; a longer count is a broken request, not a name worth waiting for.
MAX_NAME_BYTES = 64 * 1024


class ServiceRequest:
    """What the client asked for: by name (protocol and service) or by numeric service id."""

    def __init__(self, protocol=None, service=None, service_id=None):
        self.protocol = protocol
        self.service = service
        self.service_id = service_id

    @property
    def by_name(self):
        return self.service_id is None

    def matches(self, protocol=None, service=None, service_id=None):
        """True when the request names what is given (names compared exactly); nothing given matches anything."""
        if service_id is not None:
            return not self.by_name and self.service_id == service_id
        if protocol is None and service is None:
            return True
        return (self.by_name and (protocol is None or self.protocol == protocol)
                and (service is None or self.service == service))

    def to_jsonable(self):
        if self.by_name:
            return {"protocol": self.protocol, "service": self.service}
        return {"service_id": self.service_id}

    def __repr__(self):
        if self.by_name:
            return f"ServiceRequest(protocol={self.protocol!r}, service={self.service!r})"
        return f"ServiceRequest(service_id={self.service_id})"


def read_request(reader):
    """Reads one request from a Reader; HandshakeError when it is not one."""
    magic = reader.u32()
    if magic != MAGIC:
        raise HandshakeError(f"bad handshake magic 0x{magic:08X} (expected 0x{MAGIC:08X})")
    kind = reader.u8()
    try:
        if kind == KIND_BY_NAME:
            protocol = reader.string(MAX_NAME_BYTES)
            service = reader.string(MAX_NAME_BYTES)
            return ServiceRequest(protocol=protocol, service=service)
        if kind == KIND_BY_ID:
            return ServiceRequest(service_id=reader.i32())
    except DecodeError as e:
        if type(e) is DecodeError:
            raise HandshakeError(f"bad handshake request: {e}") from None
        raise
    raise HandshakeError(f"unknown handshake request kind {kind}")


def request_bytes(protocol=None, service=None, service_id=None):
    """The client's request (used by tests and fake clients)."""
    if service_id is not None:
        return MAGIC.to_bytes(4, "big") + bytes([KIND_BY_ID]) + int(service_id).to_bytes(4, "big", signed=True)
    return MAGIC.to_bytes(4, "big") + bytes([KIND_BY_NAME]) + encode_string(protocol) + encode_string(service)


def accept_bytes():
    return bytes([STATUS_ACCEPTED])


def refuse_bytes(reason):
    return bytes([STATUS_REFUSED]) + encode_string(reason)
