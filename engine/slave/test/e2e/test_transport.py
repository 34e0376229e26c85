"""The transport on the real engine: started and stopped by the stand-in, its play position read where the
application reads it (the transport's record in the project's shared memory), the arrangement loop wrapping."""

import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_engine_program import TIMEOUT, configuration  # noqa: E402
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

RECORD = 256  # the transport record's header offset in chunk 0; its two doubles follow the 8-byte header


def transport_record(project):
    position, phase = struct.unpack_from("<dd", project.memory.maps[0], RECORD + 8)
    return position, phase


def sample(project, seconds, interval=0.01):
    values = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        values.append(transport_record(project))
        time.sleep(interval)
    return values


class TransportTest(unittest.TestCase):
    def test_play_advances_loops_and_stops(self):
        # Sampled against the clock: on the real-time test device, which keeps time while the transport plays.
        with ProjectEngine(document=configuration(-1, "real-time")) as p:
            seven = open_project_seven(p)
            doc, session = seven.document, seven.session
            transport = doc["transport"]
            helper = transport["engine_shared_memory_helper"]
            cues = doc["track_group"]["master_arrangement"]["cue_marker_timeline"]
            region = cues["loop_region"]

            # A locator outside the chunks the stand-in made is refused with a log line; the engine runs on.
            session.send_value_change(helper["managed_object_ID"], "shared_memory_id", (3 << 24) | 16)
            deadline = time.monotonic() + TIMEOUT
            while not any("Shared memory slot" in line and "refused" in line for line in p.engine.err):
                self.assertLess(time.monotonic(), deadline, p.engine.err)
                time.sleep(0.02)
            # The record's header declares its size, as the application writes it: the two doubles.
            struct.pack_into("<I", seven.memory.maps[0], RECORD, 16)
            session.send_value_change(helper["managed_object_ID"], "shared_memory_id", RECORD)

            # Stopped, the position stays at the start.
            time.sleep(0.3)
            self.assertEqual(transport_record(seven), (0.0, 0.0))

            # The loop [0, 1) beats, then play: at 120 beats per minute one pass takes half a second.
            session.send_value_change(region["managed_object_ID"], "time", 0.0)
            session.send_value_change(region["managed_object_ID"], "duration", 1.0)
            session.send_value_change(cues["managed_object_ID"], "is_loop_enabled", True)
            session.send_operation_call(transport["managed_object_ID"], "transport_ready_to_start")
            seven.wait_for_call("transport_started")

            values = sample(seven, 1.5)
            positions = [v[0] for v in values]
            self.assertTrue(all(0.0 <= x < 1.0 for x in positions), positions)
            rises = sum(1 for a, b in zip(positions, positions[1:]) if b > a)
            wraps = sum(1 for a, b in zip(positions, positions[1:]) if b < a)
            self.assertGreater(rises, len(positions) // 2, positions)
            self.assertGreaterEqual(wraps, 2, positions)
            # The phase is the position within the 4/4 bar.
            for position, phase in values:
                self.assertAlmostEqual(phase, position / 4.0, delta=0.25 / 4.0)

            # Off, the position runs past the loop end.
            session.send_value_change(cues["managed_object_ID"], "is_loop_enabled", False)
            time.sleep(1.2)
            self.assertGreater(transport_record(seven)[0], 1.0)

            session.send_operation_call(transport["managed_object_ID"], "request_transport_stop")
            seven.wait_for_call("transport_stopped")
            time.sleep(0.1)
            first = transport_record(seven)
            time.sleep(0.3)
            self.assertEqual(transport_record(seven), first)

            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_the_test_device_runs_ahead_of_the_clock_while_the_transport_it_started_plays(self):
        # The test device that is not real time skips its sleeps while the transport plays, which it knows only
        # when the transport node asks it to start. Real time is 2 beats a second at 120 beats per minute; unpaced,
        # a block of this empty project takes far less than its 5 ms, even on a loaded machine.
        with ProjectEngine() as p:
            seven = open_project_seven(p)
            transport, session = seven.document["transport"], seven.session
            struct.pack_into("<I", seven.memory.maps[0], RECORD, 16)
            session.send_value_change(transport["engine_shared_memory_helper"]["managed_object_ID"],
                                      "shared_memory_id", RECORD)
            session.send_operation_call(transport["managed_object_ID"], "transport_ready_to_start")
            seven.wait_for_call("transport_started")
            first, since = transport_record(seven)[0], time.monotonic()
            time.sleep(1.0)
            beats_per_second = (transport_record(seven)[0] - first) / (time.monotonic() - since)
            self.assertGreater(beats_per_second, 4 * 2.0)
            session.send_operation_call(transport["managed_object_ID"], "request_transport_stop")
            seven.wait_for_call("transport_stopped")
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)


if __name__ == "__main__":
    unittest.main()
