"""Scripted sessions: a list of steps (dicts with an "op") run in order against an AppPeer.

A script is a JSON object {"steps": [...]} (or the bare list). Each step is checked before anything runs, so a
typo fails at once with the step's number instead of halfway through a session. See README.md for every op.
"""

import json
import os
import time

from .errors import PeerError, ScriptError
from .peer import requests_of

# op -> (required keys, optional keys)
OPS = {
    "accept": ((), ("timeout",)),
    "handshake": ((), ("protocol", "service", "service_id", "refuse", "timeout")),
    "answer_service": (("status",), ()),
    "read_login": ((), ("timeout", "expect_user_name", "expect_password")),
    "login_succeeded": ((), ("document", "document_file", "module", "user_name", "user_id", "users",
                             "client_id_bit_count", "offer_semaphore", "initial_count")),
    "login_refused": (("reason",), ()),
    "send": (("message",), ("flow_control", "timeout")),
    "value_change": (("object_id", "member", "value"), ("value_type", "sync", "class_name", "flow_control",
                                                         "timeout")),
    "user_added": (("user_name", "user_id"), ("flow_control", "timeout")),
    "user_removed": (("user_id",), ("flow_control", "timeout")),
    "send_raw": (("hex",), ("flow_control", "timeout")),
    "insert_item": (("object_id", "relationship", "index", "item"), ("class_name", "flow_control", "timeout")),
    "remove_item": (("object_id", "relationship", "index"), ("delete", "class_name", "flow_control", "timeout")),
    "remove_all_items": (("object_id", "relationship"), ("class_name", "flow_control", "timeout")),
    "release_for_move": (("object_id", "member"), ("class_name", "flow_control", "timeout")),
    "set_pointer": (("object_id", "member", "target"), ("sync", "class_name", "flow_control", "timeout")),
    "call": (("object_id", "operation"), ("arguments", "sync", "class_name", "flow_control", "timeout")),
    "answer_rules": (("rules",), ("replace",)),
    "expect_call": ((), ("operation", "arguments", "value", "type", "enum", "error", "timeout")),
    "answer": ((), ("value", "type", "enum", "error", "flow_control", "timeout")),
    "expect_changes": (("count", "changes"), ("timeout",)),
    "close_mid_message": (("message",), ("cut", "flow_control", "timeout")),
    "withhold": ((), ()),
    "release": ((), ("count",)),
    "auto_release": ((), ()),
    "expect_messages": (("count",), ("timeout", "classes", "requests")),
    "expect_closed": ((), ("timeout",)),
    "sleep": (("seconds",), ()),
    "close": ((), ()),
}


def load_script(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        raise ScriptError(f"cannot read script {path}: {e}") from None
    steps = validate(data)
    base = os.path.dirname(os.path.abspath(path))
    for step in steps:
        if "document_file" in step and not os.path.isabs(step["document_file"]):
            step["document_file"] = os.path.join(base, step["document_file"])
    return steps


def validate(script):
    """The list of steps of a script, checked; ScriptError naming the first bad step."""
    steps = script.get("steps") if isinstance(script, dict) else script
    if not isinstance(steps, list):
        raise ScriptError("a script is a list of steps or an object with a \"steps\" list")
    for i, step in enumerate(steps, 1):
        if not isinstance(step, dict) or "op" not in step:
            raise ScriptError(f"step {i}: a step is an object with an \"op\"")
        op = step["op"]
        if op not in OPS:
            raise ScriptError(f"step {i}: unknown op {op!r} (known: {', '.join(sorted(OPS))})")
        required, optional = OPS[op]
        missing = [k for k in required if k not in step]
        unknown = [k for k in step if k != "op" and k not in required and k not in optional]
        if missing:
            raise ScriptError(f"step {i} ({op}): missing {', '.join(missing)}")
        if unknown:
            raise ScriptError(f"step {i} ({op}): unknown key(s) {', '.join(unknown)}")
        if op == "login_succeeded" and ("document" in step) == ("document_file" in step):
            raise ScriptError(f"step {i} ({op}): give exactly one of document and document_file")
        if op in ("expect_call", "answer") and step.get("error") and ("value" in step or "type" in step):
            raise ScriptError(f"step {i} ({op}): an error answer takes no value or type")
        if op == "expect_changes" and not (isinstance(step["changes"], list) and
                                           all(isinstance(c, dict) for c in step["changes"])):
            raise ScriptError(f"step {i} ({op}): changes is a list of objects")
    return steps


def _answers(step):
    return bool(step.get("error")) or "value" in step or "type" in step


def _answer(session, step, **kw):
    if step.get("error"):
        session.answer_error(**kw)
    else:
        session.answer_value(step.get("value"), step.get("type"), step.get("enum"), **kw)


def _matches(expected, record):
    """True when every key of `expected` has its value in `record` (nested dicts and lists alike)."""
    if isinstance(expected, dict):
        return isinstance(record, dict) and all(k in record and _matches(v, record[k]) for k, v in expected.items())
    if isinstance(expected, list):
        return isinstance(record, list) and len(expected) == len(record) and \
            all(_matches(e, r) for e, r in zip(expected, record))
    return expected == record


def _sending(step):
    return {k: step[k] for k in ("flow_control", "timeout") if k in step}


class ScriptRunner:
    """Runs steps against a peer; the current session is the one the last "accept" opened."""

    def __init__(self, peer):
        self.peer = peer
        self.session = None

    def _need_session(self, op):
        if self.session is None:
            raise ScriptError(f"{op} needs a connection: run an \"accept\" step first")
        return self.session

    def run(self, steps):
        steps = validate(steps)
        for i, step in enumerate(steps, 1):
            try:
                self.step(step)
            except PeerError as e:
                raise ScriptError(f"step {i} ({step['op']}): {e}") from e
        return self.peer.sessions

    def step(self, step):
        op = step["op"]
        if op == "accept":
            self.session = self.peer.accept(step.get("timeout"))
            return
        if op == "sleep":
            time.sleep(float(step["seconds"]))
            return
        s = self._need_session(op)
        if op == "handshake":
            s.handshake(step.get("protocol"), step.get("service"), step.get("service_id"), step.get("refuse"),
                        step.get("timeout"))
        elif op == "answer_service":
            s.read_service_request()
            s.answer_service_raw(int(step["status"]))
        elif op == "read_login":
            login = s.read_login_request(step.get("timeout"))
            for key, member in (("expect_user_name", "user_name"), ("expect_password", "password")):
                if key in step and login[member] != step[key]:
                    raise ScriptError(f"login {member} is {login[member]!r}, expected {step[key]!r}")
        elif op == "login_succeeded":
            document = step.get("document")
            if "document_file" in step:
                try:
                    with open(step["document_file"], encoding="utf-8") as f:
                        document = json.load(f)
                except (OSError, ValueError) as e:
                    raise ScriptError(f"cannot read document {step['document_file']}: {e}") from None
            kw = {k: step[k] for k in ("module", "user_name", "user_id", "client_id_bit_count", "offer_semaphore",
                                       "initial_count") if k in step}
            s.login_succeeded(document, users=step.get("users", ()), **kw)
        elif op == "login_refused":
            s.login_refused(step["reason"])
        elif op == "send":
            s.send(step["message"], **_sending(step))
        elif op == "value_change":
            s.send_value_change(step["object_id"], step["member"], step["value"], step.get("value_type"),
                                bool(step.get("sync", False)), step.get("class_name"), **_sending(step))
        elif op == "user_added":
            s.send_user_added(step["user_name"], step["user_id"], **_sending(step))
        elif op == "user_removed":
            s.send_user_removed(step["user_id"], **_sending(step))
        elif op == "send_raw":
            try:
                data = bytes.fromhex(step["hex"])
            except (ValueError, TypeError):
                raise ScriptError("send_raw: hex is not hexadecimal text") from None
            s.send_raw(data, **_sending(step))
        elif op == "insert_item":
            s.send_insert_item(step["object_id"], step["relationship"], step["index"], step["item"],
                               step.get("class_name"), **_sending(step))
        elif op == "remove_item":
            s.send_remove_item(step["object_id"], step["relationship"], step["index"], bool(step.get("delete")),
                               step.get("class_name"), **_sending(step))
        elif op == "remove_all_items":
            s.send_remove_all_items(step["object_id"], step["relationship"], step.get("class_name"),
                                    **_sending(step))
        elif op == "release_for_move":
            s.send_release_for_move(step["object_id"], step["member"], step.get("class_name"), **_sending(step))
        elif op == "set_pointer":
            s.send_set_pointer(step["object_id"], step["member"], step["target"], bool(step.get("sync")),
                               step.get("class_name"), **_sending(step))
        elif op == "call":
            s.send_operation_call(step["object_id"], step["operation"], step.get("arguments", []),
                                  bool(step.get("sync")), step.get("class_name"), **_sending(step))
        elif op == "answer_rules":
            if not isinstance(step["rules"], dict):
                raise ScriptError("answer_rules: rules is an object of operation name to rule")
            s.set_answer_rules(step["rules"], bool(step.get("replace")))
        elif op == "expect_call":
            call = s.wait_for_call(step.get("timeout"), step.get("operation"))
            if "arguments" in step and not _matches(list(step["arguments"]), call["arguments"]):
                raise ScriptError(f"expected arguments {step['arguments']}, got {call['arguments']}")
            if _answers(step):
                _answer(s, step)
        elif op == "answer":
            _answer(s, step, **_sending(step))
        elif op == "expect_changes":
            got = [c for m in s.wait_for_messages(int(step["count"]), step.get("timeout"))
                   for c in s.change_records(m)]
            if not _matches(list(step["changes"]), got):
                raise ScriptError(f"expected changes {step['changes']}, got {got}")
        elif op == "close_mid_message":
            s.close_mid_message(step["message"], step.get("cut"), **_sending(step))
        elif op == "withhold":
            s.withhold()
        elif op == "release":
            s.release(step.get("count"))
        elif op == "auto_release":
            s.resume_auto_release()
        elif op == "expect_messages":
            got = s.wait_for_messages(int(step["count"]), step.get("timeout"))
            if "classes" in step:
                names = [m.cls.name for m in got]
                if names != list(step["classes"]):
                    raise ScriptError(f"expected messages {step['classes']}, got {names}")
            if "requests" in step:
                names = [r.cls.name if r is not None else None for m in got for r in requests_of(m)]
                if names != list(step["requests"]):
                    raise ScriptError(f"expected requests {step['requests']}, got {names}")
        elif op == "expect_closed":
            s.wait_client_closed(step.get("timeout"))
        elif op == "close":
            s.close()


def run_script(peer, script):
    """Runs a script (a path, a list of steps or {"steps": [...]}) against the peer; returns its sessions."""
    steps = load_script(script) if isinstance(script, (str, os.PathLike)) else validate(script)
    return ScriptRunner(peer).run(steps)
