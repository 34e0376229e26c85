"""One case: the project of a seed played on the changed engine while its changes arrive, and each state it passes
through opened fresh in an engine of its own; the outputs compared window by window.

Windows lie by frame counts in the captures. While the tempo stays and the transport runs from beat 0, frame f is
beat f / frames-per-beat, so the position the barrier reads after a change bounds the change's frame from above, and
the window starts SETTLE frames past that bound, beyond every fade the engine states. The fresh engine's window
starts at the same frame modulo 128, where the phase-free sources repeat. After a change that moves the beat grid
(tempo, a transport restart), which ends a sequence, the window is the end of the capture instead, placed by the
wall clock, which the device's pacing never outruns.
"""

import array
import copy
import math
import os
import shutil
import struct
import tempfile
import time

from apppeer.schema import ID_MEMBER

from . import changes as C
from . import project as P
from .compare import compare
from .engine import BLOCK, OUTPUTS, RATE, RECORD_LAG, Engine, EngineFailed

FRAMES_PER_BEAT = RATE * 60.0 / P.TEMPO
# Past the barrier's bound: fades (tens of milliseconds), a device's wake, a send's or a group's compensation.
SETTLE = 48 * BLOCK
WINDOW = 32 * BLOCK
# The metronome's windows hold three clicks at the project's tempo.
CLICK_WINDOW = round(3 * FRAMES_PER_BEAT)
# The fresh engine's first frames: its own start and fades; and all it keeps.
FRESH_START = 64 * BLOCK
FRESH_CAPTURE = 8 * RATE
PHASE = 128
LAUNCH_IDS = 1 << 30
# A fresh engine whose window the wall clock places plays at real time: what its start and launches take under load
# then costs a quarter of the capture it would take at four times real time.
GRID_FRESH_DEVICE = "real-time"
GRID_FRESH_SPEED = RATE
RENDER_BEATS = 2.0


class Failure(Exception):
    """A case that failed: `kind` ("sanitizer", "crash", "hang", "refused", "differs"), where, and how."""

    def __init__(self, kind, details, state=None):
        super().__init__(f"{kind}: {details}")
        self.kind = kind
        self.details = details
        self.state = state


def block_ceil(frame):
    return -(-int(frame) // BLOCK) * BLOCK


def drones(document):
    """Every drone device of the document (devices whose contents have no note input)."""
    return [o for o in P.objects(document).values()
            if o["$class"] == "native_device" and not o.get("has_note_input")]


def wake_all(engine, document):
    for device in drones(document):
        for batch in C._wake(device):
            send_batch(engine, batch)


def _sendable(item):
    """An object sent as data: references to objects outside it become external references."""
    inside = set(P.objects(item))

    def convert(value):
        if isinstance(value, dict):
            if set(value) == {"$ref"} and value["$ref"] not in inside:
                return {"$external": str(value["$ref"])}
            return {k: (v if k == "$class" else convert(v)) for k, v in value.items()}
        if isinstance(value, list):
            return [convert(v) for v in value]
        return value

    return convert(copy.deepcopy(item))


def send_batch(engine, batch):
    session = engine.session
    requests = []
    for request in batch:
        op = request[0]
        if op == "insert":
            _, owner, member, index, item = request
            requests.append(session.insert_item(owner, member, index,
                                                item if isinstance(item, int) else _sendable(item)))
        elif op == "remove":
            _, owner, member, index, delete = request
            requests.append(session.remove_item(owner, member, index, delete))
        elif op == "remove_all":
            requests.append(session.remove_all_items(request[1], request[2]))
        elif op == "value":
            requests.append(session.value_change(request[1], request[2], request[3]))
        elif op == "pointer":
            requests.append(session.set_pointer(request[1], request[2], request[3]))
        elif op == "call":
            requests.append(session.operation_call(request[1], request[2], request[3]))
        else:
            raise ValueError(f"unknown request {request!r}")
    engine.send(requests)


def restart(engine):
    transport = engine.document["transport"][ID_MEMBER]
    since = len(engine.project.changes)
    engine.session.send_operation_call(transport, "request_transport_stop")
    await_call(engine, "transport_stopped", since)
    engine.start()


def await_call(engine, operation, since):
    try:
        engine.project.wait_for_call(operation, since=since)
    except Exception as e:
        raise engine.failure(f"the engine did not call {operation}", e) from None


def comparison(project, sources, unaligned, held=False):
    """How an output that the sources `sources` (ids) reach compares: "exact" where only phase-free sources reach
    it, "level" (or "beats") else, "skip" where a replaced launcher clip reaches it (the fresh project holds the new
    clip idle, the changed engine may go on with either), "held" where a note track reaches it while, with `held`,
    the instruments hold keys the fresh project never played."""
    kinds = set()
    for source in sources:
        kinds |= P.contributors(project, source)
    loose = {"note", "metronome", "chased", "launcher"} | ({"clip"} if unaligned else set())
    if "replaced" in kinds:
        return "skip"
    if held and "note" in kinds:
        return "held"
    return "beats" if kinds == {"metronome"} else "level" if kinds & loose else "exact"


def output_modes(project, unaligned):
    """The comparison of each output channel (see comparison)."""
    modes = []
    for destination in project.document["engine_hardware_audio_destinations"]:
        mode = comparison(project, [source["$ref"] for source in destination["sources"]], unaligned,
                          project.past_notes)
        modes += [mode, mode]
    return modes + ["exact"] * (OUTPUTS - len(modes))


def render_mode(project, unaligned):
    """The comparison of the master track's render: by what reaches the master track, whichever outputs it feeds.
    The render plays from beat 0, where both engines' instruments take the first note's key."""
    master = project.document["track_group"]["master_track"]
    return comparison(project, [master["post_fader_source"][ID_MEMBER]], unaligned)


class State:
    """One state a case passes through: the document the fresh engine opens (references to deleted objects taken
    out), the launcher clips it launches, each output channel's comparison and the render's, and the changed engine's
    window start."""

    def __init__(self, project, start, unaligned):
        self.document = P.without_dangling(copy.deepcopy(project.document))
        self.launched = set(project.launched)
        self.modes = output_modes(project, unaligned)
        self.render_mode = render_mode(project, unaligned)
        self.start = start


def launch(engine, document, clips):
    """Launches the launcher clips `clips` (ids) that the document still holds, in one batch as the application does
    as the transport starts, and waits until the engine says each launched. One batch starts them on one grid tick:
    launched one after another they start a beat or more apart, and clips of one file would then sum at a phase the
    tempo sets (a beat is a whole number of the tone's cycles at one tempo and not at another), which the changed
    engine, launched at the project's tempo, and a fresh one at another tempo do not share."""
    held = P.objects(document)
    # The actions are the engine's for a moment only: ids of their own, apart from the document's.
    ids = P.Ids(LAUNCH_IDS)
    batch = []
    for clip in sorted(c for c in clips if c in held):
        track = P.owner_track(document, clip)
        if not P.runs(document, track):
            # A track that does not run launches nothing, and is silent whatever it holds.
            continue
        action = ids.build(engine.schema, "launch_clip_quantized_queued_matrix_action", clip={"$external": str(clip)})
        batch.append(("pointer", track[ID_MEMBER], "queued_matrix_action", action))
    if not batch:
        return
    project = engine.project
    since = len(project.changes)
    send_batch(engine, batch)

    def all_launched():
        calls = [c for c in project.changes[since:] if c["kind"] == "call" and c["operation"] == "launched_on_engine"]
        return calls if len(calls) >= len(batch) else None

    try:
        project.wait(all_launched, f"{len(batch)} launched_on_engine")
    except Exception as e:
        raise engine.failure("a launcher clip did not launch", e) from None


def render(engine, document, path):
    """Renders beats 0 to RENDER_BEATS of the master track offline into a float WAV file at `path`, as the
    application queues a render while the project is open; the left channel's samples."""
    master = document["track_group"]["master_track"][ID_MEMBER]
    ids = P.Ids(LAUNCH_IDS + (1 << 20))
    sub = ids.build(engine.schema, "audio_rendering_sub_task", output_index=0, source_object={"$external": str(master)},
                    output_file=path, streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
    task = ids.build(engine.schema, "rendering_task", start_beat_time=0.0, end_beat_time=RENDER_BEATS, real_time=False,
                     dither=False, bit_depth="float32", sub_tasks=[sub])
    since = len(engine.project.changes)
    session = engine.session
    send_batch(engine, [("insert", document[ID_MEMBER], "queued_rendering_tasks", 0, task)])
    session.send_operation_call(document[ID_MEMBER], "ask_engine_to_process_render_queue", [])
    try:
        finished = engine.project.wait_for_call("finished_rendering", since=since)
    except Exception as e:
        raise engine.failure("the render did not finish", e) from None
    if not finished["arguments"][0]["value"]:
        raise Failure("render", f"the engine could not render: {finished['arguments']}")
    return read_float_wav(path)[0::2]


def read_float_wav(path):
    """The interleaved samples of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"data")
    size = struct.unpack_from("<I", data, at + 4)[0]
    samples = array.array("f")
    samples.frombytes(data[at + 8:at + 8 + size // 4 * 4])
    return samples


def grid_window_start(elapsed, speed, window):
    """The first frame a fresh engine's window may start at when the wall clock places it, `elapsed` seconds after
    its start was asked for, on a device that plays `speed` frames a second and never outruns that pace (no frame
    played since lies later); a hang when its capture has no room left for the window."""
    earliest = max(FRESH_START, block_ceil(elapsed * speed + 2 * BLOCK + SETTLE))
    if earliest + PHASE + window + 8 * BLOCK > FRESH_CAPTURE:
        raise Failure("hang", f"opened fresh: the transport took too long to settle ({elapsed:.1f} s)")
    return earliest


def lead_in(sequence):
    """The beats a transport restarted by `sequence` plays before beat 0, where every clip begins: from a start
    before it."""
    starts = [c["value"] for c in sequence if c["kind"] == "transport_value" and c["member"] == "playback_start_time"
              and math.isfinite(c["value"])]
    return max([0.0] + [-start for start in starts])


def capture_frames(changes, window, lead=0.0):
    """The changed engine's capture for a sequence of `changes` changes compared over windows of `window` frames,
    with room for a restart's `lead` beats before beat 0."""
    per_change = SETTLE + round(FRAMES_PER_BEAT) + window + 4 * BLOCK + 2 * RATE // 10
    return RATE + (changes + 2) * (per_change + RATE // 2) + round(lead * FRAMES_PER_BEAT)


class Case:
    """The project of `seed` and a change sequence; `run()` raises Failure or returns the windows it compared."""

    def __init__(self, options, seed, sequence):
        self.options = options
        self.seed = seed
        self.sequence = sequence

    def project(self):
        return P.build_project(self.options.schema, self.seed, self.options.media,
                               with_metronome=self.options.metronome(self.seed))

    def run(self):
        work = tempfile.mkdtemp(prefix=f"change-fuzz-{self.seed}-", dir=self.options.work_dir)
        try:
            return self._run(work)
        finally:
            if not self.options.keep:
                shutil.rmtree(work, ignore_errors=True)

    def _run(self, work):
        project = self.project()
        window = CLICK_WINDOW if project.metronome else WINDOW
        capture = capture_frames(len(self.sequence), window, lead_in(self.sequence))
        states = []
        os.makedirs(os.path.join(work, "changed"))
        with Engine(self.options.engine, self.options.schema, copy.deepcopy(project.document),
                    os.path.join(work, "changed"), self.options.device, capture, self.options.timeout) as engine:
            try:
                self._play(engine, project, states, window, capture)
                rendered = render(engine, project.document, os.path.join(work, "changed", "render.wav")) \
                    if self._renders() else None
                captured = engine.finish()
            except EngineFailed as e:
                raise Failure(e.kind, e.details, len(states)) from None
        for index, state in enumerate(states):
            fresh_dir = os.path.join(work, f"fresh-{index}")
            os.makedirs(fresh_dir)
            last = rendered is not None and index == len(states) - 1
            fresh, earliest, fresh_render = self._fresh(state, window, fresh_dir, last)
            if last:
                difference = compare(state.render_mode, rendered, fresh_render, P.PITCHES)
                if difference is not None:
                    raise Failure("differs", f"the master track's render after change {index}: {difference}", index)
            start = state.start
            b0 = earliest + (start - earliest) % PHASE
            for channel, mode in enumerate(state.modes):
                if mode == "skip":
                    continue
                a = captured[channel][start:start + window]
                b = fresh[channel][b0:b0 + window]
                difference = compare(mode, a, b, P.PITCHES, held=P.NOTE_KEYS)
                if difference is not None:
                    raise Failure("differs", f"output channel {channel + 1} ({mode}), after change {index}: "
                                             f"{difference} (frames {start}.. of the changed engine's capture, "
                                             f"{b0}.. of the fresh one's)", index)
        return len(states)

    def _renders(self):
        # The render's length in frames is where a tempo the engine did not take shows most plainly.
        return self.options.renders(self.seed) or any(c["kind"] == "tempo" for c in self.sequence)

    def _play(self, engine, project, states, window, capture):
        wake_all(engine, project.document)
        engine.start()
        started = time.monotonic()
        launch(engine, project.document, project.launched)
        engine.wait_for_position(0.25)
        position = engine.barrier()
        self._record(states, project, position, False)
        for change in self.sequence:
            self._wait_past(engine, states[-1].start + window)
            since = len(engine.project.changes)
            batches = C.apply(project, copy.deepcopy(change))
            if batches is None:
                continue
            for batch in batches:
                if batch == [("restart",)]:
                    restart(engine)
                elif batch[0][0] == "await":
                    await_call(engine, batch[0][1], since)
                else:
                    send_batch(engine, batch)
                position = engine.barrier()
            if change["kind"] in C.UNALIGNING:
                # A project opened fresh is compared from beat 0 on, where its clips begin (see _fresh).
                engine.wait_for_position(0.0)
                # The rest of the capture, placed by the wall clock: the device never runs ahead of its pace.
                bound = block_ceil((time.monotonic() - started) * RATE * self.options.speed + 2 * BLOCK)
                start = max(bound + SETTLE, capture - window - 4 * BLOCK) // BLOCK * BLOCK
                if start + window > capture:
                    raise Failure("hang", "the capture ended before the last change settled", len(states))
                states.append(State(project, start, True))
                until = started + (capture + 8 * BLOCK) / (RATE * self.options.speed)
                while time.monotonic() < until:
                    engine.check("playing out")
                    time.sleep(0.02)
                return
            self._record(states, project, position, False)
        self._wait_past(engine, states[-1].start + window)

    def _record(self, states, project, position, unaligned):
        # An instrument that a change put in place sounds from the next note (one every beat).
        notes = FRAMES_PER_BEAT if "note" in project.kinds.values() else 0
        states.append(State(project, block_ceil(position * FRAMES_PER_BEAT + RECORD_LAG + SETTLE + notes), unaligned))

    def _wait_past(self, engine, frame):
        engine.wait_for_position(frame / FRAMES_PER_BEAT, timeout=self.options.timeout + frame / RATE)

    def _fresh(self, state, window, work, renders=False):
        """The fresh engine's capture of the state's document, the first frame a window may start at there and, with
        `renders`, its render (cached by the document's text: a shrink runs the same states again and again)."""
        key = repr((state.document, sorted(state.launched), renders))
        cached = self.options.cache.get(key)
        if cached is not None:
            return cached
        document = state.document
        moves_grid = self._moves_grid(document)
        device = GRID_FRESH_DEVICE if moves_grid else self.options.fresh_device
        with Engine(self.options.engine, self.options.schema, copy.deepcopy(document), work,
                    device, FRESH_CAPTURE, self.options.timeout) as fresh:
            try:
                wake_all(fresh, document)
                asked = time.monotonic()
                fresh.start()
                started = time.monotonic()
                launch(fresh, document, state.launched)
                if moves_grid:
                    # From a start before beat 0 the clips begin only there; the window lies past it.
                    fresh.wait_for_position(0.0)
                    earliest = grid_window_start(time.monotonic() - asked, GRID_FRESH_SPEED, window)
                    time.sleep(max(0.0, started + (earliest + PHASE + window + 8 * BLOCK) / GRID_FRESH_SPEED + 0.3
                                   - time.monotonic()))
                else:
                    fresh.wait_for_position(None)
                    position = fresh.barrier()
                    earliest = max(FRESH_START, block_ceil(position * FRAMES_PER_BEAT + RECORD_LAG + SETTLE))
                    if earliest + PHASE + window + 8 * BLOCK > FRESH_CAPTURE:
                        raise Failure("hang", "opened fresh: the transport took too long to settle")
                    fresh.wait_for_position((earliest + PHASE + window + 4 * BLOCK) / FRAMES_PER_BEAT)
                rendered = render(fresh, document, os.path.join(work, "render.wav")) if renders else None
                captured = fresh.finish()
            except EngineFailed as e:
                raise Failure(e.kind, "opened fresh: " + e.details) from None
        self.options.cache[key] = captured, earliest, rendered
        return captured, earliest, rendered

    @staticmethod
    def _moves_grid(document):
        tempo = P.find_object(document["transport"], "tempo_value_atom")["value"]
        return tempo != P.TEMPO or document["transport"]["playback_start_time"] != 0.0
