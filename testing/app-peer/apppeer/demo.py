"""The demo project and its render: the stand-in serves a small project to the real engine in render mode, queues one
offline rendering task and writes the project's output to a WAV file.

`demo_document(schema, shared_memory_name)` builds the project: three instrument tracks, each a device chain with
one built-in device whose contents run a phase-modulation oscillator atom (its pitch the inport connection's
unconnected value) into the device's audio output, and each track's mixer strip at its own volume; the tracks play
into the master track; the metronome clicks on every beat. `demo_render_task(...)` renders the given range of each
given source into a file of its own.

`run_demo(engine, out_dir)` starts the engine against the project, renders the master track (the mix) and the
metronome, which does not play through the master track, and shows one progress line (from the growth of the files
on disk).
"""

import os
import subprocess
import sys
import time
import uuid

from .project import ProjectService, find_object, max_object_id, object_like, project_document
from .schema import ID_MEMBER
from .serve import EngineServer

RATE = 48000
BLOCK = 256
TEMPO = 120.0
BEATS = 16.0
# name, pitch in Hz, strip volume (linear gain); the loudest moment of the mix stays below full scale, which the
# rendered file would clip.
TRACKS = (("Bass", 55.0, 0.35), ("Fifth", 82.5, 0.2), ("Octave", 110.0, 0.25))
# The highest track fades in over the first half and out over the second: (beat, volume).
AUTOMATED_TRACK = "Octave"
AUTOMATION = ((0.0, 0.0), (8.0, 0.4), (16.0, 0.05))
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


def demo_document(schema, shared_memory_name=""):
    """The demo project (see the module's text) and its tracks, in order."""
    document = project_document(schema, shared_memory_name)
    find_object(document["transport"], "tempo_value_atom")["value"] = TEMPO
    metronome = document["metronome"]
    metronome.update(metronome_enabled=True, play_ticks=False, level=-18.0)
    group = document["track_group"]
    ids = _Ids(document)
    tracks = []
    for name, pitch, volume in TRACKS:
        track = ids.build(schema, "track", displayed_title=name, active=True, is_arrangement_active=True)
        device = oscillator_device(schema, ids, pitch)
        # The chain owns its devices and plays the ones of its playback list.
        track["device_chain"]["devices"] = [device]
        track["device_chain"]["playback_devices"] = [_ref(device)]
        _set_linear(track["mixer"]["volume"], volume)
        _set_linear(track["mixer"]["pan"], 0.0, -1.0, 1.0)
        track["mixer"]["mute"]["value"] = False
        if name == AUTOMATED_TRACK:
            volume_automation(schema, ids, track, AUTOMATION)
        tracks.append(track)
    group["owned_main_tracks"] = list(tracks)
    group["active"] = True
    # The tracks play into the master track, as the application routes new tracks: their delay-compensated
    # post-fader outputs are the sources of its summation point. They are also its prerequisite tracks: the engine
    # runs tracks in parallel, and only those make the master wait for this block's output of each.
    master = group["master_track"]
    master["input_summation_point"] = ids.build(
        schema, "track_audio_destination", audio_bus_type=CHANNEL_STEREO,
        sources=[_ref(t["post_fader_source_with_delay"]) for t in tracks])
    master["prerequisite_tracks"] = [_ref(t) for t in tracks]
    _set_linear(master["mixer"]["volume"], 1.0)
    _set_linear(master["mixer"]["pan"], 0.0, -1.0, 1.0)
    master["mixer"]["mute"]["value"] = False
    return document, tracks


def demo_render_task(schema, document, sources, paths, start=0.0, end=BEATS):
    """One offline rendering task: output 0 of each source into the path beside it, 24-bit."""
    ids = _Ids(document)
    subs = [ids.build(schema, "audio_rendering_sub_task", output_index=0, source_object=_ref(source),
                      output_file=path, streamed_data_receiver_id=0, output_latency=0, error_simulation_mode=0)
            for source, path in zip(sources, paths)]
    return ids.build(schema, "rendering_task", start_beat_time=start, end_beat_time=end, real_time=False,
                     dither=False, bit_depth="int24", sub_tasks=subs)


def expected_frames(beats=BEATS, tempo=TEMPO, rate=RATE):
    return round(beats * 60.0 / tempo * rate)


class _Progress:
    """One line, rewritten in place on a terminal, from the bytes the render has written so far."""

    def __init__(self, paths, frames, stream=sys.stdout):
        self.paths = paths
        self.total = frames * 2 * 3 * len(paths)   # stereo, 24-bit
        self.stream = stream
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
            print(f"{prefix}rendering the demo project: {percent:3d}%", end=end if self.stream.isatty() else "\n",
                  file=self.stream, flush=True)


def _ended(process, log):
    """The end of what a failed engine wrote (it is stopped first)."""
    if process.poll() is None:
        process.kill()
    process.wait()
    log.flush()
    with open(log.name, encoding="utf-8", errors="replace") as f:
        return ":\n" + "\n".join(f.read().splitlines()[-30:])


def run_demo(engine, out_dir, timeout=120.0, stream=sys.stdout, beats=BEATS, track_files=False):
    """Renders beats 0 to `beats` of the demo project with `engine` into `out_dir`: the master track into
    "demo-mix.wav", the metronome (which does not play through it) into "demo-metronome.wav" and, with
    `track_files`, each track into "demo-<name>.wav". Returns (mix path, seconds the render took, frames)."""
    os.makedirs(out_dir, exist_ok=True)
    prefix = "demo-" + uuid.uuid4().hex[:8]
    server = EngineServer(timeout=30, semaphore_prefix=prefix)
    process = None
    log = None
    try:
        project = ProjectService(server.schema, 7, prefix=prefix, timeout=30, module=DEMO_MODULE)
        document, tracks = demo_document(server.schema, project.shared_memory_name)
        sources = [document["track_group"]["master_track"], document["metronome"]]
        names = ["mix", "metronome"]
        if track_files:
            sources += tracks
            names += [t["displayed_title"].lower() for t in tracks]
        paths = [os.path.join(out_dir, f"demo-{n}.wav") for n in names]
        for path in paths:
            if os.path.exists(path):
                os.unlink(path)
        task = demo_render_task(server.schema, document, sources, paths, end=beats)
        document["queued_rendering_tasks"] = [task]
        project.document = document
        server.projects = {7: project}
        env = dict(os.environ, BASE_NAMED_OBJECT_PREFIX=prefix)
        # What the engine says goes to a log beside the files; a failure shows its end.
        log = open(os.path.join(out_dir, "engine.log"), "w", encoding="utf-8")
        process = subprocess.Popen([engine, str(server.port), "--render", "7", str(RATE), str(BLOCK), "host32",
                                    "host64"], stdout=log, stderr=subprocess.STDOUT, text=True, env=env)
        try:
            project.wait_for_call("engine_connected", timeout=30)
        except Exception as e:
            raise RuntimeError(f"the engine did not open the demo project ({e}){_ended(process, log)}") from None
        # A new device's contents sleep until their input carries signal or their wiring changes; these drones have
        # no input, so the stand-in wakes them as the application does when the pitch is edited.
        for track in tracks:
            settings = track["device_chain"]["devices"][0]["device_contents"]["child_components"][0]["settings"]
            project.session.send_operation_call(settings[ID_MEMBER], "inport_connection_changed",
                                                [_ref(settings["inport_connections"][0])], sync=False)
        since = len(project.changes)
        progress = _Progress(paths, expected_frames(beats), stream)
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
            finished = next((c for c in project.changes[since:] if c["kind"] == "call"
                             and c["operation"] == "finished_rendering"), None)
            time.sleep(0.005)  # the render's time is measured to this step
        seconds = time.monotonic() - started
        ok = finished["arguments"][0]["value"]
        if not ok:
            raise RuntimeError("the engine could not render the demo project: " + str(finished["arguments"][1]))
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
    return paths[0], seconds, expected_frames(beats)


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
