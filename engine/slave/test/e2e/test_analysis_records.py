"""Analysis slots on the real engine: a port observer that the stand-in adds while the project runs takes its slot
in the project's shared memory (the document's list gets its room without allocating on the audio thread); an
observed port that does not exist leaves the record as it is, and leaving the project lets go of the slot. An
observer of a sine reads back, through the stand-in's record reader, what the engine wrote of it. The document's
engine status record is written with the load figures while the project runs."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

import apppeer.project  # noqa: E402
from apppeer import records  # noqa: E402
from apppeer.demo import _Ids, oscillator_device  # noqa: E402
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

    def test_the_engine_status_record_carries_the_load_figures(self):
        with ProjectEngine() as p:
            seven = open_project_seven(p)
            doc, session = seven.document, seven.session
            helper = doc["engine_shared_memory_helper"]
            slot = records.Slot(seven.memory.maps[0], 0, SLOT)
            slot.prepare(records.ENGINE_STATUS_BYTES)
            garbage = b"\x4d" * records.ENGINE_STATUS_BYTES
            slot.write("%ds" % len(garbage), 0, garbage)
            session.send_value_change(helper["managed_object_ID"], "should_be_updated_by_engine", True)
            session.send_value_change(helper["managed_object_ID"], "shared_memory_id", slot.id)

            def written():
                deadline = time.monotonic() + 10
                while slot.record()[:4] == garbage[:4] and time.monotonic() < deadline:
                    time.sleep(0.02)
                return slot.record()

            first = written()
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            status = records.engine_status(first)
            # Every field written: an idle project on the dummy device, without media.
            self.assertGreater(status["load"], 0.0, status)
            self.assertIn(status["overload"], (0, 1), status)
            self.assertTrue(0.0 <= status["jitter"] <= 1.0, status)
            self.assertGreaterEqual(status["read_rate"], 0, status)
            self.assertEqual(status["loaded_bytes"], 0, status)
            self.assertEqual((status["read_underrun"], status["write_underrun"]), (0, 0), status)
            self.assertEqual(status["writer_fill"], 0.0, status)
            # The stand-in's transport holds a MIDI clock follower and a Link component, both idle at their
            # starting tempo.
            self.assertEqual((status["midi_clock_tempo"], status["link_tempo"]), (110.0, 110.0), status)
            self.assertEqual(status["compiling"], 0, status)
            self.assertIn(status["clock_in_step"], (0, 1), status)
            # The record is written again on the housekeeping tick, about every 15 ms.
            slot.write("%ds" % len(garbage), 0, garbage)
            self.assertNotEqual(written()[:4], garbage[:4])
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_an_observed_sine_reads_back_as_its_peak_and_its_waveform(self):
        # 120 Hz at 48 kHz is a period of 400 frames; the waveform ring keeps one byte per 100 frames, so each
        # entry is a quarter period on from the one before: entries two apart are opposite, and two neighbours
        # are the sine and cosine of one phase.
        saved = apppeer.project.PROJECT_MODULE
        apppeer.project.PROJECT_MODULE = "vantel_common_atoms"  # the device's atoms
        try:
            with ProjectEngine() as p:
                seven = p.server.projects[7]
                ids = _Ids(seven.document)
                device = oscillator_device(seven.schema, ids, 120.0)
                oscillator = device["device_contents"]["child_components"][0]
                chain = seven.document["track_group"]["master_track"]["device_chain"]
                chain["devices"].append(device)
                chain["playback_devices"].append({"$ref": device["managed_object_ID"]})
                open_project_seven(p)
                doc, session = seven.document, seven.session
                slot = records.Slot(seven.memory.maps[0], 0, SLOT)
                slot.prepare(records.AUDIO_PORT_OBSERVER_BYTES)
                observer_id = max_object_id(doc) + 1
                helper = object_like(seven.schema, "engine_shared_memory_helper", observer_id + 1,
                                     shared_memory_id=slot.id, should_be_updated_by_engine=True)
                observer = {"$class": "audio_port_observer", "managed_object_ID": observer_id,
                            "engine_object": {"$external": str(oscillator["managed_object_ID"])}, "port_index": 0,
                            "engine_shared_memory_helper": helper}
                session.send_insert_item(doc["managed_object_ID"], "port_observers", 0, observer)
                # A hundred entries of the ring written (the ring of 1,024 may have wrapped by the read below).
                deadline = time.monotonic() + 10
                while records.audio_port_observer(slot.record())["index"] < 100 and time.monotonic() < deadline:
                    time.sleep(0.05)
                observed = records.audio_port_observer(slot.record())
                self.assertIsNone(p.engine.process.poll(), p.engine.err)
                self.assertFalse(observed["constant"])
                # A block of 256 frames spans more than half a period: its peak is the crest.
                for side in observed["peak"]:
                    self.assertAlmostEqual(side, 1.0, delta=0.01)
                self.assertEqual(observed["mean"][0], observed["mean"][1])
                self.assertLessEqual(abs(observed["mean"][0]), 1.0)
                index, ring = observed["index"], observed["waveform"]
                # The last hundred entries written, oldest first (bytes are the sample × 127, truncated).
                entries = [ring[(index - 99 + i) % len(ring)] for i in range(100)]
                for k in range(len(entries) - 2):
                    self.assertLessEqual(abs(entries[k] + entries[k + 2]), 2, entries)
                    self.assertAlmostEqual((entries[k] ** 2 + entries[k + 1] ** 2) ** 0.5, 127, delta=3,
                                           msg=entries)
                p.server.close_configuration()
                self.assertEqual(p.engine.wait(), 0, p.engine.err)
        finally:
            apppeer.project.PROJECT_MODULE = saved


if __name__ == "__main__":
    unittest.main()
