"""A project with MIDI clock masters, the timecode component, the transport's clock slave and hardware-controller
mappings (an absolute knob on the tempo, a button on a parameter) opens, runs and closes in the real engine; and MIDI
through a JACK server (jackd with the dummy backend): notes from a JACK client through a project's note source and
out again, the clock master's clock, and the transport following an external clock, each checked at JACK's frames;
renders under clock sync, with the clock stopped and running, play their range at the project's tempo."""

import collections
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_engine_program import ENGINE, TIMEOUT, configuration  # noqa: E402
from test_jack import JackServer, wait_until  # noqa: E402
from test_note_routing import IDENTITY, NOTE_INPUT, routed_project  # noqa: E402
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer.errors import PeerTimeout  # noqa: E402
from apppeer.midi_service import MidiService  # noqa: E402
from apppeer.project import find_object, max_object_id, object_like  # noqa: E402

RATE = 48000  # the JACK server's nominal rate
PERIOD = 256
# The engine maps JACK's frames to its clock at the server's rate as it measures it over the last second or so of
# cycles; on a loaded machine the dummy server's real rate wanders (a run measured 44,300 frames a second), and
# between a message's arrival and its departure the map can move by up to 10 ms.
MAP_MOVE = RATE // 100


def add(schema, document, class_name, **values):
    """A new object of `class_name` with ids after every id of `document`."""
    return object_like(schema, class_name, max_object_id(document) + 1, **values)


def midi_project(schema, document):
    """`document` with two clock masters (one sending song positions) and a controller of two mapped controls."""
    # The masters name a destination of the document's (a weak reference).
    destination = add(schema, document, "direct_midi_note_destination")
    document["direct_midi_note_destinations"] = document.get("direct_midi_note_destinations", []) + [destination]
    chosen = {"$ref": destination["managed_object_ID"]}
    document["midi_clock_master_components"] = [
        add(schema, document, "midi_clock_master_component", selected_engine_destination=chosen)]
    document["midi_clock_master_components"].append(
        add(schema, document, "midi_clock_master_component", selected_engine_destination=chosen,
            enable_song_position_pointer=True))
    tempo = find_object(document["transport"], "tempo_value_atom")
    controller = add(schema, document, "hardware_controller_mappings", hardware_controller_id=5)
    document["hardware_controllers"] = [controller]
    knob = add(schema, document, "absolute_hardware_control_mappings", control_id=0)
    controller["hardware_controls"] = [knob]
    knob["parameter_mappings"] = [add(schema, document, "absolute_hardware_control_parameter_mapping",
                                      parameter={"$ref": tempo["managed_object_ID"]},
                                      min_normalized_value=0.0, max_normalized_value=1.0)]
    button = add(schema, document, "hardware_button_mappings", control_id=(2 << 56) | 9)
    controller["manually_mapped_hardware_controls"] = [button]
    button["pressed_action_mappings"]["action_mappings"] = [
        add(schema, document, "hardware_action_mapping", target_object={"$ref": tempo["managed_object_ID"]},
            engine_action_id=0)]
    return document


class MidiComponentsInAProjectTest(unittest.TestCase):
    def test_a_project_with_midi_components_and_hardware_mappings_runs_and_closes(self):
        with ProjectEngine() as p:
            seven = p.server.projects[7]
            midi_project(p.server.schema, seven.document)
            open_project_seven(p)
            # Let the graph run with the components for a while (the dummy device runs blocks in real time).
            time.sleep(1.0)
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)


# ---- MIDI through JACK

SENDER = os.environ.get("OSTREL_JACK_MIDI_SENDER")


class JackSender:
    """A JACK client with one MIDI output, "<name>:out" (the JACK tools send notes only), in a program of its own:
    after start_clock() it sends Start and then a Timing Clock every `period` frames, each at its exact frame; send()
    puts any message at the start of the next cycle. It is up when the constructor returns."""

    def __init__(self, name, server, period=0):
        if SENDER is None:
            raise unittest.SkipTest("OSTREL_JACK_MIDI_SENDER names the JACK MIDI sender")
        self.cycles = []  # (the server's frame at a cycle's start, the monotonic time its callback ran)
        self.ready = False
        self.answered = threading.Event()  # "ready", or the end of its output
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([SENDER, name, str(period)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors, text=True, env=server.env)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        self.answered.wait(TIMEOUT)
        if not self.ready:
            self.errors.seek(0)
            why = "the sender %s did not come up: %s; JACK server %r" % (name, self.errors.read()[-500:],
                                                                          server.messages())
            self.stop()
            raise AssertionError(why)

    def _read(self):
        for line in self.process.stdout:
            fields = line.split()
            if fields == ["ready"]:
                self.ready = True
                self.answered.set()
            elif len(fields) == 3 and fields[0] == "cycle":
                self.cycles.append((int(fields[1]), int(fields[2]) / 1e9))
        self.answered.set()

    def _command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def start_clock(self):
        self._command("start")

    def send(self, data):
        self._command("send " + " ".join("%02x" % byte for byte in data))

    def rate(self, since, until):
        """The server's frames a second between two monotonic times: the least-squares slope of its frame counts
        against the times this client's callbacks ran, whose lateness on a loaded machine averages out."""
        cycles = [(frame, at) for frame, at in list(self.cycles) if since <= at <= until]
        if len(cycles) < 16:
            raise AssertionError("too few JACK cycles to measure the server's rate: %d" % len(cycles))
        mean_frame = statistics.mean(frame for frame, _ in cycles)
        mean_time = statistics.mean(at for _, at in cycles)
        return (sum((frame - mean_frame) * (at - mean_time) for frame, at in cycles)
                / sum((at - mean_time) ** 2 for _, at in cycles))

    def stop(self):
        # The end of its input closes the client.
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.process.wait(TIMEOUT)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.thread.join(TIMEOUT)
            self.process.stdout.close()
            self.errors.close()


class Dump:
    """jack_midi_dump on the server, stamping each message with JACK's absolute frame."""

    def __init__(self, server, name):
        self.name = name
        self.process = subprocess.Popen(["stdbuf", "-oL", "jack_midi_dump", "-a", name], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, env=server.env)
        self.lines = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def events(self):
        """[(frame, [bytes])] of every message so far."""
        result = []
        for line in list(self.lines):
            frame, colon, rest = line.partition(":")
            if not colon or not frame.strip().isdigit():
                continue
            data = []
            for token in rest.split():
                if len(token) != 2:
                    break
                try:
                    data.append(int(token, 16))
                except ValueError:
                    break
            result.append((int(frame), data))
        return result

    def frames_of(self, data):
        return [frame for frame, message in self.events() if message == data]

    def stop(self):
        self.process.terminate()
        self.process.wait(TIMEOUT)
        self.thread.join(TIMEOUT)
        self.process.stdout.close()


def spacings(frames):
    return [b - a for a, b in zip(frames, frames[1:])]


def on_time_spacings(frames):
    """The spacing a clock from the one before, between consecutive clocks that came out at their own frames. The
    JACK output puts a message that reached it after its cycle at the start of the next one, a multiple of the period
    on the dummy server's count; on a loaded machine most of the engine's blocks can be that late, so those clocks
    are left out. A clock lost or doubled between two kept ones still changes the count the span is divided by."""
    kept = [(i, frame) for i, frame in enumerate(frames) if frame % PERIOD != 0]
    return [(b - a) / (j - i) for (i, a), (j, b) in zip(kept, kept[1:])]


def note_lengths(dump):
    """The frames from each note on of key 60 at the dump to the first note off after it, before the next on."""
    ons, offs = dump.frames_of([0x90, 60, 64]), dump.frames_of([0x80, 60, 64])
    lengths = []
    for on, following in zip(ons, ons[1:] + [None]):
        after = [off - on for off in offs if on <= off and (following is None or off < following)]
        if after:
            lengths.append(after[0])
    return lengths


def clock_master_to(schema, document, port):
    """Adds a clock master whose note source a direct MIDI output to `port` lists."""
    master = add(schema, document, "midi_clock_master_component", selected_engine_destination=None)
    document["midi_clock_master_components"] = document.get("midi_clock_master_components", []) + [master]
    pulled = add(schema, document, "selectable_note_source")
    master["source_to_pull"] = pulled
    output = add(schema, document, "direct_midi_note_destination", midi_device_name=port, midi_device_index=1,
                 sources=[{"$ref": pulled["managed_object_ID"]}])
    document["direct_midi_note_destinations"] = document.get("direct_midi_note_destinations", []) + [output]
    master["selected_engine_destination"] = {"$ref": output["managed_object_ID"]}
    return master


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
class MidiThroughJackTest(unittest.TestCase):
    """The engine's MIDI on a JACK server at 48 kHz in periods of 256 frames; its audio runs on the test device in
    real time.
    The dummy backend paces its periods by sleeping, so on a loaded machine JACK's frames fall behind the monotonic
    clock the engine's device runs on, and a late cycle on either side shifts the frames after it: the tests check
    medians and means over many events, which a lost or misplaced message or a wrong tempo moves but load does
    not."""

    def setUp(self):
        # A client that a loaded machine holds up misses the server's cycles and the MIDI in them (a run with
        # every core busy lost half of them); at a real-time priority no busy thread holds JACK's threads up.
        self.server = JackServer(realtime=True)
        self.tools = []
        if self.server.error is not None:
            self.server.stop()
            self.skipTest("no JACK server: " + self.server.error)

    def tearDown(self):
        for tool in reversed(self.tools):
            tool.stop()
        self.server.stop()

    def tool(self, tool):
        self.tools.append(tool)
        return tool

    def wait_for_port(self, port):
        """Waits for a JACK tool's port: the tests start one JACK client at a time, the next once the last is up
        (a loaded run that started the sequencer and the dump together had the server trigger the dump and the
        engine's client every cycle and neither finish)."""
        wait_until(lambda: port in self.server.ports(), port + " came up")

    def dump(self):
        dump = self.tool(Dump(self.server, "ostrel_dump"))
        self.wait_for_port("ostrel_dump:input")
        return dump

    def engine(self):
        # The clock master runs only in real time (not while rendering): the test device's real-time kind.
        return ProjectEngine(environment={"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1"},
                             document=configuration(device="real-time"))

    @staticmethod
    def midi_with_ports(p, *ports):
        """The MIDI service once the engine listed every port of `ports`."""
        midi = MidiService(p.server.wait_for_control(), timeout=TIMEOUT)

        def listed():
            names = {name for m in midi.messages() if m["kind"] == "PortsAdded" for _, name in m["ports"]}
            return all(port in names for port in ports)
        wait_until(listed, "the engine listed %s" % (ports,))
        return midi

    def assertSteady(self, between, expected):
        """Clocks `expected` frames apart: the median within 8 frames. A late cycle shifts the one clock after it,
        a step of the engine's map every clock after it, each a spacing of the window; clocks put at block starts,
        a wrong tempo or lost or doubled clocks move the median by 24 frames or more."""
        self.assertAlmostEqual(statistics.median(between), expected, delta=8, msg=(expected, between))

    def wait_for_output(self, port):
        wait_until(lambda: self.server.connections().get(port), "the engine's output reached " + port)

    def test_notes_from_a_jack_client_play_through_a_projects_note_source_at_their_frames(self):
        # jack_midiseq: key 60 on at frame 0 and off at frame 2,000 of every 24,000 frames.
        self.tool(Child(["jack_midiseq", "seq", "24000", "0", "60", "2000"], self.server.env))
        self.wait_for_port("seq:out")
        dump = self.dump()
        with self.engine() as p:
            routed_project(p.server.schema, p.server.projects[7].document, "ostrel_dump:input")
            midi = self.midi_with_ports(p, "seq:out", "ostrel_dump:input")
            midi.send("OpenInput", 0, "seq:out")
            midi.send("CreateNoteInput", 0, NOTE_INPUT, True)
            midi.send("SetNoteInputFilter", 0, NOTE_INPUT, [(0xE0, 0x80)])
            midi.send("SetNoteInputKeyTable", 0, NOTE_INPUT, IDENTITY)
            midi.send("SetNoteInputVelocityTable", 0, NOTE_INPUT, IDENTITY)
            midi.send("SetNoteInputConsumes", 0, NOTE_INPUT, True)
            open_project_seven(p)
            self.wait_for_output("ostrel_dump:input")
            try:
                wait_until(lambda: len(dump.frames_of([0x90, 60, 64])) >= 4, "four note ons at the dump")
            except AssertionError:
                raise AssertionError("dump %r; connections %r; MIDI %r; JACK server %r; threads %r; engine out %s; "
                                     "engine %s" % (dump.lines[-5:], self.server.connections(), midi.messages()[-10:],
                                                    self.server.messages(), self.server.client_threads(),
                                                    "\n".join(p.engine.out[-10:]), "\n".join(p.engine.err[-20:])))
            # The first note can come out with its off at once: what the sequence sent before the output was
            # connected waits in the queue.
            wait_until(lambda: len(note_lengths(dump)) >= 6, "six notes at the dump %r" % (dump.lines[-20:],))
            lengths = note_lengths(dump)[1:]
            ons = dump.frames_of([0x90, 60, 64])[1:]
            # Each arrival keeps its frame within the block it is played in: the spacing of the sequence survives
            # the trip through the input ring, the project and the output queue, to a period and the movement of
            # the engine's map of JACK's frames.
            between = spacings(ons)
            self.assertAlmostEqual(statistics.median(lengths), 2000, delta=PERIOD + MAP_MOVE, msg=(lengths, between))
            self.assertAlmostEqual(statistics.median(between), 24000, delta=PERIOD + MAP_MOVE, msg=between)
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_every_note_from_a_jack_client_comes_out_once(self):
        # Counted, not timed: each key's note on and off, a few keys a cycle, each message reaches the dump once and
        # a key's off after its on, however late a loaded machine lets them through. Key 127 is the probe that shows
        # the route is up.
        sender = self.tool(JackSender("ostrel_notes", self.server))
        dump = self.dump()
        with self.engine() as p:
            routed_project(p.server.schema, p.server.projects[7].document, "ostrel_dump:input")
            midi = self.midi_with_ports(p, "ostrel_notes:out", "ostrel_dump:input")
            midi.send("OpenInput", 0, "ostrel_notes:out")
            midi.send("CreateNoteInput", 0, NOTE_INPUT, True)
            midi.send("SetNoteInputFilter", 0, NOTE_INPUT, [(0xE0, 0x80)])
            midi.send("SetNoteInputKeyTable", 0, NOTE_INPUT, IDENTITY)
            midi.send("SetNoteInputVelocityTable", 0, NOTE_INPUT, IDENTITY)
            midi.send("SetNoteInputConsumes", 0, NOTE_INPUT, True)
            open_project_seven(p)
            self.wait_for_output("ostrel_dump:input")

            def probed():
                sender.send([0x90, 127, 127])
                sender.send([0x80, 127, 64])
                return dump.frames_of([0x90, 127, 127])
            wait_until(probed, "the probe at the dump %r; MIDI %r" % (dump.lines[-5:], midi.messages()[-5:]))

            def next_cycle():
                seen = len(sender.cycles)
                wait_until(lambda: len(sender.cycles) > seen, "the sender's next cycle")

            sent = []
            keys = list(range(127))
            for at in range(0, len(keys) + 4, 4):
                batch = [[0x90, key, 1 + key] for key in keys[at:at + 4]]
                batch += [[0x80, key, 64] for key in keys[max(at - 4, 0):at]]
                for message in batch:
                    sender.send(message)
                sent += batch
                next_cycle()

            def received():
                return [message for _, message in dump.events() if len(message) == 3 and message[1] != 127]
            try:
                wait_until(lambda: len(received()) >= len(sent), "every note at the dump")
            finally:
                counted = collections.Counter(map(tuple, received()))
                self.assertEqual(counted, collections.Counter(map(tuple, sent)),
                                 "lost %r, added %r" % (collections.Counter(map(tuple, sent)) - counted,
                                                        counted - collections.Counter(map(tuple, sent))))
            order = [tuple(message) for message in received()]
            for key in keys:
                self.assertLess(order.index((0x90, key, 1 + key)), order.index((0x80, key, 64)), key)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_the_clock_master_sends_24_clocks_per_beat_at_their_frames(self):
        frames = self.tool(JackSender("ostrel_frames", self.server))
        dump = self.dump()
        with self.engine() as p:
            seven = p.server.projects[7]
            clock_master_to(p.server.schema, seven.document, "ostrel_dump:input")
            self.midi_with_ports(p, "ostrel_dump:input")
            open_project_seven(p)
            self.wait_for_output("ostrel_dump:input")
            # The clock runs while the transport is stopped: at 120 beats per minute 48 a second of the engine's
            # clock, which lie on JACK's frames at the server's real rate, measured over the same stretch (one every
            # 1,000 frames at the nominal rate). Only clocks that were on time tell their frames; at least 100
            # spacings of them are waited for.
            wait_until(lambda: len(dump.frames_of([0xF8])) >= 5, "clocks at the dump %r" % (dump.lines[-5:],))
            since = time.monotonic()
            wait_until(lambda: len(on_time_spacings(dump.frames_of([0xF8])[5:])) >= 100,
                       "100 spacings of clocks on time at the dump", timeout=2 * TIMEOUT)
            until = time.monotonic()
            between = on_time_spacings(dump.frames_of([0xF8])[5:])
            self.assertSteady(between, frames.rate(since, until) / 48)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_the_transport_follows_an_external_clock_from_jack(self):
        # 100 beats per minute: 48,000 * 60 / 100 / 24 = 1,200 frames per clock. The engine's clock master shows
        # the transport's tempo: its clocks follow the transport.
        sender = self.tool(JackSender("ostrel_clock", self.server, period=1200))
        dump = self.dump()
        with self.engine() as p:
            seven = p.server.projects[7]
            document = seven.document
            source = add(p.server.schema, document, "direct_midi_note_source", midi_device_name="ostrel_clock:out",
                         midi_device_index=2)
            document["direct_midi_note_sources"] = [source]
            document["transport"]["midi_clock_slave_component"] = add(
                p.server.schema, document, "midi_clock_slave_component",
                selected_engine_source={"$ref": source["managed_object_ID"]})
            clock_master_to(p.server.schema, document, "ostrel_dump:input")
            self.midi_with_ports(p, "ostrel_clock:out", "ostrel_dump:input")
            open_project_seven(p)
            self.wait_for_output("ostrel_dump:input")
            wait_until(lambda: self.server.connections().get("ostrel_clock:out"), "the engine opened the clock")
            transport = document["transport"]["managed_object_ID"]
            seven.session.send_operation_call(transport, "request_synchronize_to_midi_clock_beat")
            time.sleep(0.3)
            since = len(seven.changes)
            sender.start_clock()
            seven.wait_for_call("transport_started", since=since)
            # The tempo filter settles within a fraction of a second; two seconds later the master's clocks keep
            # the external clock's spacing.
            time.sleep(2.0)
            first = len(dump.frames_of([0xF8]))
            wait_until(lambda: len(dump.frames_of([0xF8])) >= first + 80, "80 more clocks at the dump")
            between = spacings(dump.frames_of([0xF8])[first:first + 81])
            # The slave's catch-up and nudging follow the clocks' arrival times, which late cycles on a loaded
            # machine shift by a period or more: the master's clocks then bunch and gap (a loaded run measured
            # spacings from 293 to 3,585 frames, median 974), so the tempo is checked as the mean over the window,
            # which only its two ends' clocks move: 120 beats per minute, the transport's own, would be 1,000 frames.
            self.assertAlmostEqual(statistics.mean(between), 1200, delta=100, msg=between)
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_a_render_under_midi_clock_sync_plays_its_range_at_the_projects_tempo(self):
        # The external clock at 100 beats per minute (1,200 frames a clock), the project at 120: one beat renders
        # to 24,000 frames, offline and in real time, whether the clock is stopped or runs.
        sender = self.tool(JackSender("ostrel_clock", self.server, period=1200))
        directory = tempfile.mkdtemp(prefix="clock-render-e2e-")
        self.addCleanup(shutil.rmtree, directory, True)
        with self.engine() as p:
            schema = p.server.schema
            seven = p.server.projects[7]
            document = seven.document
            find_object(document["transport"], "tempo_value_atom")["value"] = 120.0
            source = add(schema, document, "direct_midi_note_source", midi_device_name="ostrel_clock:out",
                         midi_device_index=2)
            document["direct_midi_note_sources"] = [source]
            document["transport"]["midi_clock_slave_component"] = add(
                schema, document, "midi_clock_slave_component",
                selected_engine_source={"$ref": source["managed_object_ID"]})
            document["queued_rendering_tasks"] = []
            self.midi_with_ports(p, "ostrel_clock:out")
            open_project_seven(p)
            wait_until(lambda: self.server.connections().get("ostrel_clock:out"), "the engine opened the clock")
            transport = document["transport"]["managed_object_ID"]
            seven.session.send_operation_call(transport, "request_synchronize_to_midi_clock_beat")
            for running in (False, True):
                if running:
                    since = len(seven.changes)
                    sender.start_clock()
                    seven.wait_for_call("transport_started", since=since)
                    # The follower's tempo settles on the clock's before the renders.
                    time.sleep(1.0)
                for real_time in (False, True):
                    label = "clock %s, %s" % ("running" if running else "stopped",
                                              "real time" if real_time else "offline")
                    path = os.path.join(directory, "%s-%s.wav" % (running, real_time))
                    frames = self.render_beat(p, seven, path, real_time)
                    self.assertEqual(frames, 24000, label)
            self.assertIsNone(p.engine.process.poll(), p.engine.err)
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def render_beat(self, p, seven, path, real_time):
        """Renders the transport's output over beat 0 to 1 into `path`, which must succeed; its frames."""
        schema, document = p.server.schema, seven.document
        sub = add(schema, document, "audio_rendering_sub_task", output_index=0,
                  source_object={"$external": str(document["transport"]["managed_object_ID"])}, output_file=path,
                  streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
        task = object_like(schema, "rendering_task", max_object_id(sub) + 1, start_beat_time=0.0, end_beat_time=1.0,
                           real_time=real_time, dither=False, bit_depth="float32", sub_tasks=[sub])
        queue = document["queued_rendering_tasks"]
        seven.session.send_insert_item(document["managed_object_ID"], "queued_rendering_tasks", len(queue), task)
        queue.append(task)
        since = len(seven.changes)
        seven.session.send_operation_call(document["managed_object_ID"], "ask_engine_to_process_render_queue", [],
                                          sync=False)
        finished = seven.wait(lambda: [c for c in seven.changes[since:] if c["kind"] == "call"
                                       and c["operation"] == "finished_rendering"] or None, "the render of " + path)
        errors = [c for c in seven.changes[since:] if c["kind"] == "call" and "error" in c["operation"]]
        self.assertEqual(finished[0]["arguments"][0]["value"], True, (finished, errors, p.engine.err[-10:]))
        with open(path, "rb") as f:
            wav = f.read()
        at = wav.index(b"data")
        channels, = struct.unpack_from("<H", wav, wav.index(b"fmt ") + 10)
        return struct.unpack_from("<I", wav, at + 4)[0] // (4 * channels)

    def test_messages_from_a_jack_client_that_no_note_input_takes_reach_the_application(self):
        sender = self.tool(JackSender("ostrel_keys", self.server))
        with self.engine() as p:
            midi = self.midi_with_ports(p, "ostrel_keys:out")
            midi.send("OpenInput", 4, "ostrel_keys:out")
            wait_until(lambda: self.server.connections().get("ostrel_keys:out"), "the engine opened the input")
            mark = midi.mark()
            # The connection can exist a cycle before the engine's port reads it: what a loaded machine drops then
            # is sent again.
            for attempt in range(10):
                sender.send([0xB0, 7, 100])
                sender.send([0xF0, 0x7D, 0x01, 0x02, 0xF7])
                try:
                    midi.wait_for("InputSysex", since=mark, timeout=2)
                    break
                except PeerTimeout:
                    if attempt == 9:
                        raise
            short = midi.wait_for("InputShortMessage", since=mark)
            self.assertEqual((short["input"], short["message"]), (4, 0x6407B0))
            sysex = midi.wait_for("InputSysex", since=mark)
            self.assertEqual((sysex["input"], bytes(sysex["data"])), (4, bytes([0xF0, 0x7D, 0x01, 0x02, 0xF7])))
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)

    def test_a_control_scripts_note_latch_holds_its_notes_until_the_next_chord(self):
        dump = self.dump()
        with self.engine() as p:
            document = p.server.projects[7].document
            routed_project(p.server.schema, document, "ostrel_dump:input")
            script = document["control_script_note_sources"][0]
            script["note_latch"] = add(p.server.schema, document, "note_latch_component", enabled=True)
            midi = self.midi_with_ports(p, "ostrel_dump:input")
            midi.add_virtual_ports(["keys"], [])
            midi.send("OpenInput", 0, "keys")
            midi.send("CreateNoteInput", 0, NOTE_INPUT, True)
            open_project_seven(p)
            self.wait_for_output("ostrel_dump:input")

            def all_notes():
                return [tuple(m) for _, m in dump.events() if m and m[0] & 0xE0 == 0x80]
            # The connection can exist a cycle before the engine's port reads it: a first chord (key 0) is played
            # until it reaches the dump, and the test counts from there.
            for attempt in range(10):
                midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x90, 0, 1)
                midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x80, 0, 0)
                try:
                    wait_until(lambda: (0x90, 0, 1) in all_notes(), "the first chord at the dump", timeout=2)
                    break
                except AssertionError:
                    if attempt == 9:
                        raise
            # What the attempts put out comes before a second chord (key 1), which the test counts from: the
            # engine and JACK keep the order, where a pause would have to outlast a loaded machine's delays.
            midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x90, 1, 1)
            midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x80, 1, 0)
            wait_until(lambda: (0x90, 1, 1) in all_notes(), "the second chord at the dump %r" % (all_notes(),))
            settled = all_notes().index((0x90, 1, 1)) + 1

            def notes():
                return all_notes()[settled:]
            # Every key is up: the next note starts a new chord, which ends the latched one.
            midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x90, 60, 100)
            midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x80, 60, 0)
            wait_until(lambda: len(notes()) >= 2, "the latched note at the dump %r" % (all_notes(),))
            time.sleep(0.5)
            self.assertEqual(sorted(m[:2] for m in notes()), [(0x80, 1), (0x90, 60)], "the key's release is held back")
            self.assertIn((0x90, 60, 100), notes())
            midi.send("InjectIntoNoteInput", 0, NOTE_INPUT, 0x90, 64, 90)
            wait_until(lambda: len(notes()) >= 4, "the next chord at the dump %r" % (notes(),))
            self.assertEqual(sorted(m[:2] for m in notes()[2:4]), [(0x80, 60), (0x90, 64)], notes())
            p.server.close_configuration()
            self.assertEqual(p.engine.wait(), 0, p.engine.err)


class Child:
    """A JACK tool run for one test."""

    def __init__(self, arguments, env):
        self.process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    def stop(self):
        self.process.terminate()
        self.process.wait(TIMEOUT)


if __name__ == "__main__":
    unittest.main()
