"""The engine on the fake ASIO driver: the driver registry names the fake library, which runs free at the pace of
its rate, and a project opens on it."""

import os
import tempfile
import unittest

from fake_audio_system import FakeAudioSystemTest, select_audio_system
from test_engine_program import ENGINE

FAKE = os.environ.get("OSTREL_FAKE_ASIO_LIBRARY")
DRIVER_ID = "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b21"


def select_asio(server, block_size=256):
    """Makes the fake ASIO driver the selected audio system and device of the served configuration."""
    select_audio_system(server, "asio_audio_host_api",
                        dict(name="Fake One", identifier=DRIVER_ID, selected_sample_rate=48000.0,
                             selected_block_size=block_size),
                        name="ASIO", configured_audio_devices=lambda device: [device],
                        selected_audio_device={"$ref": 90})


@unittest.skipUnless(ENGINE and FAKE, "OSTREL_AUDIO_ENGINE and OSTREL_FAKE_ASIO_LIBRARY name the programs")
class AsioDeviceTest(FakeAudioSystemTest):
    prefix_stem = "asio-"

    def setUp(self):
        self.registry = tempfile.NamedTemporaryFile("w", suffix=".asio", delete=False)
        self.registry.write("# the fake driver\n%s\tFake One\t%s\n" % (DRIVER_ID, FAKE))
        self.registry.close()
        super().setUp()

    def tearDown(self):
        super().tearDown()
        os.unlink(self.registry.name)

    def start(self, script):
        self.start_engine(OSTREL_ASIO_DRIVER_REGISTRY=self.registry.name, OSTREL_FAKE_ASIO=script)

    def test_a_project_runs_on_the_driver_and_a_reset_request_asks_for_a_restart(self):
        select_asio(self.server)
        self.start("free_running=1,report_after=100,reset_after=200,inputs=2,outputs=4,output_type=16")
        self.server.wait_for_login()
        self.server.set_value("engine_configuration", "active_document_service_id", 7)
        opened = self.server.wait_for_call("engine_opened_audio_device")
        self.assertEqual([a["value"] for a in opened["arguments"]], [48000, 256])
        seven = self.server.projects[7]
        seven.wait_for_call("engine_connected")
        self.engine.wait_for_line("Connected to project 7")
        self.assertEqual(seven.preambles[0], (1, 48000, 256))
        # The driver's own thread drives the engine.
        self.engine.wait_for_line("Fake ASIO driver: 100 buffer switches")
        self.server.wait_for_call("restart_engine")
        self.engine.wait_for_line("ASIO reset request")

        self.server.set_value("engine_configuration", "active_document_service_id", 0)
        self.server.wait_for_call("engine_closed_audio_device")
        self.server.close_configuration()
        self.assertEqual(self.engine.wait(), 0, self.engine.err)

    def test_a_driver_that_refuses_to_start_is_reported_not_connected(self):
        select_asio(self.server)
        self.start("init=0")
        self.server.wait_for_login()
        self.server.set_value("engine_configuration", "active_document_service_id", -1)
        failed = self.server.wait_for_call("engine_failed_to_open_audio_device")
        self.assertEqual(failed["arguments"][0]["value"], "Couldn't open audio device")
        self.server.wait_for_call("audio_device_not_connected")
        self.server.close_configuration()
        self.assertEqual(self.engine.wait(), 0, self.engine.err)


if __name__ == "__main__":
    unittest.main()
