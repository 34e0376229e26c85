"""The engine on the fake ASIO driver: the driver registry names the fake library, which runs free at the pace of
its rate, and a project opens on it."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import EngineServer  # noqa: E402
from apppeer.project import ProjectService  # noqa: E402
from apppeer import serve  # noqa: E402

from test_engine_program import ENGINE, TIMEOUT, Engine  # noqa: E402

FAKE = os.environ.get("OSTREL_FAKE_ASIO_LIBRARY")
DRIVER_ID = "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b21"


def select_asio(server, block_size=256):
    """Makes the fake ASIO driver the selected audio system and device of the served configuration."""
    audio = server.document["preferences"]["audio_preferences"]
    device = serve.object_with_defaults(server.schema, "audio_io_device", 90, name="Fake One", identifier=DRIVER_ID,
                                        selected_sample_rate=48000.0, selected_block_size=block_size)
    asio = serve.object_with_defaults(server.schema, "asio_audio_host_api", 91, name="ASIO",
                                      configured_audio_devices=[device], selected_audio_device={"$ref": 90})
    audio["audio_host_apis"] = [asio]
    audio["configured_audio_host_apis"] = [{"$ref": 91}]
    audio["selected_audio_host_api"] = {"$ref": 91}
    server._objects = serve._objects_of(server.document)


@unittest.skipUnless(ENGINE and FAKE, "OSTREL_AUDIO_ENGINE and OSTREL_FAKE_ASIO_LIBRARY name the programs")
class AsioDeviceTest(unittest.TestCase):
    def setUp(self):
        self.registry = tempfile.NamedTemporaryFile("w", suffix=".asio", delete=False)
        self.registry.write("# the fake driver\n%s\tFake One\t%s\n" % (DRIVER_ID, FAKE))
        self.registry.close()
        self.prefix = "asio-" + os.urandom(4).hex()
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
        os.unlink(self.registry.name)

    def start(self, script):
        saved = {k: os.environ.get(k) for k in ("OSTREL_ASIO_DRIVER_REGISTRY", "OSTREL_FAKE_ASIO")}
        os.environ.update(OSTREL_ASIO_DRIVER_REGISTRY=self.registry.name, OSTREL_FAKE_ASIO=script)
        try:
            self.engine = Engine(self.server.port, prefix=self.prefix)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v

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
