"""Audio routing on the real engine and the test device: the master track takes a hardware input (device inputs 3
and 4, by their levels) through its input summation point, and its post-fader output feeds a hardware output. Port
observers on the hardware input and on the hardware output show which device channels each bus carries. The
document's monitoring router, listening to a hardware input with mono preview on, publishes the folded signal to a
hardware output. A track switched off falls silent on its output (it does not repeat its last block) and sounds
again when switched on, as the real-time test device's capture of the output shows."""

import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_engine_program import configuration  # noqa: E402
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

from apppeer import records  # noqa: E402
from apppeer.project import max_object_id, object_like, project_document  # noqa: E402

# With this hook the test device's input channel c carries the constant (c + 1) / 100.
LEVELS = {"OSTREL_TEST_DEVICE_INPUT_LEVELS": "true"}
SLOTS = (1024, 4096, 7168)  # the observers' slot headers in chunk 0


def level(channel):
    return (channel + 1) / 100.0


class RoutingTest(unittest.TestCase):
    def _observer(self, seven, oid, target_id, slot):
        helper = object_like(seven.schema, "engine_shared_memory_helper", oid + 1, shared_memory_id=slot.id,
                             should_be_updated_by_engine=True)
        return {"$class": "audio_port_observer", "managed_object_ID": oid,
                "engine_object": {"$external": str(target_id)}, "port_index": 0,
                "engine_shared_memory_helper": helper}

    def _mean(self, slot, expected, timeout=5.0):
        deadline = time.monotonic() + timeout
        observed = None
        while time.monotonic() < deadline:
            observed = records.audio_port_observer(slot.record())
            if all(abs(a - b) < 1e-5 for a, b in zip(observed["mean"], expected)):
                return observed
            time.sleep(0.05)
        return observed

    def test_a_track_takes_a_hardware_input_and_outputs_to_a_hardware_output(self):
        with ProjectEngine(environment=LEVELS) as p:
            seven = p.server.projects[7]
            doc = project_document(seven.schema, seven.shared_memory_name)
            oid = max_object_id(doc) + 100
            source = object_like(seven.schema, "engine_hardware_audio_source", oid, audio_bus_type="stereo",
                                 channel_routing=bytes([2, 3]), name="In 3/4")
            doc["engine_hardware_audio_sources"] = [source]
            master = doc["track_group"]["master_track"]
            summation = object_like(seven.schema, "track_audio_destination", oid + 10, audio_bus_type="stereo")
            master["input_summation_point"] = summation
            volume = master["mixer"]["volume"]  # unity gain on both sides
            volume["value_type"].update({"min": 0.0, "max": 1.0, "default_value": 1.0})
            volume["value"] = 1.0
            post_fader = master["post_fader_source"]
            post_fader["audio_bus_type"] = "stereo"
            seven.document = doc

            open_project_seven(p)
            session = seven.sessions[-1]
            # The routing: hardware input -> the track's summation point; the track's post-fader output -> a
            # hardware output on device channels 1 and 2.
            session.send_insert_item(summation["managed_object_ID"], "sources", 0, source["managed_object_ID"])
            output = object_like(seven.schema, "engine_hardware_audio_destination", oid + 20, audio_bus_type="stereo",
                                 channel_routing=bytes([0, 1]), name="Out 1/2")
            session.send_insert_item(doc["managed_object_ID"], "engine_hardware_audio_destinations", 0, output)
            session.send_insert_item(output["managed_object_ID"], "sources", 0, post_fader["managed_object_ID"])

            slots = [records.Slot(seven.memory.maps[0], 0, offset) for offset in SLOTS]
            for slot in slots:
                slot.prepare(records.AUDIO_PORT_OBSERVER_BYTES)
            session.send_insert_item(doc["managed_object_ID"], "port_observers", 0,
                                     self._observer(seven, oid + 30, source["managed_object_ID"], slots[0]))
            session.send_insert_item(doc["managed_object_ID"], "port_observers", 1,
                                     self._observer(seven, oid + 40, output["managed_object_ID"], slots[1]))
            session.send_insert_item(doc["managed_object_ID"], "port_observers", 2,
                                     self._observer(seven, oid + 50, summation["managed_object_ID"], slots[2]))

            heard_in = self._mean(slots[0], (level(2), level(3)))
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            self.assertFalse(any("Refused a change" in line for line in p.engine.err), p.engine.err)
            self.assertAlmostEqual(heard_in["mean"][0], level(2), places=5)
            self.assertAlmostEqual(heard_in["mean"][1], level(3), places=5)

            heard_sum = self._mean(slots[2], (level(2), level(3)))
            self.assertAlmostEqual(heard_sum["mean"][0], level(2), places=5)
            self.assertAlmostEqual(heard_sum["mean"][1], level(3), places=5)

            # The output carries the same two inputs through the track's strip: the same gain on both channels.
            deadline = time.monotonic() + 5.0
            heard_out = records.audio_port_observer(slots[1].record())
            while time.monotonic() < deadline and heard_out["mean"][0] == 0.0:
                time.sleep(0.05)
                heard_out = records.audio_port_observer(slots[1].record())
            left, right = heard_out["mean"]
            self.assertGreater(left, 0.0, (heard_out, p.engine.err))
            self.assertAlmostEqual(right / left, level(3) / level(2), places=4)

            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_the_monitoring_router_publishes_what_it_listens_to(self):
        with ProjectEngine(environment=LEVELS) as p:
            seven = p.server.projects[7]
            doc = project_document(seven.schema, seven.shared_memory_name)
            oid = max_object_id(doc) + 100
            source = object_like(seven.schema, "engine_hardware_audio_source", oid, audio_bus_type="stereo",
                                 channel_routing=bytes([1, 2]), name="In 2/3")
            doc["engine_hardware_audio_sources"] = [source]
            router = doc["monitoring_router"]
            router["destination"]["audio_bus_type"] = "stereo"
            router["source_to_pull"]["audio_bus_type"] = "stereo"
            router["mono_preview"] = True
            seven.document = doc

            open_project_seven(p)
            session = seven.sessions[-1]
            session.send_insert_item(router["destination"]["managed_object_ID"], "sources", 0,
                                     source["managed_object_ID"])
            output = object_like(seven.schema, "engine_hardware_audio_destination", oid + 20, audio_bus_type="stereo",
                                 channel_routing=bytes([0, 1]), name="Out 1/2")
            session.send_insert_item(doc["managed_object_ID"], "engine_hardware_audio_destinations", 0, output)
            session.send_insert_item(output["managed_object_ID"], "sources", 0,
                                     router["source_to_pull"]["managed_object_ID"])
            slot = records.Slot(seven.memory.maps[0], 0, SLOTS[0])
            slot.prepare(records.AUDIO_PORT_OBSERVER_BYTES)
            session.send_insert_item(doc["managed_object_ID"], "port_observers", 0,
                                     self._observer(seven, oid + 30, output["managed_object_ID"], slot))

            folded = (level(1) + level(2)) / 2
            heard = self._mean(slot, (folded, folded))
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            self.assertFalse(any("Refused a change" in line for line in p.engine.err), p.engine.err)
            self.assertAlmostEqual(heard["mean"][0], folded, places=5)
            self.assertAlmostEqual(heard["mean"][1], folded, places=5)

            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_a_track_switched_off_is_silent_on_its_output_and_sounds_again_when_switched_on(self):
        capture_dir = tempfile.mkdtemp(prefix="routing-e2e-")
        self.addCleanup(shutil.rmtree, capture_dir, True)
        capture = os.path.join(capture_dir, "capture.f32")
        document = configuration(-1, "real-time")
        # Frames the device keeps from the transport's start: far more than the switches take.
        environment = dict(LEVELS, OSTREL_TEST_DEVICE_CAPTURE_FILE=capture,
                           OSTREL_TEST_DEVICE_CAPTURE_FRAMES=str(48000 * 60))
        with ProjectEngine(document=document, environment=environment) as p:
            seven = p.server.projects[7]
            doc = project_document(seven.schema, seven.shared_memory_name)
            oid = max_object_id(doc) + 100
            source = object_like(seven.schema, "engine_hardware_audio_source", oid, audio_bus_type="stereo",
                                 channel_routing=bytes([0, 1]), name="In 1/2")
            doc["engine_hardware_audio_sources"] = [source]
            master = doc["track_group"]["master_track"]
            summation = object_like(seven.schema, "track_audio_destination", oid + 10, audio_bus_type="stereo",
                                    sources=[{"$ref": source["managed_object_ID"]}])
            master["input_summation_point"] = summation
            volume = master["mixer"]["volume"]
            volume["value_type"].update({"min": 0.0, "max": 1.0, "default_value": 1.0})
            volume["value"] = 1.0
            master["post_fader_source"]["audio_bus_type"] = "stereo"
            output = object_like(seven.schema, "engine_hardware_audio_destination", oid + 20, audio_bus_type="stereo",
                                 channel_routing=bytes([0, 1]), name="Out 1/2",
                                 sources=[{"$ref": master["post_fader_source"]["managed_object_ID"]}])
            doc["engine_hardware_audio_destinations"] = [output]
            seven.document = doc

            open_project_seven(p)
            session = seven.sessions[-1]
            slot = records.Slot(seven.memory.maps[0], 0, SLOTS[0])
            slot.prepare(records.AUDIO_PORT_OBSERVER_BYTES)
            session.send_insert_item(doc["managed_object_ID"], "port_observers", 0,
                                     self._observer(seven, oid + 30, output["managed_object_ID"], slot))
            sounding = (level(0), level(1))

            def hears(expected, what):
                heard = self._mean(slot, expected)["mean"]
                for channel in (0, 1):
                    self.assertAlmostEqual(heard[channel], expected[channel], places=5, msg=(what, heard, p.engine.err))

            hears(sounding, "the track before the switch-off")
            # The capture starts with the transport.
            transport = doc["transport"]["managed_object_ID"]
            since = len(seven.changes)
            session.send_operation_call(transport, "request_transport_start")
            seven.wait_for_call("transport_starting", since=since)
            session.send_operation_call(transport, "transport_ready_to_start")
            seven.wait_for_call("transport_started", since=since)

            session.send_value_change(master["managed_object_ID"], "active", False)
            hears((0.0, 0.0), "the switched-off track")
            session.send_value_change(master["managed_object_ID"], "active", True)
            hears(sounding, "the track switched on again")
            self.assertFalse(any("Refused a change" in line for line in p.engine.err), p.engine.err)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

        with open(capture, "rb") as f:
            data = f.read()
        samples = struct.unpack("<%df" % (len(data) // 4), data)
        frames = [samples[i:i + 2] for i in range(0, len(samples), 2)]
        # Sounding at the start; then exactly silent from a frame on; then sounding again. Each frame is either the
        # input or silence: a switched-off track repeating a stale block would leave no silent frame at all.
        self.assertTrue(all(abs(a - b) < 1e-5 for a, b in zip(frames[0], sounding)), frames[0])
        first_silent = next((i for i, frame in enumerate(frames) if frame == (0.0, 0.0)), None)
        self.assertIsNotNone(first_silent, "no silent frame after the switch-off")
        again = next((i for i in range(first_silent, len(frames)) if frames[i] != (0.0, 0.0)), None)
        self.assertIsNotNone(again, "silent to the end of the capture")
        self.assertGreaterEqual(again - first_silent, 256, "silent for less than a block")
        self.assertTrue(all(abs(a - b) < 1e-5 for a, b in zip(frames[again + 2048], sounding)), frames[again + 2048])


if __name__ == "__main__":
    unittest.main()
