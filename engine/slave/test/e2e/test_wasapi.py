"""The engine on the fake audio endpoints: the endpoint layer's fake backend plays free at the pace of its rate, a
project opens on a shared stream, and the endpoint going away mid-stream reaches the application."""

import os
import sys
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import EngineServer  # noqa: E402
from apppeer.project import ProjectService  # noqa: E402
from apppeer import serve  # noqa: E402

from test_engine_program import ENGINE, TIMEOUT, Engine  # noqa: E402

ENDPOINT_ID = "{0.0.0.00000000}.{fake-speakers}"


def select_wasapi(server):
    """Makes WASAPI the selected audio system, with the fake speakers as its output."""
    audio = server.document["preferences"]["audio_preferences"]
    device = serve.object_with_defaults(server.schema, "audio_io_device", 90, name="Speakers",
                                        identifier=ENDPOINT_ID, selected_sample_rate=48000.0, selected_block_size=0)
    wasapi = serve.object_with_defaults(server.schema, "wasapi_audio_host_api", 91, name="WASAPI",
                                        configured_audio_output_devices=[device],
                                        selected_audio_output_device={"$ref": 90})
    audio["audio_host_apis"] = [wasapi]
    audio["configured_audio_host_apis"] = [{"$ref": 91}]
    audio["selected_audio_host_api"] = {"$ref": 91}
    server._objects = serve._objects_of(server.document)


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the program")
class WasapiDeviceTest(unittest.TestCase):
    def setUp(self):
        self.prefix = "wasapi-" + os.urandom(4).hex()
        self.server = EngineServer(timeout=TIMEOUT, semaphore_prefix=self.prefix).__enter__()
        self.server.projects = {7: ProjectService(self.server.schema, 7, prefix=self.prefix, timeout=TIMEOUT)}
        self.engine = None

    def tearDown(self):
        if self.engine is not None and self.engine.process.poll() is None:
            self.engine.process.kill()
            self.engine.wait()
        for project in self.server.projects.values():
            project.close()
        self.server.__exit__(None, None, None)

    def start(self, script):
        saved = os.environ.get("OSTREL_FAKE_CORE_AUDIO")
        os.environ["OSTREL_FAKE_CORE_AUDIO"] = "id=%s,name=Speakers,%s" % (ENDPOINT_ID, script)
        try:
            self.engine = Engine(self.server.port, prefix=self.prefix)
        finally:
            if saved is None:
                os.environ.pop("OSTREL_FAKE_CORE_AUDIO", None)
            else:
                os.environ["OSTREL_FAKE_CORE_AUDIO"] = saved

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
