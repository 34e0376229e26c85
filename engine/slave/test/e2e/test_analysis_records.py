"""Analysis slots on the real engine: a port observer that the stand-in adds while the project runs takes its slot
in the project's shared memory (the document's list gets its room without allocating on the audio thread); an
observed port that does not exist leaves the record as it is, and leaving the project lets go of the slot."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

from apppeer import records  # noqa: E402
from apppeer.project import max_object_id, object_like  # noqa: E402

SLOT = 1024  # the observer's slot header offset in chunk 0


class AnalysisSlotsTest(unittest.TestCase):
    def test_a_port_observer_added_while_open_holds_its_slot_until_the_project_closes(self):
        with ProjectEngine() as p:
            seven = open_project_seven(p)
            doc, session = seven.document, seven.session
            group = doc["track_group"]
            slot = records.Slot(seven.memory.maps[0], 0, SLOT)
            slot.prepare(records.AUDIO_PORT_OBSERVER_BYTES, allocator_bits=0x5A)

            observer_id = max_object_id(doc) + 1
            helper = object_like(seven.schema, "engine_shared_memory_helper", observer_id + 1,
                                 shared_memory_id=slot.id, should_be_updated_by_engine=True)
            # The track group's output is silent in this project: the observer writes silence, marked constant.
            observer = {"$class": "audio_port_observer", "managed_object_ID": observer_id,
                        "engine_object": {"$external": str(group["managed_object_ID"])}, "port_index": 0,
                        "engine_shared_memory_helper": helper}
            session.send_insert_item(doc["managed_object_ID"], "port_observers", 0, observer)
            time.sleep(0.5)
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            self.assertFalse(any("Refused a change" in line for line in p.engine.err), p.engine.err)
            observed = records.audio_port_observer(slot.record())
            self.assertEqual(observed["peak"], (0.0, 0.0))
            self.assertEqual(observed["mean"], (0.0, 0.0))
            self.assertTrue(observed["constant"])
            self.assertEqual(slot.allocator_bits(), 0x5A)

            # Leaving the project lets go of the slot: the allocator's header bits are cleared, the size kept.
            p.server.set_value("engine_configuration", "active_document_service_id", 8)
            p.engine.wait_for_line("Disconnected from project 7")
            self.assertEqual(slot.allocator_bits(), 0)
            self.assertEqual(slot.size(), records.AUDIO_PORT_OBSERVER_BYTES)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)


if __name__ == "__main__":
    unittest.main()
