"""What the end-to-end tests of the fake audio systems share: a served configuration whose selected audio system is
one of them, and a test case that starts the engine with the fake's script in its environment."""

import os
import sys
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import EngineServer  # noqa: E402
from apppeer.project import ProjectService  # noqa: E402
from apppeer import serve  # noqa: E402

from test_engine_program import TIMEOUT, Engine  # noqa: E402


def select_audio_system(server, class_name, device, **api_fields):
    """Makes a new `class_name` audio system (object 91) the selected one; `device` (object 90) is made from the
    fields given and handed to the system through `api_fields`' callable values."""
    audio = server.document["preferences"]["audio_preferences"]
    made = serve.object_with_defaults(server.schema, "audio_io_device", 90, **device)
    fields = {k: (v(made) if callable(v) else v) for k, v in api_fields.items()}
    system = serve.object_with_defaults(server.schema, class_name, 91, **fields)
    audio["audio_host_apis"] = [system]
    audio["configured_audio_host_apis"] = [{"$ref": 91}]
    audio["selected_audio_host_api"] = {"$ref": 91}
    server._objects = serve._objects_of(server.document)


class FakeAudioSystemTest(unittest.TestCase):
    """A stand-in serving project 7, and the engine started with environment variables of the test's choice."""
    prefix_stem = "fake-audio-"

    def setUp(self):
        self.prefix = self.prefix_stem + os.urandom(4).hex()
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

    def start_engine(self, **environment):
        """Starts the engine with `environment` added to this process's (restored afterwards)."""
        saved = {k: os.environ.get(k) for k in environment}
        os.environ.update(environment)
        try:
            self.engine = Engine(self.server.port, prefix=self.prefix)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
