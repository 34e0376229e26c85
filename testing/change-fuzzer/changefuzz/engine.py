"""One engine process playing one project on the real-time test device, its outputs kept by the device's capture
hook.

Frame f of the capture lies f frames after the block in which the device started the transport, so a place in the
capture is named by frame counts alone, whatever the machine's load. The transport's record in the project's shared
memory gives the position the engine has reached; moving the record to another slot right after a change is the
barrier that tells when the change reached the audio thread: the audio thread takes the new slot in the same stream
of batches as the change, after it, so the first position written there is at or after the change's block.
"""

import array
import glob
import os
import struct
import subprocess
import sys
import threading
import time
import uuid

from apppeer import EngineServer, Obj, engine_configuration_document
from apppeer.errors import PeerError
from apppeer.project import ProjectService
from apppeer.schema import ID_MEMBER

RATE = 48000
BLOCK = 256
OUTPUTS = 8
PROJECT = 7
MODULE = "vantel_common_atoms"
# Two transport record slots in chunk 0, swapped after every change; a slot's header declares its 16-byte record.
SLOTS = (256, 512)
# A position no transport writes: a slot holds it until the engine writes there.
UNWRITTEN = -1.0e300
# The record lags the transport by the device's output latency (block + 64 frames); with one block of its own, the
# block a change reached lies at most this many frames after the position read from the new slot.
RECORD_LAG = 2 * BLOCK + 64 + BLOCK


class EngineFailed(Exception):
    """The engine crashed, hung, wrote a sanitizer report or refused a change; `kind` and `details` say which."""

    def __init__(self, kind, details):
        super().__init__(f"{kind}: {details}")
        self.kind = kind
        self.details = details


def device_document(schema, identifier):
    """The engine configuration with the test device `identifier` ("real-time", "real-time-4x") at 48 kHz, 256
    frames a block, OUTPUTS outputs."""
    configuration = engine_configuration_document(schema)
    device = configuration["preferences"]["audio_preferences"]["configured_audio_host_apis"][0][
        "configured_audio_devices"][0]
    device.update(identifier=identifier, output_count=OUTPUTS, input_count=2)
    configuration["active_document_service_id"] = -1
    return configuration


def read_capture(path, outputs=OUTPUTS):
    """The capture file as one array of 32-bit samples per output channel (Python floats would take six times the
    memory, and a case holds several captures)."""
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[:len(data) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return [samples[c::outputs] for c in range(outputs)]


class Engine:
    """An engine process serving PROJECT from `document`, playing from the transport's start; a context manager."""

    def __init__(self, program, schema, document, work_dir, device="real-time", capture_frames=RATE * 30,
                 timeout=20.0, environment=None):
        self.program = program
        self.schema = schema
        self.document = document
        self.work_dir = work_dir
        self.device = device
        self.capture_frames = capture_frames
        self.timeout = timeout
        self.environment = environment or {}
        self.capture_path = os.path.join(work_dir, "capture.f32")
        self.report_dir = os.path.join(work_dir, "sanitizer")
        self.log_path = os.path.join(work_dir, "engine.log")
        self.process = None
        self.prefix = None
        self.server = None
        self.project = None
        self.lines = []
        self._slot = 0

    # -- start and end ------------------------------------------------------------------------------------------

    def __enter__(self):
        os.makedirs(self.report_dir, exist_ok=True)
        self.prefix = prefix = "cf-" + uuid.uuid4().hex[:10]
        self.server = EngineServer(timeout=self.timeout, semaphore_prefix=prefix,
                                   document=device_document(self.schema, self.device))
        try:
            self.project = ProjectService(self.server.schema, PROJECT, prefix=prefix, timeout=self.timeout,
                                          module=MODULE, shared_memory_name=f"cf-{prefix}-{PROJECT}")
            self.document["engine_shared_memory_name"] = self.project.shared_memory_name
            self.document["engine_shared_memory_block_size"] = 4096
            self.document["engine_shared_memory_num_initial_blocks"] = 4
            self.project.document = self.document
            self.server.projects = {PROJECT: self.project}
            env = dict(os.environ, BASE_NAMED_OBJECT_PREFIX=prefix,
                       OSTREL_TEST_DEVICE_CAPTURE_FILE=self.capture_path,
                       OSTREL_TEST_DEVICE_CAPTURE_FRAMES=str(self.capture_frames),
                       ASAN_OPTIONS="log_path=%s/report:print_suppressions=0:detect_leaks=0" % self.report_dir,
                       UBSAN_OPTIONS="print_stacktrace=1", **self.environment)
            self._log = open(self.log_path, "w", encoding="utf-8", errors="replace")
            self.process = subprocess.Popen([self.program, str(self.server.port)], stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True, errors="replace", env=env)
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()
            self.server.wait_for_login()
            self.server.set_value("engine_configuration", "active_document_service_id", PROJECT)
            self.project.wait_for_call("engine_connected")
        except BaseException as e:
            self.__exit__(None, None, None)
            if isinstance(e, (PeerError, OSError)):
                raise self.failure("did not open the project", e) from None
            raise
        return self

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            self._log.write(line)
        self._log.flush()

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.project is not None:
            self.project.close()
        if self.server is not None:
            self.server.close()
        if self.process is not None:
            self._reader.join(5)
            self._log.close()
            # An engine that crashed or was killed leaves its named sections behind; thousands of cases would fill
            # the shared memory.
            for stale in glob.glob(f"/dev/shm/{self.prefix}.*"):
                try:
                    os.unlink(stale)
                except OSError:
                    pass

    def reports(self):
        """The sanitizer reports written so far (ASan's files, UBSan's lines)."""
        texts = []
        for path in sorted(glob.glob(os.path.join(self.report_dir, "*"))):
            with open(path, errors="replace") as f:
                texts.append(f.read())
        undefined = [line for line in self.lines if ": runtime error: " in line]
        if undefined:
            texts.append("\n".join(undefined))
        return texts

    def failure(self, what, cause=None):
        """The EngineFailed that says best what went wrong: a sanitizer report, a crash, else `what`."""
        if glob.glob(os.path.join(self.report_dir, "*")) and self.process.poll() is None:
            # The sanitizer is still writing (and symbolising) its report; it ends the process when done.
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                pass
        reports = self.reports()
        tail = "\n".join(self.lines[-25:])
        if reports:
            return EngineFailed("sanitizer", reports[0][:6000])
        if self.process is not None and self.process.poll() is not None and self.process.returncode != 0:
            return EngineFailed("crash", f"exit code {self.process.returncode} ({what})\n{tail}")
        return EngineFailed("hang", f"{what}{': ' + str(cause) if cause else ''}\n{tail}")

    def check(self, what="running"):
        """Raises EngineFailed at the first sign of a fault: a report, an ended process, a refused change."""
        if self.reports() or self.process.poll() is not None:
            raise self.failure(what)
        refused = [line for line in self.lines if "Refused a change" in line]
        if refused:
            raise EngineFailed("refused", refused[0])

    def finish(self):
        """Ends the engine the application's way and returns the capture (one list per output)."""
        self.check("before the end")
        try:
            self.server.close_configuration()
            code = self.process.wait(self.timeout)
        except (subprocess.TimeoutExpired, PeerError) as e:
            raise self.failure("did not end", e) from None
        self._reader.join(5)
        if code != 0 or self.reports():
            raise self.failure("at the end")
        return read_capture(self.capture_path)

    # -- the transport and the barrier --------------------------------------------------------------------------

    @property
    def session(self):
        return self.project.session

    def _prepare_slot(self, offset):
        memory = self.project.memory.maps[0]
        struct.pack_into("<I", memory, offset, 16)
        struct.pack_into("<dd", memory, offset + 8, UNWRITTEN, 0.0)

    def _follow(self, offset):
        helper = self.document["transport"]["engine_shared_memory_helper"][ID_MEMBER]
        self.session.send_value_change(helper, "shared_memory_id", offset)

    def position(self):
        """The position (beats) the current slot shows, UNWRITTEN before the engine wrote it."""
        return struct.unpack_from("<d", self.project.memory.maps[0], SLOTS[self._slot] + 8)[0]

    def start(self):
        """Follows the transport's record and starts the transport the application's way."""
        self._prepare_slot(SLOTS[0])
        self._follow(SLOTS[0])
        transport = self.document["transport"][ID_MEMBER]
        since = len(self.project.changes)
        try:
            self.session.send_operation_call(transport, "request_transport_start")
            self.project.wait_for_call("transport_starting", since=since)
            self.session.send_operation_call(transport, "transport_ready_to_start")
            self.project.wait_for_call("transport_started", since=since)
        except PeerError as e:
            raise self.failure("the transport did not start", e) from None

    def barrier(self):
        """Moves the record to the other slot and waits until the engine writes there; the position it shows."""
        self._slot = 1 - self._slot
        self._prepare_slot(SLOTS[self._slot])
        self._follow(SLOTS[self._slot])
        return self.wait_for_position(None)

    def wait_for_position(self, beats, timeout=None):
        """Waits until the record shows a written position (at least `beats` when given); that position."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            position = self.position()
            if position != UNWRITTEN and (beats is None or position >= beats):
                return position
            self.check("waiting for the transport")
            if time.monotonic() > deadline:
                raise self.failure(f"the transport stands at {position!r}, waiting for {beats!r}")
            time.sleep(0.005)

    # -- changes ------------------------------------------------------------------------------------------------

    def send(self, requests):
        """Sends the requests (built messages) of one change as one message, a composite when there are several."""
        session = self.session
        try:
            if len(requests) == 1:
                session.send(requests[0])
            elif requests:
                session.send(Obj(session.protocol.cls("composite_request"), {"requests": list(requests)}))
        except PeerError as e:
            raise self.failure("a change could not be sent", e) from None
