"""The engine on the fake audio endpoints: the endpoint layer's fake backend plays free at the pace of its rate, a
project opens on a shared stream, and the endpoint going away mid-stream reaches the application."""

import os
import unittest

from fake_audio_system import FakeAudioSystemTest, select_audio_system
from test_engine_program import ENGINE

ENDPOINT_ID = "{0.0.0.00000000}.{fake-speakers}"


def select_wasapi(server):
    """Makes WASAPI the selected audio system, with the fake speakers as its output."""
    select_audio_system(server, "wasapi_audio_host_api",
                        dict(name="Speakers", identifier=ENDPOINT_ID, selected_sample_rate=48000.0,
                             selected_block_size=0),
                        name="WASAPI", configured_audio_output_devices=lambda device: [device],
                        selected_audio_output_device={"$ref": 90})


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the program")
class WasapiDeviceTest(FakeAudioSystemTest):
    prefix_stem = "wasapi-"

    def start(self, script):
        self.start_engine(OSTREL_FAKE_CORE_AUDIO="id=%s,name=Speakers,%s" % (ENDPOINT_ID, script))

    def open_project(self):
        self.server.wait_for_login()
        self.server.set_value("engine_configuration", "active_document_service_id", 7)
        return self.server.wait_for_call("engine_opened_audio_device")

    def close_engine(self):
        self.server.set_value("engine_configuration", "active_document_service_id", 0)
        self.server.wait_for_call("engine_closed_audio_device")
        self.server.close_configuration()
        self.assertEqual(self.engine.wait(), 0, self.engine.err)

    def test_a_project_plays_and_an_endpoint_that_goes_away_is_reported(self):
        select_wasapi(self.server)
        self.start("free_running=1,report_after=100,invalidate_after=200")
        opened = self.open_project()
        self.assertEqual([a["value"] for a in opened["arguments"]], [48000, 480])
        seven = self.server.projects[7]
        seven.wait_for_call("engine_connected")
        self.engine.wait_for_line("Connected to project 7")
        self.assertEqual(seven.preambles[0], (1, 48000, 480))
        # The callback thread keeps the endpoint fed.
        self.engine.wait_for_line("Fake audio endpoint: 100 periods played")
        died = self.server.wait_for_call("audio_backend_died")
        self.assertEqual(died["arguments"][0]["value"], "Device made unavailable")
        state = self.server.wait_for_call("update_device_state")
        self.assertEqual(state["arguments"][0]["value"], ENDPOINT_ID)
        self.close_engine()

    def test_an_odd_endpoint_buffer_plays_in_its_largest_fitting_block(self):
        select_wasapi(self.server)
        self.start("free_running=1,shared_buffer=1057")
        opened = self.open_project()
        self.assertEqual([a["value"] for a in opened["arguments"]], [48000, 151])
        self.server.projects[7].wait_for_call("engine_connected")
        self.close_engine()

    def test_a_prime_endpoint_buffer_is_refused_and_the_engine_carries_on(self):
        select_wasapi(self.server)
        self.start("free_running=1,shared_buffer=1051")
        self.server.wait_for_login()
        self.server.set_value("engine_configuration", "active_document_service_id", 7)
        failed = self.server.wait_for_call("engine_failed_to_open_audio_device")
        self.assertTrue(failed["arguments"][0]["value"].startswith("Unsupported block size: 1051"))
        self.server.close_configuration()
        self.assertEqual(self.engine.wait(), 0, self.engine.err)


if __name__ == "__main__":
    unittest.main()
