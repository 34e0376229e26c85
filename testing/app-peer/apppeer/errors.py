"""Exceptions of the application peer. Every failure the peer reports is one of these, with a readable message."""


class PeerError(Exception):
    """Base of every error raised by the peer."""


class SchemaError(PeerError):
    """The schema data is inconsistent, or a name or id is not in it."""


class EncodeError(PeerError):
    """A value or object cannot be written in the compact encoding."""


class DecodeError(PeerError):
    """Received bytes are not a valid object of the compact encoding."""


class EndOfData(DecodeError):
    """The data ended (or the connection closed) before a value was complete.

    `at_boundary` is true when not a single byte of the value had been read: the connection ended between
    messages, which is a normal close rather than a broken message.
    """

    def __init__(self, message, at_boundary=False):
        super().__init__(message)
        self.at_boundary = at_boundary


class HandshakeError(PeerError):
    """The client's service request is malformed."""


class PeerTimeout(PeerError):
    """Something the peer waited for did not happen in time."""


class SemaphoreError(PeerError):
    """A named semaphore could not be created, opened or used."""


class ScriptError(PeerError):
    """A script is malformed, or one of its expectations was not met."""
