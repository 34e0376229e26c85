#!/usr/bin/env python3
"""Offline render of the same audio-clip project through the engine and through Ardour 7, side by side.

The project: N tracks (16, 64 and 256 by default), each playing one audio clip of the same 30 s stereo WAV from the
start through a plain strip at unity into the master. The engine renders it through the application stand-in
(testing/app-peer) in render mode at 1,024-, 256- and 128-frame blocks; Ardour renders it with its headless
`ardour7-export`, whose dummy engine runs 1,024-frame blocks. `ardour7-lua` makes Ardour's session (the tracks);
its Lua API has no import, so this script writes the source, one region per track and the session range into the
session file. Runs are interleaved (engine, Ardour, engine, ...) so that a change of the machine's load hits both.

Printed per row, the median over its runs: the processor time of the whole render process per track per 128 frames
(the engine from its start to the render's end, Ardour's export process from start to exit, both every thread), and
the steady state: the median of the 60 s renders less the median of the 10 s renders, divided by the 50 s between,
which leaves out start-up, opening and each one's fixed cost (shorter renders let the fixed cost and the machine's
load swamp the difference). The engine's time over the render alone (from queueing it) is printed too. A ratio whose
peer difference is not positive (the peer's fixed cost swamped it) is "n/a". Each program's mix peak, the lowest
over the row's renders in dBFS, shows that both rendered every track: the tracks play the same clip in phase, so
the mix peaks near -6 dBFS (half of full scale), and a silent or partial render shows lower (a line says so). On a
loaded machine Ardour's export sometimes leaves tracks out of its whole render: such a render is run again.

Needs Debian's `ardour` package (apt-get install ardour), python3 and the engine program from the build:

    python3 bench/daw_render_compare.py --engine build/dev/engine/slave/OstrelAudioEngine [--tracks 16,64,256]
"""

import argparse
import array
import math
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../testing/app-peer"))
from apppeer.demo import TEMPO, _clip, _Ids, _play_into_master, _playback_record, _track, render_project  # noqa: E402
from apppeer.project import find_object, project_document  # noqa: E402

RATE = 48000
# Ardour's time unit in the session file (the tempo map's superclocks-per-second of 7.x).
SUPERCLOCKS_PER_SECOND = 282240000
ARDOUR_BLOCK = 1024
FRAMES_PER_UNIT = 128
# The mix's peak when every track sounds: write_wav scales each track's clip to 0.5 / tracks of full scale.
FULL_MIX_PEAK = 0.5


def write_wav(path, seconds, tracks):
    """16-bit stereo at RATE: a 220 Hz tone on the left, 330 Hz on the right, quiet enough that `tracks` of it sum
    below full scale."""
    frames = int(seconds * RATE)
    peak = FULL_MIX_PEAK / tracks * 32767
    left = [round(peak * math.sin(2.0 * math.pi * 220.0 * f / RATE)) for f in range(RATE)]
    right = [round(peak * math.sin(2.0 * math.pi * 330.0 * f / RATE)) for f in range(RATE)]
    second = b"".join(struct.pack("<hh", l, r) for l, r in zip(left, right))
    data = second * (frames // RATE)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 2, RATE, RATE * 4,
                         4, 16, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def wav_peak(path):
    """The largest absolute sample of the WAV file at `path` (PCM of 16, 24 or 32 bits, or 32-bit float), 0 to 1."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise RuntimeError(f"{path} is not a WAV file")
    at, tag, bits, samples = 12, None, None, None
    while at + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, at)
        if chunk == b"fmt ":
            tag, _, _, _, _, bits = struct.unpack_from("<HHIIHH", data, at + 8)
            if tag == 0xFFFE:  # extensible: the sub-format's tag opens its GUID
                tag = struct.unpack_from("<H", data, at + 32)[0]
        elif chunk == b"data":
            samples = data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    if samples is None or tag not in (1, 3) or (tag, bits) not in ((1, 16), (1, 24), (1, 32), (3, 32)):
        raise RuntimeError(f"{path}: no data, or a sample format this script does not read ({tag}, {bits} bits)")
    if bits == 24:
        # Widened to 32 bits (a zero low byte), so that the array module reads them.
        wide = bytearray(len(samples) // 3 * 4)
        for byte in range(3):
            wide[byte + 1::4] = samples[byte::3]
        samples, bits = bytes(wide), 32
    values = array.array({16: "h", 32: "i"}[bits] if tag == 1 else "f", samples)
    if not values:
        return 0.0
    peak = max(abs(max(values)), abs(min(values)))
    return peak if tag == 3 else peak / float(1 << (bits - 1))


def decibels(peak):
    return f"{20.0 * math.log10(peak):6.2f}" if peak > 0 else f"{'-inf':>6}"


def heard_all(peak, tracks):
    """Whether a mix of `tracks` peaking at `peak` holds every one of them: the tracks play the same samples in phase,
    so each missing one takes 1 / tracks of the peak."""
    return peak >= FULL_MIX_PEAK * (tracks - 0.5) / tracks


def heard(peak, tracks):
    """How many of `tracks` a mix peaking at `peak` holds, roughly."""
    return f"about {peak / FULL_MIX_PEAK * tracks:.0f} of {tracks} tracks heard"


# The engine.

def engine_render(engine, folder, wav, tracks, seconds, block):
    """Renders `seconds` of the project with `engine` at `block` frames; returns {"process", "render"} seconds of
    processor time."""
    beats = seconds * TEMPO / 60.0

    def build(schema, shared_memory_name, out):
        document = project_document(schema, shared_memory_name)
        find_object(document["transport"], "tempo_value_atom")["value"] = TEMPO
        ids = _Ids(document)
        manager = document["media_manager"]
        manager["engine_audio_file_references"] = [
            ids.build(schema, "engine_audio_file_reference", engine_lookup_id=1, local_playback_path=wav)]
        manager["prime_locations"] = [ids.build(schema, "sample_reference_prime_location", local_playback_path=wav,
                                                interleaved_block_ranges=[0, 1])]
        made = []
        for i in range(tracks):
            track = _track(schema, ids, f"Track {i + 1}", 1.0)
            start = _playback_record(0.0, 3, value=0.0, rate=60.0 / TEMPO, lookup_id=1)
            track["timeline"]["clip_timeline"]["events"] = [
                _clip(schema, ids, "audio_note_clip_event", 0.0, beats, f"Clip {i + 1}", [start])]
            made.append(track)
        group = document["track_group"]
        group["owned_main_tracks"] = list(made)
        group["active"] = True
        _play_into_master(ids, schema, group, made)
        return document, [(group["master_track"], os.path.join(out, "engine-mix.wav"))], []

    usage = {}
    with open(os.devnull, "w", encoding="utf-8") as quiet:
        render_project(engine, folder, build, timeout=600.0, stream=quiet, beats=beats, what=f"{tracks} tracks",
                       block=block, usage=usage)
    return usage


# Ardour.

SESSION_LUA = """
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_buffer_size({block})
local s = create_session("{folder}", "{name}", {rate})
assert(s, "no session")
s:new_audio_track(2, 2, nil, {tracks}, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
s:save_state("", false, false, false, false, false)
close_session()
"""


def make_ardour_session(folder, wav, tracks, seconds):
    """An Ardour session of `tracks` audio tracks in `folder` (named "compare"), each with a region of the whole
    `wav` from the start, the session range covering `seconds`."""
    name = "compare"
    script = os.path.join(os.path.dirname(folder), name + ".lua")
    with open(script, "w", encoding="utf-8") as f:
        f.write(SESSION_LUA.format(block=ARDOUR_BLOCK, folder=folder, name=name, rate=RATE, tracks=tracks))
    subprocess.run(["ardour7-lua", script], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=600)
    # The sound file goes into the one interchange folder Ardour made (named after the session's folder, not the
    # session): a second folder there makes the headless export wait for someone to pick one.
    interchange = os.path.join(folder, "interchange")
    made = os.listdir(interchange)
    if len(made) != 1:
        raise RuntimeError(f"ardour7-lua made {len(made)} interchange folders: {made}")
    shutil.copy(wav, os.path.join(interchange, made[0], "audiofiles", "clip.wav"))
    path = os.path.join(folder, name + ".ardour")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    end = f"a{int(seconds * SUPERCLOCKS_PER_SECOND)}"
    # A region's length is a distance with the position it is measured from; without one Ardour rejects the session.
    length = f"{end}@a0"
    ids = iter(range(10_000_000, 20_000_000))
    left, right = next(ids), next(ids)
    sources = "".join(
        f'    <Source name="clip.wav" type="audio" flags="" id="{source}" captured-for="" take-id="" '
        f'channel="{channel}" origin="{wav}" gain="1"/>\n' for channel, source in ((0, left), (1, right)))

    def region(region_id, region_name):
        return (f'<Region name="{region_name}" position="a0" length="{length}" start="a0" sync-position="a0" '
                f'muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="0" import="0" '
                f'external="0" hidden="0" position-locked="0" stretch="1" shift="1" layering-index="0" '
                f'envelope-active="0" default-fade-in="1" default-fade-out="1" fade-in-active="1" '
                f'fade-out-active="1" scale-amplitude="1" id="{region_id}" type="audio" first-edit="nothing" '
                f'source-0="{left}" source-1="{right}" master-source-0="{left}" master-source-1="{right}" '
                f'channels="2"/>')

    text = text.replace("  <Sources/>", "  <Sources>\n" + sources + "  </Sources>", 1)
    text = text.replace("  <Regions/>", "  <Regions>\n    " + region(next(ids), "clip") + "\n  </Regions>", 1)
    text = text.replace("  <Locations/>", f'  <Locations>\n    <Location id="{next(ids)}" name="session" start="a0" '
                        f'end="{end}" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>',
                        1)
    playlists = 0
    at = 0
    while True:
        start = text.find("<Playlist id=", at)
        if start < 0:
            break
        end = text.find("/>", start)
        playlists += 1
        replacement = text[start:end] + ">\n      " + region(next(ids), f"clip.{playlists}") + "\n    </Playlist>"
        text = text[:start] + replacement + text[end + 2:]
        at = start + len(replacement)
    if playlists != tracks:
        raise RuntimeError(f"the session has {playlists} playlists for {tracks} tracks")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return name


def ardour_render(folder, name, out, timeout, tracks, attempts=4):
    """Runs `ardour7-export`; returns the processor time of its process (every thread), in seconds. The export
    sometimes hangs with only its header written: one that runs past `timeout` seconds is killed and run again; now
    and then it also dies of a signal of its own (SIGSEGV, seen once at 256 tracks), and on a loaded machine it
    sometimes writes a mix in which some or all of the `tracks` are missing for the whole render (each silent
    throughout): that render is run again too, as its time is not that of the project's."""
    for attempt in range(1, attempts + 1):
        if os.path.exists(out):
            os.remove(out)
        process = subprocess.Popen(["ardour7-export", "-o", out, folder, name], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        killer = threading.Timer(timeout, process.kill)
        killer.start()
        _, status, usage = os.wait4(process.pid, 0)
        killer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode == -signal.SIGKILL:
            print(f"# ardour7-export ran past {timeout:g} s (attempt {attempt} of {attempts}): killed", flush=True)
            continue
        if process.returncode < 0 and attempt < attempts:
            print(f"# ardour7-export died of signal {-process.returncode} (attempt {attempt} of {attempts}): run again",
                  flush=True)
            continue
        if process.returncode != 0 or not os.path.exists(out):
            raise RuntimeError(f"ardour7-export failed ({process.returncode})")
        peak = wav_peak(out)
        if not heard_all(peak, tracks) and attempt < attempts:
            print(f"# ardour7-export's mix peaks at {decibels(peak).strip()} dBFS, {heard(peak, tracks)} "
                  f"(attempt {attempt} of {attempts}): run again", flush=True)
            continue
        return usage.ru_utime + usage.ru_stime
    raise RuntimeError(f"ardour7-export hung or died {attempts} times")


def per_unit(seconds, tracks, audio_seconds):
    """Microseconds of processor time per track per FRAMES_PER_UNIT frames of audio."""
    return 1e6 * seconds / (tracks * audio_seconds * RATE / FRAMES_PER_UNIT)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", required=True, help="the engine program (OstrelAudioEngine)")
    parser.add_argument("--tracks", default="16,64,256", help="track counts, comma-separated")
    parser.add_argument("--blocks", default="1024,256,128", help="the engine's block sizes, comma-separated")
    parser.add_argument("--seconds", type=float, default=60.0, help="the long render")
    parser.add_argument("--short", type=float, default=10.0, help="the short render the steady state subtracts")
    parser.add_argument("--work", help="folder for sessions and renders (default: a temporary one)")
    parser.add_argument("--runs", type=int, default=5, help="interleaved runs of each row")
    parser.add_argument("--peer-timeout", type=float, default=600.0,
                        help="seconds after which a hung ardour7-export is killed and run again")
    args = parser.parse_args()
    if shutil.which("ardour7-export") is None or shutil.which("ardour7-lua") is None:
        sys.exit("needs Debian's ardour package: apt-get install ardour")
    engine = os.path.abspath(args.engine)
    # The debug builds' check of every track's block plan is no part of what a render costs (the engine's renders
    # inherit this environment).
    os.environ["OSTREL_ENGINE_PLAN_CHECK_OFF"] = "true"
    work = args.work or tempfile.mkdtemp(prefix="daw-compare-")
    blocks = [int(b) for b in args.blocks.split(",")]
    print(f"us of processor time per track per {FRAMES_PER_UNIT} frames; Ardour at {ARDOUR_BLOCK} frames; "
          f"medians of {args.runs} runs; steady = ({args.seconds:g} s render - {args.short:g} s render) / "
          f"{args.seconds - args.short:g} s")
    print(f"{'tracks':>6} {'block':>5} {'engine':>8} {'render':>8} {'steady':>8} | {'ardour':>8} {'steady':>8} | "
          f"{'ratio':>6} {'steady':>6} | {'peak dBFS':>13} | load, UTC")
    for tracks in (int(t) for t in args.tracks.split(",")):
        folder = os.path.join(work, f"n{tracks}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        wav = os.path.join(folder, "clip.wav")
        write_wav(wav, args.seconds, tracks)
        sessions = {}
        for seconds in (args.seconds, args.short):
            session = os.path.join(folder, f"ardour-{seconds:g}")
            sessions[seconds] = (session, make_ardour_session(session, wav, tracks, seconds))
        for block in blocks:
            # Per render length, the processor seconds of every run.
            process = {seconds: [] for seconds in (args.seconds, args.short)}
            render = {seconds: [] for seconds in (args.seconds, args.short)}
            ardour = {seconds: [] for seconds in (args.seconds, args.short)}
            # Each program's mix peak over the row's renders: the lowest says whether any render came out quiet.
            peaks = {"engine": 1.0, "ardour": 1.0}
            for _ in range(args.runs):
                for seconds in (args.seconds, args.short):
                    # Interleaved: each engine render is followed by Ardour's of the same length.
                    usage = engine_render(engine, os.path.join(folder, "engine"), wav, tracks, seconds, block)
                    process[seconds].append(usage["process"])
                    render[seconds].append(usage["render"])
                    session, name = sessions[seconds]
                    out = os.path.join(folder, f"ardour-{seconds:g}.wav")
                    ardour[seconds].append(ardour_render(session, name, out, args.peer_timeout, tracks))
                    for program, path in (("engine", os.path.join(folder, "engine", "engine-mix.wav")),
                                          ("ardour", out)):
                        peak = wav_peak(path)
                        peaks[program] = min(peaks[program], peak)
                        if not heard_all(peak, tracks):
                            print(f"# {program}'s {seconds:g} s render at {block} frames peaks at "
                                  f"{decibels(peak).strip()} dBFS, {heard(peak, tracks)}", flush=True)
            median = {name: {seconds: statistics.median(runs) for seconds, runs in table.items()}
                      for name, table in (("process", process), ("render", render), ("ardour", ardour))}
            span = args.seconds - args.short
            e_whole = per_unit(median["process"][args.seconds], tracks, args.seconds)
            e_render = per_unit(median["render"][args.seconds], tracks, args.seconds)
            e_steady = per_unit(median["process"][args.seconds] - median["process"][args.short], tracks, span)
            a_whole = per_unit(median["ardour"][args.seconds], tracks, args.seconds)
            a_steady = per_unit(median["ardour"][args.seconds] - median["ardour"][args.short], tracks, span)
            steady_ratio = f"{e_steady / a_steady:6.2f}" if a_steady > 0 else f"{'n/a':>6}"
            print(f"{tracks:>6} {block:>5} {e_whole:8.3f} {e_render:8.3f} {e_steady:8.3f} | {a_whole:8.3f} "
                  f"{a_steady:8.3f} | {e_whole / a_whole:6.2f} {steady_ratio} | {decibels(peaks['engine'])} "
                  f"{decibels(peaks['ardour'])} | {' '.join(f'{l:.1f}' for l in os.getloadavg())} "
                  f"{time.strftime('%H:%M:%S', time.gmtime())}",
                  flush=True)
    if args.work is None:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
