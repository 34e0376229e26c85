import socket
import threading
import unittest

import support
from apppeer import AppPeer, requests_of, run_script, to_jsonable
from apppeer.encoding import decode_document
from apppeer.errors import PeerTimeout, ScriptError
from apppeer.semaphores import NamedSemaphore

DOCUMENT = {"$class": "test_root", "managed_object_ID": 1, "title": "song", "count": 3, "cache": 9, "mode": "on",
            "items": [{"$class": "test_item", "managed_object_ID": 2, "label": "a", "weight": 0.5},
                      {"$class": "test_special_item", "managed_object_ID": 3, "label": "b", "extra": True}],
            "selected": {"$ref": 3}}


class LoggedInSessionTest(unittest.TestCase):
    """A session driven through the API against a fake engine client, up to a running connection."""

    def setUp(self):
        self.peer = AppPeer(schema=support.schema(), timeout=5)
        self.addCleanup(self.peer.close)
        self.client = support.FakeClient(self.peer.port)
        self.addCleanup(self.client.close)
        self.session = self.peer.accept(5)
        self.assertEqual((0, None), self._handshake())
        self.client_sem = NamedSemaphore.create(support.client_semaphore_name(), 2)
        self.addCleanup(self.client_sem.close)
        self.client.send_message({"$class": "login_request", "user_name": "", "password": "",
                                  "response_queue_capacity_semaphore_name": self.client_sem.name})
        login = self.session.read_login_request()
        self.assertEqual(self.client_sem.name, login["response_queue_capacity_semaphore_name"])
        self.session.login_succeeded(DOCUMENT, module="peer_test", user_name="me", user_id=4,
                                     users=[("alice", 2)], initial_count=2)
        self.answer = self.client.read_message(expected="login_response")
        self.peer_sem = NamedSemaphore.open(self.answer["request_queue_capacity_semaphore_name"])
        self.addCleanup(self.peer_sem.close)

    def _handshake(self):
        from apppeer import handshake as hs
        self.client.send(hs.request_bytes(service_id=11))
        self.session.handshake(service_id=11)
        return self.client.reader.u8(), None

    def test_login_answer_carries_the_whole_document(self):
        self.assertEqual("login_succeeded_response", self.answer.cls.name)
        self.assertEqual(("me", 4), (self.answer["actual_user_name"], self.answer["user_id"]))
        self.assertEqual([("alice", 2)], [(u["user_name"], u["user_id"]) for u in self.answer["users"]])
        doc = decode_document(support.schema().model("peer_test"), self.answer["document_data"])
        got = to_jsonable(doc)
        self.assertEqual((1, 9), (got["managed_object_ID"], got["cache"]))
        self.assertEqual({"$ref": 3}, got["selected"])
        self.assertEqual("b", got["items"][1]["label"])

    def test_peer_sends_only_with_capacity_from_the_client(self):
        self.session.send_value_change(1, "title", "new")
        self.session.send_value_change(1, "mode", "broken")
        first = self.client.read_message()
        self.assertEqual(("string_value_change_request", 1, 1, "new"),
                         (first.cls.name, first["object_id"], first["property_id"], first["value"]))
        self.assertEqual(bytes.fromhex("00000040 00000001 00000004 ffffffff".replace(" ", "")),
                         self.client.read_raw(16))
        with self.assertRaisesRegex(PeerTimeout, "no capacity"):
            self.session.send_user_added("bob", 7, timeout=0.2)
        self.client_sem.post()
        self.session.send_user_added("bob", 7)
        added = self.client.read_message()
        self.assertEqual("bob", added["user_info"]["user_name"])

    def test_received_messages_are_recorded_and_counts_given_back(self):
        self.assertTrue(self.peer_sem.wait(1))
        self.client.send_message({"$class": "composite_request", "requests": [
            {"$class": "enum_value_change_request", "object_id": 1, "property_id": 4, "enum_value_id": 0},
            {"$class": "int32_value_change_request", "object_id": 1, "property_id": 2, "value": 8}]})
        [message] = self.session.wait_for_messages(1)
        self.assertEqual(["enum_value_change_request", "int32_value_change_request"],
                         [r.cls.name for r in requests_of(message)])
        self.assertTrue(self.peer_sem.wait(1))
        self.assertTrue(self.peer_sem.wait(1))   # the count taken before writing came back

    def test_withheld_counts_are_given_back_on_release(self):
        self.session.withhold()
        for i in range(2):
            self.assertTrue(self.peer_sem.wait(1))
            self.client.send_message({"$class": "user_removed_event", "user_id": i})
        self.session.wait_for_messages(2)
        self.assertFalse(self.peer_sem.wait(0.1))
        self.assertEqual(2, self.session.owed)
        self.session.release(1)
        self.assertTrue(self.peer_sem.wait(1))
        self.assertFalse(self.peer_sem.wait(0.05))
        self.session.resume_auto_release()
        self.assertTrue(self.peer_sem.wait(1))

    def test_waiting_for_messages_that_never_come_times_out(self):
        with self.assertRaisesRegex(PeerTimeout, "expected 1 more message"):
            self.session.wait_for_messages(1, timeout=0.2)

    def test_a_bad_message_closes_the_connection(self):
        self.client.send(bytes.fromhex("0000002d"))
        self.assertEqual(b"", self.client.read_to_end())
        self.session.wait_client_closed(2)
        self.assertIn("Unknown class id: 45", self.session.error)

    def test_client_closing_inside_a_message_is_an_error_and_between_messages_is_not(self):
        self.client.send(bytes.fromhex("00000050 0000"))
        self.client.sock.shutdown(socket.SHUT_WR)
        self.session.wait_client_closed(2)
        self.assertIn("inside a message", self.session.error)

    def test_close_mid_message(self):
        self.session.close_mid_message({"$class": "user_removed_event", "user_id": 1}, cut=6)
        self.assertEqual(bytes.fromhex("000000500000"), self.client.read_to_end())
        self.assertTrue(self.session.closed)

    def test_clean_shutdown_removes_the_peers_semaphore(self):
        name = self.peer_sem.name
        self.session.close()
        self.assertEqual(b"", self.client.read_to_end())
        self.assertFalse(NamedSemaphore.unlink(name))


class LoginRequestTest(unittest.TestCase):
    def setUp(self):
        self.peer = AppPeer(schema=support.schema(), timeout=5)
        self.addCleanup(self.peer.close)
        self.client = support.FakeClient(self.peer.port)
        self.addCleanup(self.client.close)
        self.session = self.peer.accept(5)

    def test_semaphore_names_of_another_form_are_not_opened(self):
        self.client.send_message({"$class": "login_request",
                                  "response_queue_capacity_semaphore_name": "../../etc/x"})
        self.session.read_login_request()
        self.assertIsNone(self.session.client_semaphore)
        self.assertEqual("semaphore_refused", self.session.events[-1]["event"])

    def test_refused_login_golden_bytes(self):
        self.client.send_message({"$class": "login_request"})
        self.session.read_login_request()
        self.session.login_refused("no")
        self.assertEqual(bytes.fromhex("00000079000000026e6f"), self.client.read_raw(10))

    def test_a_login_answer_must_follow_a_login_request(self):
        self.client.send_message({"$class": "user_removed_event", "user_id": 1})
        with self.assertRaisesRegex(Exception, "Expected an object of type solvane_protocol.login_request"):
            self.session.read_login_request()
        self.assertEqual(b"", self.client.read_to_end())

    def test_no_login_request_times_out(self):
        with self.assertRaisesRegex(PeerTimeout, "waiting for the login request"):
            self.session.read_login_request(timeout=0.2)


class ScriptedSessionTest(unittest.TestCase):
    """A whole scripted session: the script runs in a thread, the fake client plays the engine."""

    def run_peer(self, steps):
        peer = AppPeer(schema=support.schema(), timeout=5)
        self.addCleanup(peer.close)
        outcome = {}

        def body():
            try:
                outcome["sessions"] = run_script(peer, steps)
            except Exception as e:  # noqa: BLE001 - handed to the test thread
                outcome["error"] = e

        thread = threading.Thread(target=body, daemon=True)
        thread.start()
        return peer, thread, outcome

    def test_full_session(self):
        sem = NamedSemaphore.create(support.client_semaphore_name(), 2)
        self.addCleanup(sem.close)
        peer, thread, outcome = self.run_peer([
            {"op": "accept"},
            {"op": "handshake", "protocol": "model", "service": "engine"},
            {"op": "read_login", "expect_user_name": ""},
            {"op": "login_succeeded", "module": "peer_test", "document": DOCUMENT},
            {"op": "value_change", "object_id": 2, "member": "weight", "value": 2.0},
            {"op": "expect_messages", "count": 1, "requests": ["double_value_change_request"]},
            {"op": "user_removed", "user_id": 3},
            {"op": "expect_closed"},
        ])
        c = support.FakeClient(peer.port)
        self.addCleanup(c.close)
        self.assertEqual((0, None), c.request_service("model", "engine"))
        c.send_message({"$class": "login_request", "response_queue_capacity_semaphore_name": sem.name})
        answer = c.read_message()
        peer_sem = NamedSemaphore.open(answer["request_queue_capacity_semaphore_name"])
        self.addCleanup(peer_sem.close)
        change = c.read_message()
        self.assertEqual(("double_value_change_request", 2, 2, 2.0),
                         (change.cls.name, change["object_id"], change["property_id"], change["value"]))
        self.assertTrue(peer_sem.wait(2))
        c.send_message({"$class": "double_value_change_request", "object_id": 2, "property_id": 2, "value": 3.0})
        self.assertEqual(3, c.read_message()["user_id"])
        c.close()
        thread.join(10)
        self.assertNotIn("error", outcome)
        [session] = outcome["sessions"]
        self.assertEqual(3.0, session.messages[0]["value"])

    def test_failed_expectation_names_the_step(self):
        peer, thread, outcome = self.run_peer([
            {"op": "accept"}, {"op": "handshake"}, {"op": "read_login"},
            {"op": "login_succeeded", "document": DOCUMENT, "offer_semaphore": False},
            {"op": "expect_messages", "count": 1, "classes": ["user_removed_event"]}])
        c = support.FakeClient(peer.port)
        self.addCleanup(c.close)
        c.request_service(service_id=1)
        c.send_message({"$class": "login_request"})
        self.assertEqual("", c.read_message()["request_queue_capacity_semaphore_name"])
        c.send_message({"$class": "user_added_event"})
        thread.join(10)
        self.assertIsInstance(outcome.get("error"), ScriptError)
        self.assertIn("step 5 (expect_messages)", str(outcome["error"]))
        self.assertIn("got ['user_added_event']", str(outcome["error"]))

    def test_scripts_are_checked_before_they_run(self):
        cases = [([{"op": "dance"}], "unknown op 'dance'"),
                 ([{"op": "send"}], r"step 1 \(send\): missing message"),
                 ([{"op": "close", "now": True}], "unknown key"),
                 ([{"op": "login_succeeded"}], "exactly one of document and document_file"),
                 ({"steps": 3}, "list of steps")]
        for steps, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(ScriptError, message):
                    run_script(None, steps)


if __name__ == "__main__":
    unittest.main()
