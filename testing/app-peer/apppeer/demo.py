"""The demo project and its render: the stand-in serves a small project to the real engine in render mode, queues one
offline rendering task and writes the project's output to a WAV file.

`demo_document(schema, shared_memory_name, loop_path)` builds the project: three drone tracks, each a device chain
with one built-in device whose contents run a phase-modulation oscillator atom (its pitch the inport connection's
unconnected value) into the device's audio output, and each track's mixer strip at its own volume; an audio track
whose arrangement plays an audio clip of the file at `loop_path` (`write_loop_file` makes it), its volume automated;
a note track whose arrangement plays a note clip into a built-in instrument (a monophonic note voice sounding an
oscillator at the note's key in Hz), with a send to a return track; the tracks and the return track play into the
master track; the metronome clicks on every beat. `demo_render_task(...)` renders the given range of each given
source into a file of its own.

`run_demo(engine, out_dir)` starts the engine against the project, renders the master track (the mix) and the
metronome, which does not play through the master track, and shows one progress line (from the growth of the files
on disk).
"""

import ctypes
import math
import os
import struct
import subprocess
import sys
import tempfile
import time
import uuid

from .errors import PeerError, PeerTimeout
from .project import ProjectService, find_object, max_object_id, object_like, project_document
from .schema import ID_MEMBER, Schema
from .serve import EngineServer, engine_configuration_document

RATE = 48000
BLOCK = 256
TEMPO = 120.0
BEATS = 16.0
# Seconds between two looks at a running render's progress and process.
PROGRESS_STEP = 0.05
# name, pitch in Hz, strip volume (linear gain); the loudest moment of the mix stays below full scale, which the
# rendered file would clip.
TRACKS = (("Bass", 55.0, 0.2), ("Fifth", 82.5, 0.12), ("Octave", 110.0, 0.2))
# The highest track fades in over the first half and out over the second: (beat, volume).
AUTOMATED_TRACK = "Octave"
AUTOMATION = ((0.0, 0.0), (8.0, 0.2), (16.0, 0.05))
# The audio track plays a clip of LOOP_BEATS beats of a plucked tone (LOOP_PITCH Hz, one pluck each half beat) from
# beat LOOP_START; its volume falls along LOOP_AUTOMATION.
AUDIO_TRACK = "Loop"
LOOP_START = 4.0
LOOP_BEATS = 8.0
LOOP_PITCH = 440.0
LOOP_PEAK = 0.5
LOOP_AUTOMATION = ((LOOP_START, 0.5), (LOOP_START + LOOP_BEATS, 0.2))
# The note track's clip: (beat, length in beats, key) from beat 0 of the clip, which starts at beat MELODY_START;
# the keys (Hz at the instrument) are whole multiples of 4 Hz, so a quarter second of one holds none of the others.
NOTE_TRACK = "Melody"
MELODY_START = 2.0
MELODY = ((0.0, 1.0, 72), (1.0, 1.0, 84), (2.0, 1.0, 96), (3.0, 1.0, 108), (4.0, 2.0, 88), (6.0, 2.0, 76))
MELODY_VOLUME = 0.15
# The note track sends to the return track at SEND_AMOUNT after its fader.
RETURN_TRACK = "Room"
SEND_AMOUNT = 0.5
# The pitch of the plain tracks' drones: a whole cycle every 128 frames at RATE (a phase step of 2^25), so at the
# start of any block of a multiple of 128 frames a drone's phase is the same whichever block woke it. A render takes
# over the live graph, whose device has run a varying number of blocks since the wakes, so only at such a pitch
# does the same project render the same samples every time.
REPEATABLE_PITCH = RATE / 128
TRACK_NAMES = tuple(t[0] for t in TRACKS) + (AUDIO_TRACK, NOTE_TRACK, RETURN_TRACK)
# The document holds atoms: it is written against the atoms' module (which brings the core module).
DEMO_MODULE = "vantel_common_atoms"
CHANNEL_MONO = "mono"
CHANNEL_STEREO = "stereo"


class _Ids:
    """Object ids above every id of a document."""

    def __init__(self, document):
        self.next = max_object_id(document) + 1

    def build(self, schema, class_name, **values):
        made = object_like(schema, class_name, self.next, **values)
        self.next = max_object_id(made) + 1
        return made


def _ref(obj):
    return {"$ref": obj[ID_MEMBER]}


def _set_linear(atom, value, minimum=0.0, maximum=1.0):
    """A decimal value atom at `value` on a linear, unsmoothed [minimum, maximum] type."""
    atom["value"] = value
    kind = atom.get("value_type")
    if isinstance(kind, dict):
        kind.update(min=minimum, max=maximum, parameter_smoothing=False)


def oscillator_device(schema, ids, pitch):
    """A built-in device whose contents run one phase-modulation oscillator at `pitch` Hz into its audio output."""
    oscillator = ids.build(schema, "phasemod_oscillator_atom", channel_count=CHANNEL_MONO,
                           in_ports=[ids.build(schema, "audio_port", name="frequency", is_inport=True,
                                               channel_count=CHANNEL_MONO),
                                     ids.build(schema, "audio_port", name="phase", is_inport=True,
                                               channel_count=CHANNEL_MONO)],
                           out_ports=[ids.build(schema, "audio_port", name="out", is_inport=False,
                                                channel_count=CHANNEL_MONO)])
    oscillator["settings"] = ids.build(schema, "component_settings", is_polyphonic=False,
                                       is_effectively_polyphonic=False, inport_connections=[
                                           ids.build(schema, "inport_connection", processable_source_component=None,
                                                     unconnected_value=pitch),
                                           ids.build(schema, "inport_connection", processable_source_component=None,
                                                     unconnected_value=0.0)])
    out = ids.build(schema, "proxy_out_port_component",
                    port=ids.build(schema, "audio_port", name="out", is_inport=False, channel_count=CHANNEL_MONO))
    out["settings"] = ids.build(schema, "component_settings", is_polyphonic=False, is_effectively_polyphonic=False,
                                inport_connections=[ids.build(schema, "inport_connection",
                                                              processable_source_component=_ref(oscillator))])
    contents = ids.build(schema, "device_contents", allocated_voices=1, true_mono=True, child_components=[oscillator],
                         proxy_out_ports=[out], audio_proxy_out_port=_ref(out),
                         components_to_execute=[_ref(oscillator), _ref(out)],
                         sleep_level_threshold=-400.0, sleep_level_timeout=0.05)
    device = ids.build(schema, "native_device", has_audio_output=True, effective_active=True,
                       device_contents=contents)
    enabled = device.get("enabled")
    if isinstance(enabled, dict):
        enabled["value"] = True
    return device


def volume_automation(schema, ids, track, points):
    """Automates the track's volume along `points` (beat, volume) through a permanent lane of the arrangement."""
    volume = track["mixer"]["volume"]
    events = [ids.build(schema, "decimal_value_event", time=beat, value=value) for beat, value in points]
    timeline = ids.build(schema, "arrangement_automation_timeline", value_atom=_ref(volume),
                         automation_event_timeline=ids.build(schema, "float_automation_event_timeline",
                                                             events=events))
    track["timeline"]["automation_timelines"] = [timeline]
    track["automation_lanes"] = [ids.build(schema, "permanent_automation_lane", value_atom=_ref(volume),
                                           arrangement_track_automation_timeline=_ref(timeline))]
    volume["has_track_automation"] = True


def write_loop_file(path):
    """The audio clip's file: 16-bit stereo at RATE, LOOP_BEATS beats of a LOOP_PITCH Hz tone plucked every half beat
    (an exponential decay), the same on both sides."""
    frames = expected_frames(LOOP_BEATS)
    pluck = expected_frames(0.5)
    data = bytearray()
    for f in range(frames):
        t = f % pluck
        value = round(LOOP_PEAK * math.exp(-t / (0.1 * RATE)) * math.sin(2.0 * math.pi * LOOP_PITCH * t / RATE) * 32767)
        data += struct.pack("<hh", value, value)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 2, RATE, RATE * 4,
                         4, 16, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def _playback_record(beat, kind, key=0, value=0.0, rate=0.0, lookup_id=0):
    """One 38-byte playback record of a clip's content at `beat` (32.32) on channel 0."""
    record = struct.pack("<qBBBBHff", round(beat * 2.0**32), kind, 0, key, 0, 0, value, rate)
    return record + struct.pack("<II", lookup_id, 0) + bytes(8)


def _clip(schema, ids, class_name, start, beats, name, records):
    clip = ids.build(schema, class_name, time=start, duration=beats, name=name)
    content = clip["content_timeline"]
    content["engine_playback_events"] = b"".join(records)
    markers = content["cue_marker_timeline"]
    markers["is_loop_enabled"] = False
    markers["start_marker"]["time"] = 0.0
    markers["stop_marker"]["time"] = beats
    return clip


def audio_clip(schema, ids, lookup_id):
    """The audio clip: the file of `lookup_id` played raw from its start, at its own rate."""
    start = _playback_record(0.0, 3, value=0.0, rate=60.0 / TEMPO, lookup_id=lookup_id)
    return _clip(schema, ids, "audio_note_clip_event", LOOP_START, LOOP_BEATS, AUDIO_TRACK, [start])


def note_clip(schema, ids, melody=MELODY, start=MELODY_START):
    """The note clip of `melody` ((beat, length, key) in the clip) at arrangement beat `start`: note-ons at velocity
    0.8, note-offs at their ends."""
    records = []
    for beat, length, key in melody:
        records.append((beat, 1, _playback_record(beat, 1, key, 0.8)))
        records.append((beat + length, 0, _playback_record(beat + length, 2, key, 0.25)))
    # In time order, a note-off before a note-on at the same beat.
    records = [r for _, _, r in sorted(records, key=lambda r: (r[0], r[1]))]
    beats = max(beat + length for beat, length, _ in melody)
    return _clip(schema, ids, "instrument_note_clip_event", start, beats, NOTE_TRACK, records)


def _port(schema, ids, class_name, inport, **values):
    return ids.build(schema, class_name, is_inport=inport, **values)


def _settings(schema, ids, connections):
    """Component settings with one inport connection per (source, outport index, unconnected value)."""
    return ids.build(schema, "component_settings", is_polyphonic=False, is_effectively_polyphonic=False,
                     inport_connections=[ids.build(schema, "inport_connection",
                                                   processable_source_component=None if s is None else _ref(s),
                                                   engine_outport_index=i, unconnected_value=u)
                                         for s, i, u in connections])


def instrument_device(schema, ids):
    """A built-in instrument: its note input plays a monophonic note voice that sounds an oscillator at the key (in
    Hz) of the newest note; the voice holds the last key's pitch after its note ends."""
    mono = {"channel_count": CHANNEL_MONO}
    audio_in = ids.build(schema, "proxy_in_port_component",
                         port=_port(schema, ids, "audio_port", False, channel_count=CHANNEL_STEREO))
    audio_in["settings"] = _settings(schema, ids, [])
    notes_in = ids.build(schema, "proxy_in_port_component", port=_port(schema, ids, "note_port", False))
    notes_in["settings"] = _settings(schema, ids, [])
    voice = ids.build(schema, "monophonic_note_voice_atom", keytrack=True, **mono)
    voice["in_ports"] = [_port(schema, ids, "note_port", True)]
    voice["out_ports"] = [_port(schema, ids, "note_trigger_port", False)] + \
        [_port(schema, ids, "audio_port", False, **mono) for _ in range(6)]
    voice["settings"] = _settings(schema, ids, [(notes_in, 0, 0.0)])
    oscillator = ids.build(schema, "phasemod_oscillator_atom", **mono)
    oscillator["in_ports"] = [_port(schema, ids, "audio_port", True, **mono) for _ in range(2)]
    oscillator["out_ports"] = [_port(schema, ids, "audio_port", False, **mono)]
    oscillator["settings"] = _settings(schema, ids, [(voice, 1, 0.0), (None, 0, 0.0)])
    out = ids.build(schema, "proxy_out_port_component",
                    port=_port(schema, ids, "audio_port", True, channel_count=CHANNEL_STEREO))
    out["settings"] = _settings(schema, ids, [(oscillator, 0, 0.0)])
    # Notes, not signal, wake it: a threshold below the detection floor keeps the contents awake.
    contents = ids.build(schema, "device_contents", allocated_voices=1,
                         child_components=[voice, oscillator], proxy_in_ports=[audio_in, notes_in],
                         proxy_out_ports=[out], audio_proxy_in_port=_ref(audio_in), note_proxy_in_port=_ref(notes_in),
                         audio_proxy_out_port=_ref(out),
                         components_to_execute=[_ref(audio_in), _ref(notes_in), _ref(voice), _ref(oscillator),
                                                _ref(out)],
                         sleep_level_threshold=-1000.0)
    device = ids.build(schema, "native_device", has_audio_output=True, has_note_input=True, effective_active=True,
                       device_contents=contents)
    enabled = device.get("enabled")
    if isinstance(enabled, dict):
        enabled["value"] = True
    return device


def _track(schema, ids, name, volume, devices=()):
    track = ids.build(schema, "track", displayed_title=name, active=True, is_arrangement_active=True)
    # The chain owns its devices and plays the ones of its playback list.
    track["device_chain"]["devices"] = list(devices)
    track["device_chain"]["playback_devices"] = [_ref(d) for d in devices]
    _set_linear(track["mixer"]["volume"], volume)
    _set_linear(track["mixer"]["pan"], 0.0, -1.0, 1.0)
    track["mixer"]["mute"]["value"] = False
    return track


def _play_into(ids, schema, track, sources, prerequisites):
    """`track`'s input sums `sources`; it waits for this block's output of `prerequisites` (the engine runs tracks
    in parallel)."""
    track["input_summation_point"] = ids.build(schema, "track_audio_destination", audio_bus_type=CHANNEL_STEREO,
                                               sources=[_ref(s) for s in sources])
    track["prerequisite_tracks"] = [_ref(t) for t in prerequisites]


def demo_document(schema, shared_memory_name="", loop_path=""):
    """The demo project (see the module's text) and its tracks, in order (the return track last)."""
    document = project_document(schema, shared_memory_name)
    find_object(document["transport"], "tempo_value_atom")["value"] = TEMPO
    metronome = document["metronome"]
    metronome.update(metronome_enabled=True, play_ticks=False, level=-18.0)
    group = document["track_group"]
    ids = _Ids(document)
    tracks = []
    for name, pitch, volume in TRACKS:
        track = _track(schema, ids, name, volume, [oscillator_device(schema, ids, pitch)])
        if name == AUTOMATED_TRACK:
            volume_automation(schema, ids, track, AUTOMATION)
        tracks.append(track)

    manager = document["media_manager"]
    manager["engine_audio_file_references"] = [
        ids.build(schema, "engine_audio_file_reference", engine_lookup_id=1, local_playback_path=loop_path)]
    manager["prime_locations"] = [ids.build(schema, "sample_reference_prime_location", local_playback_path=loop_path,
                                            interleaved_block_ranges=[0, 1])]
    audio = _track(schema, ids, AUDIO_TRACK, 1.0)
    audio["timeline"]["clip_timeline"]["events"] = [audio_clip(schema, ids, 1)]
    volume_automation(schema, ids, audio, LOOP_AUTOMATION)
    tracks.append(audio)

    notes = _track(schema, ids, NOTE_TRACK, MELODY_VOLUME, [instrument_device(schema, ids)])
    notes["timeline"]["clip_timeline"]["events"] = [note_clip(schema, ids)]
    tracks.append(notes)

    room = _track(schema, ids, RETURN_TRACK, 1.0)
    send = ids.build(schema, "send_module", pre_fader_result=False, is_active=True, channel_to_send_to=_ref(room))
    _set_linear(send["send_amount"], SEND_AMOUNT)
    notes["mixer"]["sends"] = [send]
    _play_into(ids, schema, room, [send["send_output"]], [notes])
    send["return_summation_point"] = _ref(room["input_summation_point"])
    group["owned_main_tracks"] = list(tracks)
    group["owned_effect_tracks"] = [room]
    tracks.append(room)
    group["active"] = True
    _play_into_master(ids, schema, group, tracks)
    return document, tracks


def _play_into_master(ids, schema, group, tracks):
    """The tracks play into the master track (its strip at unity), as the application routes new tracks: their
    delay-compensated post-fader outputs are the sources of its summation point."""
    master = group["master_track"]
    _play_into(ids, schema, master, [t["post_fader_source_with_delay"] for t in tracks], tracks)
    _set_linear(master["mixer"]["volume"], 1.0)
    _set_linear(master["mixer"]["pan"], 0.0, -1.0, 1.0)
    master["mixer"]["mute"]["value"] = False


def plain_tracks_document(schema, count, shared_memory_name="", pitch=REPEATABLE_PITCH, volume=0.5, devices=True):
    """A project of `count` plain tracks into the master track: each a device chain with one drone oscillator at
    `pitch` Hz (none without `devices`) and its strip at `volume`; the master's strip at unity. Returns the document
    and its tracks, in order. At the default pitch its render does not depend on when the drones woke."""
    document = project_document(schema, shared_memory_name)
    find_object(document["transport"], "tempo_value_atom")["value"] = TEMPO
    group = document["track_group"]
    ids = _Ids(document)
    tracks = [_track(schema, ids, f"Track {i + 1}", volume, [oscillator_device(schema, ids, pitch)] if devices else [])
              for i in range(count)]
    group["owned_main_tracks"] = list(tracks)
    group["active"] = True
    _play_into_master(ids, schema, group, tracks)
    return document, tracks


def demo_render_task(schema, document, sources, paths, start=0.0, end=BEATS):
    """One offline rendering task: output 0 of each source into the path beside it, 24-bit."""
    ids = _Ids(document)
    subs = [ids.build(schema, "audio_rendering_sub_task", output_index=0, source_object=_ref(source),
                      output_file=path, streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
            for source, path in zip(sources, paths)]
    return ids.build(schema, "rendering_task", start_beat_time=start, end_beat_time=end, real_time=False,
                     dither=False, bit_depth="int24", sub_tasks=subs)


def wake_drones(project, tracks, count=len(TRACKS)):
    """A new device's contents sleep until their input carries signal or their wiring changes; the drones have no
    input, so the stand-in wakes them as the application does when the pitch is edited (the first `count` tracks,
    each with its drone device)."""
    for track in tracks[:count]:
        settings = track["device_chain"]["devices"][0]["device_contents"]["child_components"][0]["settings"]
        project.session.send_operation_call(settings[ID_MEMBER], "inport_connection_changed",
                                            [_ref(settings["inport_connections"][0])], sync=False)


def expected_frames(beats=BEATS, tempo=TEMPO, rate=RATE):
    return round(beats * 60.0 / tempo * rate)


class _Progress:
    """One line, rewritten in place on a terminal, from the bytes the render has written so far."""

    def __init__(self, paths, frames, stream=sys.stdout, what="demo project"):
        self.paths = paths
        self.total = frames * 2 * 3 * len(paths)   # stereo, 24-bit
        self.stream = stream
        self.what = what
        self.shown = -1

    def show(self, done=False):
        written = sum(max(0, os.path.getsize(p) - 44) for p in self.paths if os.path.exists(p))
        percent = 100 if done else min(99, int(100 * written / self.total)) if self.total else 0
        if percent == self.shown:
            return
        self.shown = percent
        end = "\n" if done else ""
        prefix = "\r" if self.stream.isatty() else ""
        if self.stream.isatty() or done or percent % 25 == 0:
            print(f"{prefix}rendering the {self.what}: {percent:3d}%", end=end if self.stream.isatty() else "\n",
                  file=self.stream, flush=True)


def _ended(process, log):
    """The end of what a failed engine wrote (it is stopped first)."""
    if process.poll() is None:
        process.kill()
    process.wait()
    log.flush()
    with open(log.name, encoding="utf-8", errors="replace") as f:
        return ":\n" + "\n".join(f.read().splitlines()[-30:])


class ProcessTime:
    """The processor time the threads of process `pid` have run, those that have ended included (an audio pool
    replaced at the end of a render): the process's CPU clock, the scheduler's count in nanoseconds. One read is one
    system call, so it can be read at the two ends of a render instead of sampling every thread during it."""

    def __init__(self, pid):
        libc = ctypes.CDLL(None, use_errno=True)
        clock = ctypes.c_int()
        error = libc.clock_getcpuclockid(pid, ctypes.byref(clock))
        if error != 0:
            raise OSError(error, f"no processor clock for process {pid}: {os.strerror(error)}")
        self.clock = clock.value

    def seconds(self):
        """The processor time so far, in seconds; the process must still run."""
        return time.clock_gettime(self.clock)


def render_project(engine, out_dir, build, timeout=120.0, stream=sys.stdout, beats=BEATS, what="project",
                   block=BLOCK, usage=None):
    """Serves the project `build(schema, shared_memory_name, out_dir)` returns to `engine` in render mode and renders
    beats 0 to `beats` of each of its sources into its file at `block` frames per block; `build` returns (document,
    [(source, path)], tracks whose drones to wake). Returns the seconds the render took; a dict `usage` receives the
    engine's processor time in seconds: "process" since it started, "render" from queueing the render to its end."""
    os.makedirs(out_dir, exist_ok=True)
    prefix = "demo-" + uuid.uuid4().hex[:8]
    server = EngineServer(timeout=30, semaphore_prefix=prefix)
    process = None
    log = None
    try:
        project = ProjectService(server.schema, 7, prefix=prefix, timeout=30, module=DEMO_MODULE)
        document, outputs, drones = build(server.schema, project.shared_memory_name, out_dir)
        paths = [path for _, path in outputs]
        for path in paths:
            if os.path.exists(path):
                os.unlink(path)
        task = demo_render_task(server.schema, document, [source for source, _ in outputs], paths, end=beats)
        document["queued_rendering_tasks"] = [task]
        project.document = document
        server.projects = {7: project}
        env = dict(os.environ, BASE_NAMED_OBJECT_PREFIX=prefix)
        # What the engine says goes to a log beside the files; a failure shows its end.
        log = open(os.path.join(out_dir, "engine.log"), "w", encoding="utf-8")
        process = subprocess.Popen([engine, str(server.port), "--render", "7", str(RATE), str(block), "host32",
                                    "host64"], stdout=log, stderr=subprocess.STDOUT, text=True, env=env)
        try:
            project.wait_for_call("engine_connected", timeout=max(30, timeout))
        except Exception as e:
            raise RuntimeError(f"the engine did not open the {what} ({e}){_ended(process, log)}") from None
        wake_drones(project, drones, len(drones))
        since = len(project.changes)
        progress = _Progress(paths, expected_frames(beats), stream, what)
        times = ProcessTime(process.pid)
        cpu_before = times.seconds()
        started = time.monotonic()
        project.session.send_operation_call(document[ID_MEMBER], "ask_engine_to_process_render_queue", [],
                                            sync=False)
        deadline = started + timeout
        finished = None
        while finished is None:
            if time.monotonic() > deadline:
                raise RuntimeError("the render did not finish in time")
            if process.poll() is not None:
                raise RuntimeError("the engine ended during the render" + _ended(process, log))
            progress.show()
            # The wait ends as the answer arrives, so the time measured is the render's; the steps between look
            # at the process and the files only, taking little from the cores the render runs on.
            try:
                finished = project.wait_for_call("finished_rendering", since, timeout=PROGRESS_STEP)
            except PeerTimeout:
                pass
        seconds = time.monotonic() - started
        if usage is not None:
            usage["process"] = times.seconds()
            usage["render"] = usage["process"] - cpu_before
        ok = finished["arguments"][0]["value"]
        if not ok:
            raise RuntimeError(f"the engine could not render the {what}: " + str(finished["arguments"][1]))
        progress.show(done=True)
        project.session.close()
        process.wait(30)
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        if log is not None:
            log.close()
        for p in getattr(server, "projects", {}).values():
            p.close()
        server.close()
    return seconds


def run_demo(engine, out_dir, timeout=120.0, stream=sys.stdout, beats=BEATS, track_files=False):
    """Renders beats 0 to `beats` of the demo project with `engine` into `out_dir`: the master track into
    "demo-mix.wav", the metronome (which does not play through it) into "demo-metronome.wav" and, with
    `track_files`, each track into "demo-<name>.wav". Returns (mix path, seconds the render took, frames)."""
    def build(schema, shared_memory_name, folder):
        loop_path = os.path.join(folder, "loop-source.wav")
        write_loop_file(loop_path)
        document, tracks = demo_document(schema, shared_memory_name, loop_path)
        sources = [document["track_group"]["master_track"], document["metronome"]]
        names = ["mix", "metronome"]
        if track_files:
            sources += tracks
            names += [t["displayed_title"].lower() for t in tracks]
        return document, [(s, os.path.join(folder, f"demo-{n}.wav")) for s, n in zip(sources, names)], \
            tracks[:len(TRACKS)]

    seconds = render_project(engine, out_dir, build, timeout, stream, beats, "demo project")
    return os.path.join(out_dir, "demo-mix.wav"), seconds, expected_frames(beats)


# The JACK ports the engine's output bus connects to: a sound card's first two outputs, or the dummy backend's.
JACK_PLAYBACK = ("system", ("playback_1", "playback_2"))
# Where the transport's record (its position in beats and the phase within the bar) lies in chunk 0.
TRANSPORT_RECORD = 256


def jack_configuration_document(schema):
    """The engine configuration with JACK as the selected audio system: one stereo output bus ("Out 1", ports
    "Out 1-L" and "Out 1-R") connected to the server's first two playback ports."""
    configuration = engine_configuration_document(schema)
    ids = _Ids(configuration)
    client, ports = JACK_PLAYBACK
    device = ids.build(schema, "jack_audio_io_device", name="JACK", identifier="jack", user_defined_audio_output_buses=[
        ids.build(schema, "user_defined_audio_bus", name="Out 1", bus_type=CHANNEL_STEREO, channel_mapping=[0, 1])],
        audio_output_connections=[ids.build(schema, "audio_io_device_connection", channel=channel, client_name=client,
                                            port_name=port) for channel, port in enumerate(ports)])
    jack = ids.build(schema, "jack_audio_host_api", name="JACK", audio_device=device)
    audio = configuration["preferences"]["audio_preferences"]
    audio.update(audio_host_apis=[jack], configured_audio_host_apis=[_ref(jack)], selected_audio_host_api=_ref(jack))
    # The device opens at the login, before any project is chosen.
    configuration["active_document_service_id"] = -1
    return configuration


def play_into_device(schema, document):
    """Routes the master track and the metronome to device channels 1 and 2, as the application routes a project's
    main output."""
    ids = _Ids(document)
    sources = [document["track_group"]["master_track"]["post_fader_source"], document["metronome"]["output"]]
    for source in sources:
        source["audio_bus_type"] = CHANNEL_STEREO
    document["engine_hardware_audio_destinations"] = [
        ids.build(schema, "engine_hardware_audio_destination", name="Out 1", audio_bus_type=CHANNEL_STEREO,
                  channel_routing=bytes([0, 1]), sources=[_ref(s) for s in sources])]


def transport_position(project):
    """The transport's position in beats, from its record in the project's shared memory."""
    return struct.unpack_from("<d", project.memory.maps[0], TRANSPORT_RECORD + 8)[0]


def run_play(engine, seconds, work_dir, stream=sys.stdout, start_server=True):
    """Plays the demo project on the JACK server JACK_DEFAULT_SERVER names (else the default one) in real time for
    `seconds`, then stops the transport and ends the engine. Returns the transport's position in beats. Without
    `start_server`, libjack in the engine starts no server of its own when none runs."""
    os.makedirs(work_dir, exist_ok=True)
    prefix = "play-" + uuid.uuid4().hex[:8]
    server = EngineServer(timeout=30, semaphore_prefix=prefix, document=jack_configuration_document(Schema.load()))
    process = None
    log = None
    try:
        project = ProjectService(server.schema, 7, prefix=prefix, timeout=30, module=DEMO_MODULE)
        loop_path = os.path.join(work_dir, "loop-source.wav")
        write_loop_file(loop_path)
        document, tracks = demo_document(server.schema, project.shared_memory_name, loop_path)
        play_into_device(server.schema, document)
        project.document = document
        server.projects = {7: project}
        env = dict(os.environ, BASE_NAMED_OBJECT_PREFIX=prefix)
        if not start_server:
            env["JACK_NO_START_SERVER"] = "1"
        log = open(os.path.join(work_dir, "engine.log"), "w", encoding="utf-8")
        process = subprocess.Popen([engine, str(server.port)], stdout=log, stderr=subprocess.STDOUT, text=True,
                                   env=env)
        try:
            server.wait_for_login()
            opened = server.wait_for_first_call(("engine_opened_audio_device", "engine_failed_to_open_audio_device"))
        except Exception as e:
            raise RuntimeError(f"the engine did not open the JACK device ({e}){_ended(process, log)}") from None
        if opened["operation"] == "engine_failed_to_open_audio_device":
            # The engine's reason says it all; its log holds only what libjack printed on the way.
            raise RuntimeError(f"the engine could not open the JACK device: {opened['arguments'][0]['value']} "
                               f"(is a JACK server running? its log: {log.name})")
        rate, block = (a["value"] for a in opened["arguments"][:2])
        server.set_value("engine_configuration", "active_document_service_id", 7)
        try:
            project.wait_for_call("engine_connected")
        except Exception as e:
            raise RuntimeError(f"the engine did not open the demo project ({e}){_ended(process, log)}") from None
        wake_drones(project, tracks)
        # The record's header declares its size, as the application writes it: the position and the phase.
        struct.pack_into("<I", project.memory.maps[0], TRANSPORT_RECORD, 16)
        session = project.session
        session.send_value_change(document["transport"]["engine_shared_memory_helper"][ID_MEMBER],
                                  "shared_memory_id", TRANSPORT_RECORD)
        # The application starts the transport through JACK's, which rolls once the application is ready.
        transport = document["transport"][ID_MEMBER]
        session.send_operation_call(transport, "request_transport_start")
        project.wait_for_call("transport_starting")
        session.send_operation_call(transport, "transport_ready_to_start")
        project.wait_for_call("transport_started")
        client, ports = JACK_PLAYBACK
        print(f"playing the demo project on JACK at {rate} Hz, {block} frames a block, into "
              f"{client}:{ports[0]} and {client}:{ports[1]} for {seconds:g} s", file=stream, flush=True)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("the engine ended while playing" + _ended(process, log))
            time.sleep(min(0.1, max(0.0, deadline - time.monotonic())))
        position = transport_position(project)
        since = len(project.changes)
        session.send_operation_call(transport, "request_transport_stop")
        project.wait_for_call("transport_stopped", since=since)
        server.close_configuration()
        if process.wait(30) != 0:
            raise RuntimeError(f"the engine ended with {process.returncode}" + _ended(process, log))
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        if log is not None:
            log.close()
        for p in getattr(server, "projects", {}).values():
            p.close()
        server.close()
    return position


def play_main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(prog="python3 -m apppeer play",
                                     description="Play the demo project on a JACK server in real time.")
    parser.add_argument("--engine", required=True, help="the OstrelAudioEngine program")
    parser.add_argument("--seconds", type=float, default=BEATS * 60.0 / TEMPO, help="how long to play")
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "ostrel-play"),
                        help="folder for the loop's source file and the engine's log")
    parser.add_argument("--no-start-server", action="store_true",
                        help="when no JACK server runs, fail at once instead of letting libjack start one "
                        "(JACK_NO_START_SERVER=1 for the engine)")
    args = parser.parse_args(argv)
    if not args.seconds > 0.0:
        print("play: --seconds must be positive", file=sys.stderr)
        return 1
    try:
        position = run_play(args.engine, args.seconds, args.out, start_server=not args.no_start_server)
    except (RuntimeError, OSError, PeerError) as e:
        print(f"play: {e}", file=sys.stderr)
        return 1
    print(f"stopped at beat {position:.1f}")
    return 0


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(prog="python3 -m apppeer demo",
                                     description="Render the demo project with the real engine.")
    parser.add_argument("--engine", required=True, help="the OstrelAudioEngine program")
    parser.add_argument("--out", required=True, help="folder for the rendered files")
    parser.add_argument("--beats", type=float, default=BEATS, help="length of the render in beats")
    args = parser.parse_args(argv)
    if not args.beats > 0.0:
        print("demo: --beats must be positive", file=sys.stderr)
        return 1
    try:
        mix, seconds, frames = run_demo(args.engine, args.out, beats=args.beats)
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        print(f"demo: {e}", file=sys.stderr)
        return 1
    length = frames / RATE
    print(f"rendered {length:.1f} s of audio in {seconds:.2f} s ({length / seconds:.1f} x real time)")
    print(f"the mix: {mix}")
    print(f"the metronome: {os.path.join(os.path.dirname(mix), 'demo-metronome.wav')}")
    return 0
