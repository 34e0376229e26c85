"""The engine on a real JACK server (jackd with the dummy backend) through the audio configuration."""

import mmap
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import uuid

from test_engine_program import ENGINE, TIMEOUT, Engine, calls, configuration, wait_for_calls
from test_project_opens import ProjectEngine, open_project_seven
from apppeer import AppPeer, PeerTimeout

CLIENT = "Ostrel Suite"
REGISTRY = "/dev/shm/jack-shm-registry"


def release_registry_slot(name):
    """Frees the slot of the dead server `name` in JACK's registry of eight servers. jackd frees it on a clean exit,
    but it can die of SIGPIPE on its way out while a client is connected; the slot would then be lost for good."""
    try:
        with open(REGISTRY, "r+b") as registry, mmap.mmap(registry.fileno(), 0) as memory:
            if memory[:4] != b"KCAJ":
                return
            for offset in range(24, 24 + 8 * 264, 264):  # after the header: {pid, name[257]} padded to 264 bytes
                pid = struct.unpack_from("<i", memory, offset)[0]
                entry = memory[offset + 4:offset + 261].split(b"\0")[0].decode(errors="replace")
                if pid and entry.endswith(":" + name + ":") and not os.path.exists("/proc/%d" % pid):
                    struct.pack_into("<i", memory, offset, 0)
                    memory[offset + 4:offset + 261] = bytes(257)
    except OSError:
        pass


def jack_configuration():
    """An engine configuration with the JACK system selected: a stereo output bus connected to the first
    playback port, and a mono input bus."""
    device = {"$class": "jack_audio_io_device", "managed_object_ID": 11, "name": "JACK", "identifier": "jack",
              "user_defined_audio_input_buses": [
                  {"$class": "user_defined_audio_bus", "managed_object_ID": 12, "name": "In 1",
                   "bus_type": "mono", "channel_mapping": [0]}],
              "user_defined_audio_output_buses": [
                  {"$class": "user_defined_audio_bus", "managed_object_ID": 13, "name": "Out 1",
                   "bus_type": "stereo", "channel_mapping": [0, 1]},
                  # A mapping too short for a stereo bus: no ports rather than a read past its end.
                  {"$class": "user_defined_audio_bus", "managed_object_ID": 14, "name": "Broken",
                   "bus_type": "stereo", "channel_mapping": [2]}],
              "audio_output_connections": [
                  {"$class": "audio_io_device_connection", "managed_object_ID": 15, "channel": 0,
                   "client_name": "system", "port_name": "playback_1"},
                  {"$class": "audio_io_device_connection", "managed_object_ID": 16, "channel": 1,
                   "client_name": "nobody", "port_name": "nothing"}]}
    jack = {"$class": "jack_audio_host_api", "managed_object_ID": 10, "name": "JACK", "audio_device": device}
    result = configuration(active_id=-1)
    result["preferences"]["audio_preferences"]["audio_host_apis"] = [jack]
    return result


class JackServer:
    """jackd with the dummy backend under a name of its own; `error` says why it could not start. With `realtime`
    the server and its clients' process threads run at a real-time priority where the system allows it (and as
    other threads where it does not). A `verbose` server logs what it does with its clients, see log_text()."""

    def __init__(self, name=None, realtime=False, verbose=False):
        self.name = name or "ostrel-test-" + uuid.uuid4().hex[:8]
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        self.process = None
        self.error = None
        if shutil.which("jackd") is None or shutil.which("jack_wait") is None:
            self.error = "jackd is not installed"
            return
        # jackd reports every late cycle on stderr: a pipe nobody reads fills on a loaded machine and the
        # server blocks in its write, so its output goes to a file.
        self.log = tempfile.TemporaryFile(mode="w+")
        # The client timeout is jackd's 500 ms by default: on a loaded machine (the whole suite runs at once) a
        # client then misses it, and the server drops the engine or a tool finds no server. Below the 5 s watchdog
        # a real-time server has.
        self.process = subprocess.Popen(["jackd", "--realtime" if realtime else "--no-realtime", "-n", self.name,
                                         *(["-v"] if verbose else []), "-t", "4000", "-d", "dummy", "-r", "48000",
                                         "-p", "256"],
                                        # The verbose messages come on standard output.
                                        stdout=self.log if verbose else subprocess.DEVNULL,
                                        stderr=self.log, text=True, env=self.env)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.log.seek(0)
                self.error = "jackd exited: " + self.log.read()[-500:]
                return
            # jack_wait can answer 1 at once while the server is still starting.
            if self.tool("jack_wait", "-s", self.name, "-w", "-t", "5").returncode == 0:
                return
            time.sleep(0.1)
        self.error = "jackd did not come up"

    def tool(self, *arguments, input=None):
        """A JACK tool run to its end. One that hangs fails the test with what the server and the tool were doing:
        the server's last messages and both processes' thread states."""
        process = subprocess.Popen(list(arguments), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=self.env)
        try:
            out, err = process.communicate(input, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            report = "%s hung for %s s; threads of jackd and its clients %r; JACK server %r" % (
                " ".join(arguments), TIMEOUT, self.client_threads(), self.messages())
            process.kill()
            process.communicate()
            raise AssertionError(report) from None
        return subprocess.CompletedProcess(process.args, process.returncode, out, err)

    def client_threads(self):
        """{"name/pid": thread states} of jackd and of every process started for this server (by its environment):
        the tools, the test's own clients and the engine."""
        marker = ("JACK_DEFAULT_SERVER=%s" % self.name).encode()
        result = {}
        for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    ours = marker in f.read().split(b"\0") or int(pid) == self.process.pid
                if not ours or int(pid) == os.getpid():
                    continue
                with open("/proc/%s/comm" % pid) as f:
                    name = f.read().strip()
                result["%s/%s" % (name, pid)] = thread_states(int(pid))
            except OSError:  # it ended meanwhile
                continue
        return result

    def messages(self, count=8):
        """The server's last `count` distinct messages, each with how often it came, oldest first: a client that it
        triggers every cycle and that never finishes shows here as one message repeated every cycle."""
        if self.process is None:
            return []
        # pread leaves alone the offset jackd writes at (it shares the file description).
        fd = self.log.fileno()
        lines = os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace").splitlines()
        counts, last = {}, {}
        for i, line in enumerate(lines):
            counts[line] = counts.get(line, 0) + 1
            last[line] = i
        return ["%dx %s" % (counts[line], line) for line in sorted(counts, key=last.get)[-count:]]

    def log_text(self):
        """Everything the server logged so far."""
        if self.process is None:
            return ""
        fd = self.log.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")

    def listing(self, *options):
        """What jack_lsp prints. Every jack_lsp is the client "lsp", and the server may still be removing the last
        one when the next comes: that open then fails now and then on a loaded machine ("Cannot open lsp client"),
        so a failed listing is asked again, and fails the test only when it keeps failing rather than list nothing.
        A jack_lsp that hangs in its own locks (both its threads in a futex wait, the server idle in poll) is asked
        again too, once: seen in a whole-suite run while a dropped client of the engine was being removed."""
        hung = None
        for attempt in range(5):
            try:
                done = self.tool("jack_lsp", "-s", self.name, *options)
            except AssertionError as e:
                if hung is not None:
                    raise AssertionError("%s; and before it: %s" % (e, hung)) from None
                hung = str(e)
                continue
            if done.returncode == 0:
                return done.stdout
            time.sleep(0.2)
        raise AssertionError("jack_lsp %s failed (%d): %s; JACK server %r"
                             % (" ".join(options), done.returncode, done.stderr[-500:], self.messages()))

    def ports(self):
        return [line for line in self.listing().splitlines() if line]

    def connections(self):
        """{port: [connected ports]} as jack_lsp -c prints them."""
        result, current = {}, None
        for line in self.listing("-c").splitlines():
            if line.startswith("   "):
                result[current].append(line.strip())
            elif line:
                current = line
                result[current] = []
        return result

    def transport(self, command):
        """One command of jack_transport ("play", "stop", "locate <frame>")."""
        done = self.tool("jack_transport", "-s", self.name, input=command + "\nquit\n")
        if done.returncode != 0:
            raise AssertionError("jack_transport %s: %s" % (command, done.stderr))

    def showtime(self):
        """JACK's transport as jack_showtime prints it: (state, (bar, beat, tick) or None, frame or None)."""
        process = subprocess.Popen(["jack_showtime", "-s", self.name], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True, env=self.env)
        try:
            line = process.stdout.readline()
        finally:
            # jack_showtime runs until killed; a killed client is only dropped by the server.
            process.kill()
            process.wait()
            process.stdout.close()
        state = re.search(r"state: (\w+)", line)
        bbt = re.search(r"BBT: *(\d+)\|(\d+)\|(\d+)", line)
        frame = re.search(r"frame = (\d+)", line)
        return ((state.group(1) if state else None), (tuple(map(int, bbt.groups())) if bbt else None),
                (int(frame.group(1)) if frame else None))

    def stop(self):
        # A clean exit: a killed jackd keeps its slot in JACK's registry of servers, and only eight exist.
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None:
            self.log.close()
            if self.process.returncode != 0:
                release_registry_slot(self.name)


def thread_states(pid):
    """{thread name: (state, kernel wait channel)} of a running process, for the report of a stuck one."""
    states = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%d/task/%s/wchan" % (pid, tid)) as f:
                states["%s/%s" % (name, tid)] = (state, f.read().strip())
        except OSError:
            pass
    return states


# One connected stream socket as `ss -xpn` prints it: local address, inode, peer inode, owner's pid and fd. A local
# address may hold spaces (a JACK client's name does).
UNIX_SOCKET = re.compile(r'^u_str\s+\S+\s+\d+\s+\d+\s+(.*?)\s+(\d+)\s+\S+\s+(\d+)\s+'
                         r'users:\(\("[^"]*",pid=(\d+),fd=(\d+)\)')


def unix_sockets(pid):
    """[(fd, local address, inode, peer inode)] of the connected stream sockets of process `pid`."""
    listed = subprocess.run(["ss", "-xpn"], capture_output=True, text=True, timeout=TIMEOUT).stdout
    sockets = []
    for line in listed.splitlines():
        found = UNIX_SOCKET.match(line)
        if found and int(found.group(4)) == pid:
            sockets.append((int(found.group(5)), found.group(1), int(found.group(2)), int(found.group(3))))
    return sockets


def client_sockets(server, client_pid, client):
    """The fds in `client_pid` of JACK client `client`'s two connections to `server`: the one it sends its requests
    over and the one it reads the server's notifications from (named after the client). The server accepts a
    client's request connection and only then connects to its notification socket, so the request connection is
    the server's last one accepted before that."""
    ours, theirs = unix_sockets(client_pid), unix_sockets(server.process.pid)
    [(notification, inode)] = [(fd, inode) for fd, address, inode, _ in ours
                               if re.search(r"/jack_%s_\d+_\d+$" % re.escape(client), address)]
    [server_end] = [fd for fd, _, _, peer in theirs if peer == inode]
    requests = [(fd, inode) for fd, address, inode, _ in theirs
                if re.search(r"/jack_%s_\d+_0$" % re.escape(server.name), address) and fd < server_end]
    _, inode = max(requests)
    [request] = [fd for fd, _, _, peer in ours if peer == inode]
    return request, notification


def reading_thread(pid, fd):
    """The thread of process `pid` that waits in a read of `fd`."""
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
            fields = f.read().split()
        if len(fields) > 1 and fields[0] == "0" and int(fields[1], 16) == fd:  # read(2) on x86-64
            return int(tid)
    raise AssertionError("no thread of %d reads fd %d" % (pid, fd))


def debugger(pid, tid, *commands):
    """gdb attached to `pid` running `commands` on thread `tid` (the other threads run on during each call), then
    detaching. Signals pass to the process untouched."""
    script = ["handle all nostop noprint pass",
              "python [t.switch() for t in gdb.selected_inferior().threads() if t.ptid[1] == %d]" % tid]
    # The engine's own debug information is not needed for calls into libc, and reading it (the dev build's
    # program is about 250 MB) held gdb up past the test's limits on a loaded machine.
    arguments = ["gdb", "-nx", "-batch", "--readnever", "-p", str(pid)]
    for command in script + list(commands):
        arguments += ["-ex", command]
    return subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def wait_for_reader(fifo, process):
    """Opens `fifo` for writing once `process` has opened it for reading, and closes it: the reader goes on. gdb
    attaching to the engine reads every library's symbols first, which on a loaded machine took past TIMEOUT; a
    gdb that never opens the fifo is still told apart, as the calls waiting on it already allow 3 * TIMEOUT."""
    limit = 3 * TIMEOUT
    deadline = time.monotonic() + limit
    while process.poll() is None and time.monotonic() < deadline:
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            return
        except OSError:
            time.sleep(0.05)
    if process.poll() is None:
        # The held thread would wait in its open for good, and gdb with it.
        process.kill()
        raise AssertionError("gdb did not open %s within %s s: %s" % (fifo, limit, process.communicate()[0][-800:]))


def engine_report(engine):
    """What a failure tells of an engine started with OSTREL_DEBUG_JACK: whether it still runs (a crashed one
    reports nothing more, and its crash handler writes on stdout), libjack's own messages and its last errors."""
    status = engine.process.poll()
    lines = [line for line in engine.out
             if line.startswith(("JACK: ", "Unhandled Exception", "ExceptionAddress")) or "rash dump" in line]
    return "engine %s; libjack and crash lines %r; engine stderr %r" % (
        "running" if status is None else "exited with %d" % status, lines[-30:], engine.err[-20:])


def wait_until(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(what)


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
class JackDeviceTest(unittest.TestCase):
    def setUp(self):
        self.server = JackServer()
        if self.server.error is not None:
            self.server.stop()
            self.skipTest("no JACK server: " + self.server.error)
        self.saved = {k: os.environ.get(k) for k in ("JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER")}
        os.environ.update(JACK_DEFAULT_SERVER=self.server.name, JACK_NO_START_SERVER="1")
        self.peer = AppPeer(timeout=TIMEOUT)
        self.engine = None

    def tearDown(self):
        if self.engine is not None:
            self.engine.kill()
        self.peer.close()
        self.server.stop()
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value

    def start(self):
        self.engine = Engine(self.peer.port)
        control = self.peer.accept()
        control.handshake(protocol="ControlSurfaceService", service="ControlSurfaceService")
        session = self.peer.accept()
        session.handshake(protocol="solvane/vantel_engine_configuration.engine_configuration",
                          service="engine_configuration")
        session.read_login_request()
        session.login_succeeded(jack_configuration())
        return session

    def test_device_opens_registers_ports_and_follows_the_server(self):
        session = self.start()
        [opened] = wait_for_calls(session, "engine_opened_audio_device", 1)
        self.assertEqual([a["value"] for a in opened["arguments"]], [48000, 256])

        ours = [p for p in self.server.ports() if p.startswith(CLIENT + ":")]
        self.assertEqual(sorted(ours), [CLIENT + ":In 1", CLIENT + ":Out 1-L", CLIENT + ":Out 1-R"])
        # The engine connects its ports after it reports the device open.
        wait_until(lambda: "system:playback_1" in self.server.connections().get(CLIENT + ":Out 1-L", []),
                   "Out 1-L reached system:playback_1")
        self.assertIn("Ignoring audio bus with an invalid channel mapping: Broken", "\n".join(self.engine.err))

        # The other clients' ports reach the application; ours never do.
        listed = [(c["arguments"][0]["value"], c["arguments"][1]["value"])
                  for c in calls(session, "add_audio_output_port") + calls(session, "add_audio_input_port")]
        self.assertIn(("system", "capture_1"), listed)
        self.assertIn(("system", "playback_2"), listed)
        self.assertNotIn(CLIENT, [client for client, _ in listed])

        connected = self.server.tool("jack_connect", "-s", self.server.name, CLIENT + ":Out 1-R",
                                     "system:playback_2")
        self.assertEqual(connected.returncode, 0, connected.stderr)
        self.assertIn(CLIENT + ":Out 1-R", self.server.connections()["system:playback_2"])

        # The application's bus and connection changes reach the running device.
        session.send_insert_item(11, "user_defined_audio_input_buses", 1,
                                 {"$class": "user_defined_audio_bus", "managed_object_ID": 20, "name": "In 2",
                                  "bus_type": "stereo", "channel_mapping": [1, 2]})
        wait_until(lambda: CLIENT + ":In 2-R" in self.server.ports(), "no ports for the new bus")
        session.send_value_change(20, "name", "Mic")
        wait_until(lambda: CLIENT + ":Mic-L" in self.server.ports() and CLIENT + ":Mic-R" in self.server.ports(),
                   "the bus's ports kept their names")
        self.assertNotIn(CLIENT + ":In 2-L", self.server.ports())
        session.send_insert_item(11, "audio_input_connections", 0,
                                 {"$class": "audio_io_device_connection", "managed_object_ID": 21, "channel": 2,
                                  "client_name": "system", "port_name": "capture_2"})
        wait_until(lambda: "system:capture_2" in self.server.connections().get(CLIENT + ":Mic-R", []),
                   "the new connection was not made")
        session.send_remove_item(11, "audio_input_connections", 0, delete=True)
        wait_until(lambda: not self.server.connections().get(CLIENT + ":Mic-R"), "the connection stayed")
        session.send_remove_item(11, "user_defined_audio_input_buses", 1, delete=True)
        wait_until(lambda: not any(p.startswith(CLIENT + ":Mic") for p in self.server.ports()),
                   "the removed bus's ports stayed")

        # A new buffer size asks the application for a restart; the engine keeps running meanwhile.
        resized = self.server.tool("jack_bufsize", "128")
        self.assertEqual(resized.returncode, 0, resized.stderr)
        wait_for_calls(session, "restart_engine", 1)
        self.assertIsNone(self.engine.process.poll())

        # The server dies: the application hears of it, and the model still takes changes.
        self.server.stop()
        [died] = wait_for_calls(session, "audio_backend_died", 1)
        self.assertEqual(died["arguments"][0]["value"], "Jack client was shutdown")
        session.send_value_change(1, "active_document_service_id", 0)
        wait_for_calls(session, "engine_closed_audio_device", 1)
        self.assertIsNone(self.engine.process.poll())

    def test_a_stopped_server_fails_the_open_with_the_status_text(self):
        self.server.stop()
        wait_until(lambda: "not running" in self.server.tool("jack_wait", "-s", self.server.name, "-c").stdout,
                   "the server is still there")
        session = self.start()
        [failed] = wait_for_calls(session, "engine_failed_to_open_audio_device", 1)
        self.assertIn("Unable to connect to the JACK server", failed["arguments"][0]["value"])



@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
class JackTransportTest(unittest.TestCase):
    """A project on the JACK device: its transport follows JACK's, and leads it as timebase master."""

    def setUp(self):
        self.server = JackServer()
        if self.server.error is not None:
            self.server.stop()
            self.skipTest("no JACK server: " + self.server.error)

    def tearDown(self):
        self.server.stop()

    def wait_for_state(self, state):
        wait_until(lambda: self.server.showtime()[0] == state, "JACK's transport is not " + state)

    def test_starts_and_stops_follow_jack_and_the_engine_keeps_time_as_master(self):
        # With JACK's own messages in the log: a race of the MIDI client would show there.
        environment = {"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1",
                       "OSTREL_DEBUG_JACK": "true"}
        with ProjectEngine(environment=environment, document=jack_configuration()) as p:
            seven = open_project_seven(p)
            transport = seven.document["transport"]["managed_object_ID"]

            # Another client starts JACK's transport: JACK waits in Starting until the application is ready.
            self.server.transport("play")
            seven.wait_for_call("transport_starting")
            time.sleep(0.2)
            self.assertEqual(self.server.showtime()[0], "Starting")
            self.assertEqual(seven.count_calls("transport_started"), 0)
            seven.session.send_operation_call(transport, "transport_ready_to_start")
            seven.wait_for_call("transport_started")
            self.wait_for_state("Rolling")

            since = len(seven.changes)
            self.server.transport("stop")
            seven.wait_for_call("transport_stopped", since=since)

            # The application starts: through JACK, which rolls once the application said it is ready.
            since = len(seven.changes)
            seven.session.send_operation_call(transport, "request_transport_start")
            seven.wait_for_call("transport_starting", since=since)
            seven.session.send_operation_call(transport, "transport_ready_to_start")
            seven.wait_for_call("transport_started", since=since)
            self.wait_for_state("Rolling")

            # As timebase master (the default) the engine gives JACK bars and beats: 4/4 at 120 beats per minute.
            def beats(bbt):
                return (bbt[0] - 1) * 4 + (bbt[1] - 1) + bbt[2] / 960.0

            wait_until(lambda: self.server.showtime()[1] is not None, "no bar/beat/tick from the engine")
            _, first, first_frame = self.server.showtime()
            time.sleep(1.0)
            _, later, later_frame = self.server.showtime()
            self.assertTrue(1 <= later[1] <= 4 and 0 <= later[2] < 960, later)
            # Two beats a second of the transport's own frames (48,000 a second), however late the server ran; a
            # few periods of slack for where in its cycle each reading fell.
            self.assertGreater(later_frame, first_frame)
            self.assertAlmostEqual(beats(later) - beats(first), (later_frame - first_frame) * 2.0 / 48000.0,
                                   delta=0.05)

            # The role follows "should_be_transport_sync_master" while the device runs.
            p.server.set_value(10, "should_be_transport_sync_master", False)
            wait_until(lambda: self.server.showtime()[1] is None, "the engine kept the timebase")
            p.server.set_value(10, "should_be_transport_sync_master", True)
            wait_until(lambda: self.server.showtime()[1] is not None, "the engine did not take the timebase again")

            since = len(seven.changes)
            seven.session.send_operation_call(transport, "request_transport_stop")
            seven.wait_for_call("transport_stopped", since=since)
            self.wait_for_state("Stopped")

            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)
            # The MIDI client's process callback never ran before the client it reads was stored.
            self.assertNotIn("called with a NULL client", "\n".join(p.engine.err + p.engine.out))

    def play(self, seven):
        """Another client starts JACK's transport, which waits in Starting until the project's transport is
        ready: it then rolls with the engine's bars."""
        transport = seven.document["transport"]["managed_object_ID"]
        since = len(seven.changes)
        self.server.transport("play")
        seven.wait_for_call("transport_starting", since=since)
        seven.session.send_operation_call(transport, "transport_ready_to_start")
        seven.wait_for_call("transport_started", since=since)
        self.wait_for_state("Rolling")
        self.assert_bars_advance()

    def assert_bars_advance(self):
        """The engine runs blocks: the bar/beat/tick it gives JACK as timebase master moves on."""
        wait_until(lambda: self.server.showtime()[1] is not None, "no bar/beat/tick from the engine")
        first = self.server.showtime()[1]
        wait_until(lambda: self.server.showtime()[1] not in (None, first), "the engine's bars stand still")

    def test_the_engine_closes_its_clients_before_it_ends(self):
        # A client left to die with its process stays in the server's graph, unfinished every cycle, until the server
        # sees the process gone and removes it ("ClientKill" in the verbose log, before it closes it). A client that
        # closes is closed on its own request.
        self.server.stop()
        self.server = JackServer(verbose=True)
        if self.server.error is not None:
            self.skipTest("no JACK server: " + self.server.error)
        environment = {"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1"}
        opened = {client: re.compile(r"ClientExternalOpen: uuid = \d+, name = %s\nJack: JackEngine::AllocateRefNum "
                                     r"ref = (\d+)\n" % re.escape(client)) for client in (CLIENT, "ostrel-midi")}
        with ProjectEngine(environment=environment, document=jack_configuration()) as p:
            open_project_seven(p)
            for client, pattern in opened.items():
                wait_until(lambda: pattern.search(self.server.log_text()), client + " opened")
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)
        # With no MIDI port open the MIDI client stays out of the server's graph, whose cycles wait for every client
        # in it.
        self.assertIsNone(re.search(r"ClientActivate ref = \d+ name = ostrel-midi\n", self.server.log_text()),
                          "the MIDI client joined the graph without a port")
        for client, pattern in opened.items():
            found = pattern.search(self.server.log_text())
            closed = "JackEngine::ClientExternalClose ref = %s\n" % found.group(1)
            wait_until(lambda: closed in self.server.log_text()[found.end():], client + " closed")
            log = self.server.log_text()
            during = log[found.end():log.index(closed, found.end())]
            killed = "JackEngine::ClientKill ref = %s\n" % found.group(1) in during
            self.assertFalse(killed, client + " was left to die with the engine")

    def test_a_stalled_server_holds_the_engine_back_and_it_plays_on_after(self):
        environment = {"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1"}
        with ProjectEngine(environment=environment, document=jack_configuration()) as p:
            seven = open_project_seven(p)
            self.play(seven)

            # No block runs while the server is stopped: longer than the audio watchdog waits before it asks.
            os.kill(self.server.process.pid, signal.SIGSTOP)
            try:
                time.sleep(10)
            finally:
                os.kill(self.server.process.pid, signal.SIGCONT)
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            time.sleep(1)
            self.assertEqual(seven.count_calls("device_stopped_responding"), 0)
            if p.server.calls("audio_backend_died"):
                # The server dropped our client meanwhile: the application reopens the device and the project.
                self.reopen(p, seven)
                self.play(seven)
            else:
                self.assert_bars_advance()
            self.assertIsNone(p.engine.process.poll(), p.engine.err)

            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def reopen(self, p, seven):
        """The application closes the device and opens it again with project 7, as after "audio_backend_died"."""
        p.server.set_value("engine_configuration", "active_document_service_id", 0)
        p.server.wait_for_call("engine_closed_audio_device")
        connected = seven.count_calls("engine_connected")
        p.server.set_value("engine_configuration", "active_document_service_id", 7)
        try:
            seven.wait(lambda: True if seven.count_calls("engine_connected") > connected else None,
                       "a new connection")
        except PeerTimeout as e:
            raise AssertionError("%s; engine threads %s; engine stderr %s"
                                 % (e, thread_states(p.engine.process.pid), p.engine.err[-30:])) from None

    def test_a_project_plays_again_when_the_device_is_reopened_after_the_server_dropped_it(self):
        environment = {"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1"}
        with ProjectEngine(environment=environment, document=jack_configuration()) as p:
            seven = open_project_seven(p)
            self.play(seven)
            self.server.stop()
            # The shutdown notice comes on JACK's thread and is posted to the engine's manager thread; a loaded
            # machine can hold either back for a while, a lost notice never arrives.
            try:
                p.server.wait_for_call("audio_backend_died", timeout=3 * TIMEOUT)
            except PeerTimeout as e:
                raise AssertionError("%s; engine threads %s; engine stderr %s"
                                     % (e, thread_states(p.engine.process.pid), p.engine.err[-20:])) from None
            self.server = JackServer(self.server.name)
            self.assertIsNone(self.server.error)
            self.reopen(p, seven)
            self.play(seven)
            self.assertEqual(seven.count_calls("device_stopped_responding"), 0)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    @unittest.skipUnless(shutil.which("gdb") and shutil.which("ss"), "needs gdb and ss to cut the client off")
    def test_a_project_plays_again_when_the_device_is_reopened_after_the_running_server_dropped_the_client(self):
        # The engine's request connection hangs up: the server takes the client for gone, removes it and closes its
        # notification socket, and runs its cycles on. libjack then calls the shutdown callback, unless the thread
        # that reads the notifications is held up: the engine must find the drop out by itself.
        environment = {"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1",
                       "OSTREL_DEBUG_JACK": "true"}
        for announced in (True, False):
            with self.subTest(announced=announced), tempfile.TemporaryDirectory() as scratch, \
                    ProjectEngine(environment=environment, document=jack_configuration()) as p:
                seven = open_project_seven(p)
                self.play(seven)
                pid = p.engine.process.pid
                request, notification = client_sockets(self.server, pid, CLIENT)
                # The notification reader itself hangs up, then (unannounced) waits in the open of a FIFO that
                # this test opens once the engine has reported the drop.
                fifo = os.path.join(scratch, "release")
                os.mkfifo(fifo)
                # gdb copies the path into the engine's heap; the engine frees it, or LeakSanitizer reports it.
                held = [] if announced else ['set $path = (char *) "%s"' % fifo, "call (int)close((int)open($path, 0))",
                                             "call (void)free($path)"]
                gdb = debugger(pid, reading_thread(pid, notification), "call (int)shutdown(%d, 2)" % request, *held)
                try:
                    wait_until(lambda: not any(port.startswith(CLIENT + ":") for port in self.server.ports()),
                               "the server kept the engine's client")
                    p.server.wait_for_call("audio_backend_died", timeout=3 * TIMEOUT)
                except (AssertionError, PeerTimeout) as e:
                    try:
                        wait_for_reader(fifo, gdb)
                        held_by = gdb.communicate(timeout=TIMEOUT)[0][-800:]
                    except AssertionError as released:
                        held_by = str(released)
                    raise AssertionError("%s; gdb: %s; %s" % (e, held_by, engine_report(p.engine))) from None
                try:
                    wait_for_reader(fifo, gdb)
                except AssertionError as e:
                    raise AssertionError("%s; %s" % (e, engine_report(p.engine))) from None
                self.assertRegex(gdb.communicate(timeout=3 * TIMEOUT)[0], r"(?m)^\$1 = 0$")
                # One report of the drop. The notification thread tells when it is not held; when it is, the engine
                # finds the drop out itself, unless libjack's process thread, whose wait for its next cycle fails
                # once the server has removed the client, tells first.
                found_out = any("dropped the client unannounced" in line for line in p.engine.err)
                told = any("The JACK server shut the client down" in line for line in p.engine.err)
                self.assertNotEqual(found_out, told, p.engine.err[-20:])
                if announced:
                    self.assertTrue(told, p.engine.err[-20:])
                self.assertIsNone(self.server.process.poll())
                self.assertIsNone(p.engine.process.poll(), p.engine.err)
                # The transport rolled on without the dropped client: the reopened one starts it from stopped.
                self.server.transport("stop")
                self.wait_for_state("Stopped")
                self.reopen(p, seven)
                self.play(seven)
                # The reopen left the engine's other client alone: libjack freed no client still open.
                self.assertFalse([line for line in p.engine.out if "clients are still allocated" in line],
                                 engine_report(p.engine))
                # The held notice of the first client, delivered late, does not take the new one down.
                self.assertEqual(len(p.server.calls("audio_backend_died")), 1)
                self.assertEqual(seven.count_calls("device_stopped_responding"), 0)
                # The next round's engine starts JACK's transport from where this one found it: stopped.
                self.server.transport("stop")
                self.wait_for_state("Stopped")
                p.server.close_configuration()
                self.assertEqual(p.engine.wait(), 0, engine_report(p.engine))


if __name__ == "__main__":
    unittest.main()
