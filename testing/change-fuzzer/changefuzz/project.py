"""A random project from a seed, built from the stand-in's pieces, and the queries the changes and the oracle ask of
it.

The project is a document tree of dicts (the form the stand-in serves): drone tracks, audio-clip tracks, note tracks
into an instrument, groups nested up to two deep (each with its master track summing its children), return tracks fed
by sends, and hardware outputs on the test device's channel pairs, the first always the master track. The document
is the whole state: a change edits it and says what to send, and the same document opened fresh is the reference.

The sources are chosen so that most outputs are phase-free, the same sample for sample whenever they started: drones
at a whole number of cycles every 128 frames, and audio clips of tones with a whole number of cycles in 128 frames
(pitches no drone plays), placed at beat 0, which is capture frame 0 since the transport starts there. Note tracks,
launcher clips and the metronome are not; an output they reach is compared by level and pitch.
"""

import math
import os
import random
import struct

from apppeer import demo
from apppeer.project import find_object, max_object_id, object_like, project_document
from apppeer.schema import ID_MEMBER
from apppeer.serve import _objects_of

from .engine import RATE

TEMPO = 120.0
# Drone pitches: a whole number of cycles in 128 frames, so every block starts at the same phase.
DRONE_PITCHES = (RATE / 128, RATE / 64, RATE / 32)
# Clip files: a tone of `cycles` whole cycles every `frames` frames, long enough for any sequence. The arrangement's
# are phase-free (128 frames) at pitches no drone plays; a clip the launcher starts on its grid, or one put in while
# playing (the engine starts it mid-file at a position of its own rounding), has a phase of its own, so its tone is
# one no other source plays and no sum's level depends on that phase. The launcher clips share one tone: they launch
# in one batch, on one tick, so their sum's phase is the same in every engine.
CLIP_TONES = ((3, 128), (5, 128))
LAUNCHER_TONE = (1, 96)
REPLACEMENT_TONE = (1, 80)
TONES = CLIP_TONES + (LAUNCHER_TONE, REPLACEMENT_TONE)
LAUNCHER_FILE = len(CLIP_TONES) + 1
REPLACEMENT_FILE = LAUNCHER_FILE + 1
# The files play at their own rate whatever the tempo, for CLIP_SECONDS; a clip lasts the beats the highest tempo the
# engine takes passes in that time, so that at any tempo it is the file that ends, past every capture, and never the
# clip: a clip that a fast tempo ran to its end would fall silent in the changed engine, whose window lies at the end
# of its capture, and play on in the fresh one, whose window lies near its start.
HIGHEST_TEMPO = 999.0
CLIP_SECONDS = 48.0
CLIP_BEATS = CLIP_SECONDS * HIGHEST_TEMPO / 60.0
# The beats a clip's file lasts at the project's tempo: a clip played from further in than this is silent.
FILE_BEATS = CLIP_SECONDS * TEMPO / 60.0
# Note tracks hold keys (Hz at the instrument) that share no low harmonics with the drones.
NOTE_KEYS = (70, 90, 110)
VOLUMES = (0.05, 0.1, 0.15, 0.2)
# Every pitch a source plays: the drones, the clips' tones and their second harmonics, the notes.
PITCHES = tuple(sorted(set(DRONE_PITCHES) | {RATE * c / f * h for c, f in TONES for h in (1, 2)} |
                       {float(k) for k in NOTE_KEYS}))


def ref(obj):
    return {"$ref": obj[ID_MEMBER]}


class Ids:
    """Fresh object ids, never given twice in one project's life (a removed object keeps its id in the engine)."""

    def __init__(self, start):
        self.next = start

    def build(self, schema, class_name, **values):
        made = object_like(schema, class_name, self.next, **values)
        self.next = max_object_id(made) + 1
        return made


def write_tone_file(path, tone, seconds=CLIP_SECONDS, peak=0.3):
    """A 16-bit stereo WAV file at RATE: `tone` (cycles, frames) on the left, its second harmonic on the right."""
    cycles, period = tone
    frames = round(seconds * RATE)
    cycle = bytearray()
    for f in range(period):
        left = round(peak * math.sin(2 * math.pi * cycles * f / period) * 32767)
        right = round(peak * 0.5 * math.sin(4 * math.pi * cycles * f / period) * 32767)
        cycle += struct.pack("<hh", left, right)
    data = bytes(cycle) * (frames // period)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 2, RATE, RATE * 4,
                         4, 16, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def media_files(folder):
    """The clip files (lookup id 1, 2, ...) in `folder`, written once."""
    paths = []
    for tone in TONES:
        path = os.path.join(folder, "tone-%d-%d.wav" % tone)
        if not os.path.exists(path):
            part = f"{path}.{os.getpid()}.part"
            write_tone_file(part, tone)
            os.replace(part, path)
        paths.append(path)
    return paths


def audio_clip(schema, ids, lookup_id):
    """An arrangement clip from beat 0 playing file `lookup_id` raw from its first frame."""
    start = demo._playback_record(0.0, 3, value=0.0, rate=60.0 / TEMPO, lookup_id=lookup_id)
    clip = demo._clip(schema, ids, "audio_note_clip_event", 0.0, CLIP_BEATS, f"Tone {lookup_id}", [start])
    return clip


def note_clip(schema, ids, key):
    """An arrangement clip from beat 0: `key` every beat for half a beat (the voice holds its pitch between)."""
    melody = [(float(b), 0.5, key) for b in range(int(CLIP_BEATS))]
    return demo.note_clip(schema, ids, melody, start=0.0)


def drone_device(schema, ids, pitch):
    return demo.oscillator_device(schema, ids, pitch)


class Project:
    """The document and what the fuzzer knows of it: the kind of each leaf track (by id)."""

    def __init__(self, schema, document, ids, kinds, metronome):
        # Clips inserted while the transport plays: the engine starts them mid-file at a position of its own
        # rounding, so they are compared by level and pitch.
        self.chased = set()
        # Launcher clips the application launched at the start (ids), and the tracks whose playing launcher clip
        # was replaced, whose sound the fresh project cannot repeat.
        self.launched = set()
        self.replaced = set()
        # The transport restarted past every note: each instrument holds the last key it played (its voice keeps
        # its pitch after a note ends), which the fresh project, never having played a note, does not sound.
        self.past_notes = False
        self.schema = schema
        self.document = document
        self.ids = ids
        self.kinds = kinds
        self.metronome = metronome


def build_project(schema, seed, media, with_metronome=False):
    """The random project of `seed`; `media` holds the clip files' paths; with `with_metronome` the metronome plays
    into the last output pair."""
    rng = random.Random(f"project-{seed}")
    document = project_document(schema, "")
    find_object(document["transport"], "tempo_value_atom")["value"] = TEMPO
    document["transport"]["playback_start_time"] = 0.0
    ids = Ids(max_object_id(document) + 1)
    manager = document["media_manager"]
    manager["engine_audio_file_references"] = [
        ids.build(schema, "engine_audio_file_reference", engine_lookup_id=i + 1, local_playback_path=path)
        for i, path in enumerate(media)]
    manager["prime_locations"] = [
        ids.build(schema, "sample_reference_prime_location", local_playback_path=path, interleaved_block_ranges=[0, 1])
        for path in media]
    kinds = {}
    top = document["track_group"]
    top["active"] = True
    groups = [top]
    for _ in range(rng.choice((0, 1, 1, 2))):
        parent = rng.choice(groups)
        group = ids.build(schema, "track_group", active=True, displayed_title=f"Group {len(groups)}")
        group["master_track"] = demo._track(schema, ids, f"Group {len(groups)} master", 1.0)
        parent["owned_main_tracks"].append(group)
        groups.append(group)
    leaves = []
    launched = set()
    for n in range(rng.randint(2, 5)):
        kind = rng.choice(("drone", "drone", "clip", "note", "launcher") if n else ("drone", "clip"))
        leaves.append(new_track(schema, ids, kind, rng, kinds, f"Track {n + 1}"))
        rng.choice(groups)["owned_main_tracks"].append(leaves[-1])
        if kind == "launcher":
            launched.add(leaves[-1]["matrix_slots"]["slots"][0]["clip"][ID_MEMBER])
    returns = []
    for n in range(rng.choice((0, 1, 1, 2))):
        room = demo._track(schema, ids, f"Return {n + 1}", rng.choice(VOLUMES) * 4)
        room["input_summation_point"] = ids.build(schema, "track_audio_destination", audio_bus_type="stereo")
        kinds[room[ID_MEMBER]] = "return"
        top["owned_effect_tracks"].append(room)
        returns.append(room)
    for group in groups:
        master = group["master_track"]
        demo._set_linear(master["mixer"]["volume"], 1.0)
        demo._set_linear(master["mixer"]["pan"], 0.0, -1.0, 1.0)
        master["mixer"]["mute"]["value"] = False
        master["input_summation_point"] = ids.build(schema, "track_audio_destination", audio_bus_type="stereo")
        kinds[master[ID_MEMBER]] = "master"
    for group in groups:
        for child in group["owned_main_tracks"]:
            route_into(group, child)
    for room in returns:
        route_into(top, room)
        for sender in rng.sample(leaves, min(len(leaves), rng.randint(1, 2))):
            add_send(schema, ids, sender, room, rng.choice((0.25, 0.5, 1.0)), rng.random() < 0.3)
    master = top["master_track"]
    outputs = [("Out 1", [master["post_fader_source"]])]
    candidates = [t["post_fader_source"] for t in leaves + returns] + [t["pre_fader_source"] for t in leaves] + \
        [g["master_track"]["post_fader_source"] for g in groups[1:]]
    for n in range(rng.randint(1, 3 - (1 if with_metronome else 0))):
        outputs.append((f"Out {n + 2}", rng.sample(candidates, min(len(candidates), rng.randint(1, 2)))))
    if with_metronome:
        metronome = document["metronome"]
        metronome.update(metronome_enabled=True, play_ticks=False, level=-12.0)
        outputs.append(("Click", [metronome["output"]]))
    destinations = []
    for n, (name, sources) in enumerate(outputs):
        for source in sources:
            source["audio_bus_type"] = "stereo"
        destinations.append(ids.build(schema, "engine_hardware_audio_destination", name=name, audio_bus_type="stereo",
                                      channel_routing=bytes([2 * n, 2 * n + 1]), sources=[ref(s) for s in sources]))
    document["engine_hardware_audio_destinations"] = destinations
    document["launch_quantization"] = "quarter"
    project = Project(schema, document, ids, kinds, with_metronome)
    project.launched = launched
    return project


def new_track(schema, ids, kind, rng, kinds, name):
    """A leaf track of `kind`: "drone" (a drone device), "clip" (an audio clip), "note" (a note clip into an
    instrument), "launcher" (an audio clip in a launcher slot, launched as the transport starts)."""
    volume = rng.choice(VOLUMES)
    if kind == "drone":
        track = demo._track(schema, ids, name, volume, [drone_device(schema, ids, rng.choice(DRONE_PITCHES))])
    elif kind == "clip":
        track = demo._track(schema, ids, name, volume * 2)
        track["timeline"]["clip_timeline"]["events"] = [audio_clip(schema, ids, rng.randint(1, len(CLIP_TONES)))]
    elif kind == "launcher":
        track = demo._track(schema, ids, name, volume * 2)
        track["matrix_slots"]["slots"] = [ids.build(schema, "matrix_slot",
                                                    clip=audio_clip(schema, ids, LAUNCHER_FILE))]
    else:
        track = demo._track(schema, ids, name, volume, [demo.instrument_device(schema, ids)])
        track["timeline"]["clip_timeline"]["events"] = [note_clip(schema, ids, rng.choice(NOTE_KEYS))]
    kinds[track[ID_MEMBER]] = kind
    return track


def child_source(child):
    """What a group's master sums of a child: a track's delay-compensated output, a group's master's."""
    track = child["master_track"] if child["$class"] == "track_group" else child
    return track["post_fader_source_with_delay"], track


def route_into(group, child):
    source, track = child_source(child)
    master = group["master_track"]
    master["input_summation_point"]["sources"].append(ref(source))
    master["prerequisite_tracks"].append(ref(track))


def add_send(schema, ids, sender, room, amount, pre_fader):
    send = ids.build(schema, "send_module", pre_fader_result=pre_fader, is_active=True, channel_to_send_to=ref(room))
    demo._set_linear(send["send_amount"], amount)
    send["return_summation_point"] = ref(room["input_summation_point"])
    sender["mixer"]["sends"].append(send)
    room["input_summation_point"]["sources"].append(ref(send["send_output"]))
    room["prerequisite_tracks"].append(ref(sender))
    return send


# -- queries ---------------------------------------------------------------------------------------------------------

def objects(tree):
    """Every object dict of the tree by id."""
    return _objects_of(tree)


def dangling(tree):
    """The ids the tree refers to without holding them."""
    held = set(objects(tree))
    out = []

    def visit(value):
        if isinstance(value, dict):
            if set(value) == {"$ref"} and value["$ref"] not in held:
                out.append(value["$ref"])
            for k, v in value.items():
                if k != "$class":
                    visit(v)
        elif isinstance(value, list):
            for v in value:
                visit(v)

    visit(tree)
    return out


def parents(tree):
    """{object id: (owner dict, member, index or None)} for every object owned in the tree."""
    out = {}

    def visit(owner):
        for k, v in owner.items():
            if k == "$class":
                continue
            if isinstance(v, dict) and "$class" in v:
                if isinstance(v.get(ID_MEMBER), int):
                    out[v[ID_MEMBER]] = (owner, k, None)
                visit(v)
            elif isinstance(v, list):
                for i, item in enumerate(v):
                    if isinstance(item, dict) and "$class" in item:
                        if isinstance(item.get(ID_MEMBER), int):
                            out[item[ID_MEMBER]] = (owner, k, i)
                        visit(item)

    visit(tree)
    return out


def without_dangling(tree):
    """The tree with every reference to an object it no longer holds taken out (a list loses the item, a one-to-one
    becomes null): what a project whose deleted objects were never routed looks like."""
    gone = set(dangling(tree))

    def clean(value):
        if isinstance(value, dict):
            if set(value) == {"$ref"}:
                return None if value["$ref"] in gone else value
            return {k: (v if k == "$class" else clean(v)) for k, v in value.items()}
        if isinstance(value, list):
            return [c for c in (clean(v) for v in value) if c is not None]
        return value

    return clean(tree)


def runs(document, track):
    """Whether the track and every group above it are active."""
    where = parents(document)
    oid = track[ID_MEMBER]
    while oid in where:
        owner = where[oid][0]
        if owner.get("$class") in ("track", "track_group") and owner.get("active") is False:
            return False
        oid = owner.get(ID_MEMBER)
    return track.get("active", True) is not False


def groups_of(document):
    """Every track group, the top one first."""
    return [o for o in objects(document).values() if o["$class"] == "track_group"]


def tracks_of(project):
    """The leaf tracks and the return tracks the document still holds, by id."""
    held = objects(project.document)
    return {oid: held[oid] for oid in project.kinds if oid in held and project.kinds[oid] not in ("master",)}


def owner_track(document, source_id):
    """The track whose output (or whose send's output) `source_id` is, or None."""
    where = parents(document)
    oid = source_id
    while oid in where:
        owner, _, _ = where[oid]
        if owner.get("$class") == "track":
            return owner
        oid = owner.get(ID_MEMBER)
    return None


def contributors(project, source_id, seen=None):
    """The kinds of the sources that reach the output `source_id`: "drone", "clip", "chased" (a clip inserted while
    playing), "note", "launcher", "replaced" (a track whose playing launcher clip was replaced), "metronome"."""
    document = project.document
    seen = set() if seen is None else seen
    if source_id in seen:
        return set()
    seen.add(source_id)
    if source_id == document["metronome"]["output"][ID_MEMBER]:
        return {"metronome"}
    track = owner_track(document, source_id)
    if track is None:
        return set()
    kinds = set()
    kind = project.kinds.get(track[ID_MEMBER])
    if kind in ("drone", "clip", "note", "launcher"):
        kinds.add(kind)
    if track[ID_MEMBER] in project.replaced:
        kinds.add("replaced")
    for device in track["device_chain"]["devices"]:
        kinds.add("note" if device.get("has_note_input") else "drone")
    for event in track["timeline"]["clip_timeline"]["events"]:
        if event["$class"] != "audio_note_clip_event":
            kinds.add("note")
        else:
            kinds.add("chased" if event[ID_MEMBER] in project.chased else "clip")
    summation = track.get("input_summation_point")
    if isinstance(summation, dict):
        for source in summation.get("sources", []):
            kinds |= contributors(project, source["$ref"], seen)
    return kinds
