#!/usr/bin/env python3
"""Writes the seed corpora of protocol_model_fuzzer and protocol_message_fuzzer with the application stand-in's
encoder: a login answer with a document (the demo project; a few docks of the client tests' module), then
messages against it (value changes, inserts and removes, pointers, composites), some of them structurally wrong.
Run from anywhere: solvane/lib/client-server/fuzz/make_protocol_seeds.py."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testing", "app-peer"))

from apppeer.demo import DEMO_MODULE, demo_document  # noqa: E402
from apppeer.encoding import build, encode_document, encode_message, walk  # noqa: E402
from apppeer.peer import Session  # noqa: E402
from apppeer.schema import Schema  # noqa: E402

ID = "managed_object_ID"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))


def offline_session(schema, model, document):
    """The message builders of a session, without its connection; and the login answer with `document`."""
    protocol = schema.protocol_model()
    session = Session.__new__(Session)
    session.schema, session.protocol, session.document_model = schema, protocol, model
    session._doc_index = {o.object_id: o for o in walk(document) if o.object_id}
    login = encode_message(protocol, build(protocol, {
        "$class": "login_succeeded_response", "document_data": encode_document(model, document),
        "actual_user_name": "engine", "user_id": 1, "client_id_bit_count": 0, "users": [],
        "request_queue_capacity_semaphore_name": ""}))
    return session, protocol, login


def write(folder, login, protocol, batches):
    out = folder
    os.makedirs(out, exist_ok=True)
    for name, batch in batches.items():
        if batch is None:
            data = encode_message(protocol, build(protocol, {"$class": "login_refused_response",
                                                             "reason": "no such project"}))
        else:
            data = login + b"".join(encode_message(protocol, m) for m in batch)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print(f"{len(batches)} seeds in {out}")


def docks():
    schema = Schema.load_files([
        os.path.join(ROOT, "schema", "solvane_protocol.json"),
        os.path.join(ROOT, "solvane", "lib", "client-server", "test", "fixtures", "peer-schema", "client_peer_test.json")])
    model = schema.model("client_peer_test")
    document = build(model, {"$class": "dock", ID: 1, "name": "harbour", "size": 3, "docks": [
        {"$class": "dock", ID: 2, "name": "a"}, {"$class": "dock", ID: 3, "name": "b"}],
        "holder": {"$class": "dock", ID: 4}})
    session, protocol, login = offline_session(schema, model, document)
    write(os.path.join(HERE, "corpus"), login, protocol, {
        "login-only": [],
        "value-changes": [session.value_change(1, "size", 7), session.value_change(2, "name", "c")],
        "remove-and-insert": [session.remove_item(1, "docks", 0), session.insert_item(1, "docks", 1, 2)],
        "bad-indices": [session.insert_item(1, "docks", 1000, 3), session.remove_item(1, "docks", -1)],
        "insert-data": [session.insert_item(1, "docks", 0, {"$class": "dock", ID: 9, "name": "new"})],
        "insert-json": [session.insert_item(1, "docks", 0, {"$json": '{"$class": "dock", "managed_object_ID": 10}'})],
        "pointer": [session.set_pointer(1, "holder", None), session.set_pointer(1, "holder", 3)],
        "composite": [build(protocol, {"$class": "composite_request", "requests": [
            session.value_change(1, "size", 1), session.remove_all_items(1, "docks")]})],
        "refused-login": None,
    })


def main():
    docks()
    schema = Schema.load()
    model = schema.model(DEMO_MODULE)
    document, tracks = demo_document(schema)
    document = build(model, document)
    session, protocol, login = offline_session(schema, model, document)
    group = document.get("track_group").object_id
    transport = document.get("transport").object_id
    first_track = document.get("track_group").get("owned_main_tracks")[0].object_id

    batches = {
        "login-only": [],
        "value-changes": [session.value_change(transport, "playback_start_time", 4.0),
                          session.value_change(transport, "playback_start_time", float("nan"))],
        "remove-and-insert": [session.remove_item(group, "owned_main_tracks", 0),
                              session.insert_item(group, "owned_main_tracks", 0, first_track)],
        "bad-indices": [session.insert_item(group, "owned_main_tracks", 1000, first_track),
                        session.remove_item(group, "owned_main_tracks", -1),
                        session.remove_item(group, "owned_main_tracks", 1000)],
        "insert-attached": [session.insert_item(group, "owned_effect_tracks", 0, first_track)],
        "pointer-null": [session.set_pointer(group, "master_track", None)],
        "insert-data": [session.insert_item(group, "owned_effect_tracks", 0,
                                            {"$class": "track", ID: 90001, "displayed_title": "new"})],
        "insert-json": [session.insert_item(group, "owned_effect_tracks", 0,
                                            {"$json": '{"$class": "track", "managed_object_ID": 90002}'})],
        "remove-all": [session.remove_all_items(group, "owned_main_tracks")],
        "composite": [build(protocol, {"$class": "composite_request", "requests": [
            session.value_change(transport, "playback_start_time", 1.0),
            session.remove_item(group, "owned_main_tracks", 2)]})],
        "refused-login": None,
    }
    write(os.path.join(ROOT, "engine", "slave", "fuzz", "corpus"), login, protocol, batches)


if __name__ == "__main__":
    main()
