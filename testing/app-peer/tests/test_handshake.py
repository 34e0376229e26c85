import unittest

import support
from apppeer import AppPeer
from apppeer import handshake as hs
from apppeer.encoding import BytesSource, Reader
from apppeer.errors import HandshakeError


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


class RequestFormTest(unittest.TestCase):
    def test_golden_requests_and_answers(self):
        self.assertEqual(h("6962E344 02 00000002 6162 00000001 63"), hs.request_bytes("ab", "c"))
        self.assertEqual(h("6962E344 03 FFFFFFFE"), hs.request_bytes(service_id=-2))
        self.assertEqual(h("00"), hs.accept_bytes())
        self.assertEqual(h("01 00000002 6e6f"), hs.refuse_bytes("no"))

    def test_reading_requests(self):
        by_name = hs.read_request(Reader(BytesSource(hs.request_bytes("ab", "\u00e7"))))
        self.assertEqual(("ab", "\u00e7", None), (by_name.protocol, by_name.service, by_name.service_id))
        by_id = hs.read_request(Reader(BytesSource(hs.request_bytes(service_id=12))))
        self.assertTrue(by_id.matches(service_id=12))
        self.assertFalse(by_id.matches(protocol="ab"))

    def test_malformed_requests(self):
        cases = [("6962E345 03 00000001", "bad handshake magic 0x6962E345"),
                 ("6962E344 04", "unknown handshake request kind 4"),
                 ("6962E344 02 7FFFFFFF", "exceeds the limit")]
        for data, message in cases:
            with self.subTest(data):
                with self.assertRaisesRegex(HandshakeError, message):
                    hs.read_request(Reader(BytesSource(h(data))))


class SessionHandshakeTest(unittest.TestCase):
    def setUp(self):
        self.peer = AppPeer(schema=support.schema(), timeout=5)
        self.addCleanup(self.peer.close)

    def connect(self):
        client = support.FakeClient(self.peer.port)
        self.addCleanup(client.close)
        return client, self.peer.accept(5)

    def test_accept_by_name_and_by_id(self):
        client, session = self.connect()
        client.send(hs.request_bytes("proto", "svc"))
        request = session.handshake(protocol="proto", service="svc")
        self.assertEqual("svc", request.service)
        self.assertEqual(0, client.reader.u8())
        client2, session2 = self.connect()
        self.assertEqual((0, None), self._ask(client2, session2, service_id=5, expect={"service_id": 5}))

    def _ask(self, client, session, expect, **request):
        client.send(hs.request_bytes(**request))
        try:
            session.handshake(**expect)
        except HandshakeError:
            pass
        status = client.reader.u8()
        return (status, client.reader.string()) if status == 1 else (status, None)

    def test_refusals(self):
        client, session = self.connect()
        client.send(hs.request_bytes(service_id=5))
        session.handshake(refuse="project 5 is not open")
        self.assertEqual((1, "project 5 is not open"), (client.reader.u8(), client.reader.string()))
        client, session = self.connect()
        client.send(hs.request_bytes(service_id=6))
        with self.assertRaisesRegex(HandshakeError, "expected"):
            session.handshake(service_id=5)
        self.assertEqual((1, "Unknown service"), (client.reader.u8(), client.reader.string()))

    def test_bad_magic_closes_the_connection(self):
        client, session = self.connect()
        client.send(h("00000000 03 00000001"))
        with self.assertRaises(HandshakeError):
            session.handshake()
        self.assertEqual(b"", client.read_to_end())
        self.assertIn("bad handshake magic", session.error)


if __name__ == "__main__":
    unittest.main()
