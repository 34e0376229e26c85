"""A stand-in for the application at the other end of the engine's synchronisation connections.

Import what tests need from here (EngineServer serves a whole engine process, see README.md):

    from apppeer import AppPeer, Schema, run_script
    with AppPeer() as peer:          # listens on 127.0.0.1, a free port: peer.port
        session = peer.accept()
        session.handshake(service_id=5)
        session.read_login_request()
        session.login_succeeded({"$class": "...", ...})
        session.send_value_change(object_id, "member_name", value)
        messages = session.wait_for_messages(1)
"""

from .encoding import (External, IdRef, Obj, build, decode, decode_document, decode_message, encode,
                       encode_document, encode_message, to_jsonable, walk)
from .errors import (DecodeError, EncodeError, EndOfData, HandshakeError, PeerError, PeerTimeout, SchemaError,
                     ScriptError, SemaphoreError)
from .handshake import ServiceRequest
from .peer import AppPeer, Session, requests_of
from .schema import Model, Schema
from .script import run_script, validate
from .semaphores import NamedSemaphore, posix_name
from .serve import ANY, OBJECT_IDS, ControlConnection, EngineServer, engine_configuration_document
from .values import TYPES as VALUE_TYPES, make_value, value_record

__all__ = [
    "AppPeer", "Session", "EngineServer", "ControlConnection", "engine_configuration_document", "OBJECT_IDS",
    "ANY", "Schema", "Model", "Obj", "External", "IdRef", "ServiceRequest", "NamedSemaphore",
    "build", "encode", "encode_message", "encode_document", "decode", "decode_message", "decode_document",
    "to_jsonable", "walk", "requests_of", "run_script", "validate", "posix_name", "make_value", "value_record",
    "VALUE_TYPES",
    "PeerError", "SchemaError", "EncodeError", "DecodeError", "EndOfData", "HandshakeError", "PeerTimeout",
    "SemaphoreError", "ScriptError",
]
