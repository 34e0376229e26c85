"""An object first reached through a shared member and owned by a strong one that comes later: the stand-in's
encoder writes it inline in the shared member and gives its owner a reference, and the engine's reader must take
that message (through the protocol_message_echo program, named by PROTOCOL_MESSAGE_ECHO)."""

import os
import subprocess
import unittest

import support
from apppeer.encoding import build, decode, encode


def _user_added_after_its_user(protocol):
    """composite_request { requests: [user_info U, user_added_event { user_info: U }] }."""
    user = build(protocol, {"$class": "user_info", "user_name": "al", "user_id": 3})
    event = build(protocol, {"$class": "user_added_event", "user_info": user})
    return build(protocol, {"$class": "composite_request", "requests": [user, event]})


class ReferenceIntoStrongTest(unittest.TestCase):
    def setUp(self):
        self.protocol = support.schema().protocol_model()
        self.data = encode(self.protocol, _user_added_after_its_user(self.protocol))

    def test_the_encoder_writes_the_object_inline_where_first_reached(self):
        # composite (95): user_info (16) "al" 3 inline, user_added_event (75) with a reference to object 2, end.
        expected = bytes.fromhex("0000005f" "00000010" "00000002" "616c" "00000003"
                                 "0000004b" "00000001" "00000002" "00000003")
        self.assertEqual(expected.hex(" ", 4), self.data.hex(" ", 4))
        composite = decode(self.protocol, self.data)
        user, event = composite["requests"]
        self.assertIs(event["user_info"], user)

    @unittest.skipUnless(os.environ.get("PROTOCOL_MESSAGE_ECHO"), "PROTOCOL_MESSAGE_ECHO names no program")
    def test_the_engine_reads_it_and_writes_the_same_bytes(self):
        done = subprocess.run([os.environ["PROTOCOL_MESSAGE_ECHO"]], input=self.data, capture_output=True,
                              timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertEqual(self.data.hex(" ", 4), done.stdout.hex(" ", 4))


if __name__ == "__main__":
    unittest.main()
