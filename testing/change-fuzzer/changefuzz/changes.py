"""The changes: each a dict naming its kind and the objects it acts on by id, generated valid for the project as it
stands, and applied to the document, which says what to send.

`apply(project, change)` edits the document and returns the change's batches (each a list of requests, sent as one
message), or None when the change no longer fits the project (a shrunk sequence left out what it needs): the change
is then skipped on both sides. A request is a tuple: ("insert", owner, member, index, item or id), ("remove", owner,
member, index, delete), ("value", object, member, value), ("pointer", object, member, target id or object), ("call",
object, operation, arguments), ("await", operation) (until the engine calls the application's operation, counted
from before the change's first batch), ("restart",) (the transport stopped and started again).
"""

import copy
import math
import random

from apppeer.schema import ID_MEMBER

from . import project as P

# Kinds that take sound away or add it are weighted alike; values and transport kinds are rarer.
KINDS = {
    "active": 3, "group_active": 2, "device_remove": 2, "device_insert": 2, "device_replace": 2, "device_move": 2,
    "device_bypass": 2, "device_deactivate": 2, "chain_empty": 1, "track_move": 3, "clip_track_move": 1,
    "track_delete": 2, "return_delete": 1, "track_delete_unrouted": 2, "clip_replace": 2, "clip_delete": 1,
    "send_add": 2, "send_reroute": 2, "send_delete": 2, "launcher_clip_replace": 1, "output_source": 2, "volume": 2,
    "pan": 1, "send_amount": 1, "nonfinite": 1, "transport_value": 1, "tempo": 1,
}
# Values inside a [0, 1] range, at its edges and outside it.
UNIT_VALUES = (0.0, 1.0, 0.3, 0.75, -0.5, 1.5, 1e6, -1e30)
PAN_VALUES = (-1.0, 1.0, 0.0, 0.4, -0.7, -1.5, 2.0, 1e9)
NONFINITE = (math.inf, -math.inf, math.nan)
TEMPI = (90.0, 150.0, 20.0, P.HIGHEST_TEMPO, 60.0, 240.0, 0.0, -10.0, 5000.0, math.nan)
TRANSPORT_VALUES = (
    ("playback_start_time", (0.0, 1e12, 6.5e8, math.inf, -math.inf, math.nan, -4.0)),
    ("playback_start_time_in_seconds", (math.inf, -1.0, math.nan, 1e15)),
    ("loop_start_time_in_seconds", (math.inf, -1.0, math.nan, 1e15)),
    ("queued_arranger_launch_position", (math.inf, -math.inf, 6.5e8, 1e12)),
)
# Kinds whose changes restart the transport or move the beat grid: clips and notes no longer line up with a fresh
# project frame for frame after them.
UNALIGNING = ("transport_value", "tempo")


def _pick(rng, items):
    items = list(items)
    return rng.choice(items) if items else None


def _leaves(project, kinds=("drone", "clip", "note", "launcher")):
    return [t for oid, t in P.tracks_of(project).items() if project.kinds[oid] in kinds]


def _with_devices(project):
    return [t for t in _leaves(project, ("drone", "note", "clip", "return")) if t["device_chain"]["devices"]]


def generate(project, rng, kinds):
    """A change of one of `kinds` (weighted) that fits the project as it stands, or None when none fits."""
    names = [k for k in KINDS if k in kinds]
    for _ in range(20):
        kind = rng.choices(names, [KINDS[k] for k in names])[0]
        change = _GENERATORS[kind](project, rng)
        if change is not None:
            # The ids its new objects take, so that a later change names them alike in any subsequence.
            change["kind"], change["ids"] = kind, project.ids.next
            return change
    return None


def _gen_active(project, rng):
    track = _pick(rng, _leaves(project, ("drone", "clip", "note", "return")))
    return track and {"track": track[ID_MEMBER], "value": not track["active"] if rng.random() < 0.7 else False}


def _gen_group_active(project, rng):
    group = _pick(rng, P.groups_of(project.document))
    return {"track": group[ID_MEMBER], "value": not group["active"]}


def _gen_device_remove(project, rng):
    track = _pick(rng, _with_devices(project))
    return track and {"device": _pick(rng, track["device_chain"]["devices"])[ID_MEMBER]}


def _gen_device_insert(project, rng):
    track = _pick(rng, _leaves(project, ("drone", "clip", "note", "return")))
    return track and {"track": track[ID_MEMBER], "index": rng.randint(0, len(track["device_chain"]["devices"])),
                      "pitch": rng.choice(P.DRONE_PITCHES)}


def _gen_device_replace(project, rng):
    track = _pick(rng, _with_devices(project))
    return track and {"device": _pick(rng, track["device_chain"]["devices"])[ID_MEMBER],
                      "pitch": rng.choice(P.DRONE_PITCHES), "instrument": rng.random() < 0.3}


def _gen_device_move(project, rng):
    tracks = [t for t in _with_devices(project) if len(t["device_chain"]["devices"]) > 1]
    track = _pick(rng, tracks) or _pick(rng, _with_devices(project))
    if track is None:
        return None
    devices = track["device_chain"]["devices"]
    device = _pick(rng, devices)
    # A move within the chain, or a drone's to another track's chain (an instrument takes its held voice along,
    # which a fresh project's instrument in a track without notes never had).
    other = _pick(rng, [t for t in _leaves(project, ("drone", "clip", "return")) if t is not track])
    moves_away = other is not None and not device.get("has_note_input") and (len(devices) == 1 or rng.random() < 0.5)
    target = other if moves_away else track
    return {"device": device[ID_MEMBER], "track": target[ID_MEMBER],
            "index": rng.randint(0, len(target["device_chain"]["devices"]) - (1 if target is track else 0))}


def _gen_device_flag(project, rng):
    track = _pick(rng, _with_devices(project))
    return track and {"device": _pick(rng, track["device_chain"]["devices"])[ID_MEMBER], "value": rng.random() < 0.4}


def _gen_chain_empty(project, rng):
    track = _pick(rng, _with_devices(project))
    return track and {"track": track[ID_MEMBER]}


def _subtree_ids(obj):
    return set(P.objects(obj))


def _holds_clip(item):
    """Whether an arrangement clip plays in the track or group: a moved clip must go on from where it was, sample
    for sample, which its own kind checks."""
    return any(o["$class"] == "audio_note_clip_event" for o in P.objects(item).values())


def _gen_track_move(project, rng, clips=False):
    document = project.document
    groups = P.groups_of(document)
    movable = [t for t in _leaves(project) + groups[1:] if _holds_clip(t) == clips]
    item = _pick(rng, movable)
    if item is None or len(groups) < 2:
        return None
    inside = _subtree_ids(item)
    targets = [g for g in groups if g[ID_MEMBER] not in inside and item not in g["owned_main_tracks"]]
    target = _pick(rng, targets)
    return target and {"track": item[ID_MEMBER], "group": target[ID_MEMBER],
                       "index": rng.randint(0, len(target["owned_main_tracks"]))}


def _gen_track_delete(project, rng):
    item = _pick(rng, _leaves(project) + P.groups_of(project.document)[1:])
    return item and {"track": item[ID_MEMBER]}


def _gen_return_delete(project, rng):
    room = _pick(rng, _returns(project))
    return room and {"track": room[ID_MEMBER]}


def _gen_track_delete_unrouted(project, rng):
    return _gen_track_delete(project, rng) if rng.random() < 0.7 else _gen_return_delete(project, rng)


def _gen_clip_replace(project, rng):
    track = _pick(rng, [t for t in _leaves(project, ("clip",)) if t["timeline"]["clip_timeline"]["events"]])
    return track and {"track": track[ID_MEMBER]}


def _gen_clip_delete(project, rng):
    track = _pick(rng, [t for t in _leaves(project, ("clip",)) if t["timeline"]["clip_timeline"]["events"]])
    return track and {"track": track[ID_MEMBER]}


def _returns(project):
    return _leaves(project, ("return",))


def _sends(project):
    return [s for t in _leaves(project) for s in t["mixer"]["sends"]]


def _gen_send_add(project, rng):
    sender, room = _pick(rng, _leaves(project)), _pick(rng, _returns(project))
    return sender and room and {"track": sender[ID_MEMBER], "return": room[ID_MEMBER],
                                "amount": rng.choice((0.25, 0.5, 1.0)), "pre_fader": rng.random() < 0.3}


def _gen_send_reroute(project, rng):
    send = _pick(rng, _sends(project))
    room = send and _pick(rng, [r for r in _returns(project) if r[ID_MEMBER] != send["channel_to_send_to"]["$ref"]])
    return room and {"send": send[ID_MEMBER], "return": room[ID_MEMBER]}


def _gen_send_delete(project, rng):
    send = _pick(rng, _sends(project))
    return send and {"send": send[ID_MEMBER]}


def _output_candidates(project):
    out = []
    for oid, track in P.tracks_of(project).items():
        out += [track["post_fader_source"][ID_MEMBER], track["pre_fader_source"][ID_MEMBER]]
    out += [g["master_track"]["post_fader_source"][ID_MEMBER] for g in P.groups_of(project.document)]
    return out


def _gen_launcher_clip_replace(project, rng):
    track = _pick(rng, [t for t in _leaves(project, ("launcher",)) if t["matrix_slots"]["slots"][0]["clip"]])
    return track and {"track": track[ID_MEMBER]}


def _gen_output_source(project, rng):
    destination = _pick(rng, project.document["engine_hardware_audio_destinations"])
    listed = [s["$ref"] for s in destination["sources"]]
    if listed and rng.random() < 0.5:
        return {"destination": destination[ID_MEMBER], "remove": rng.choice(listed)}
    source = _pick(rng, [s for s in _output_candidates(project) if s not in listed])
    return source and {"destination": destination[ID_MEMBER], "add": source, "index": rng.randint(0, len(listed))}


def _gen_value(values, where):
    def generate(project, rng):
        atom = where(project, rng)
        return atom and {"atom": atom[ID_MEMBER], "value": rng.choice(values)}
    return generate


def _volume_atom(project, rng):
    track = _pick(rng, list(P.tracks_of(project).values()) + [g["master_track"] for g in P.groups_of(project.document)])
    return track and track["mixer"]["volume"]


def _pan_atom(project, rng):
    track = _pick(rng, list(P.tracks_of(project).values()))
    return track and track["mixer"]["pan"]


def _send_atom(project, rng):
    send = _pick(rng, _sends(project))
    return send and send["send_amount"]


def _gen_nonfinite(project, rng):
    atom = rng.choice((_volume_atom, _pan_atom, _send_atom))(project, rng)
    return atom and {"atom": atom[ID_MEMBER], "value": rng.choice(NONFINITE)}


def _gen_transport_value(project, rng):
    member, values = rng.choice(TRANSPORT_VALUES)
    return {"member": member, "value": rng.choice(values)}


def _gen_tempo(project, rng):
    return {"value": rng.choice(TEMPI)}


_GENERATORS = {
    "active": _gen_active, "group_active": _gen_group_active, "device_remove": _gen_device_remove,
    "device_insert": _gen_device_insert, "device_replace": _gen_device_replace, "device_move": _gen_device_move,
    "device_bypass": _gen_device_flag, "device_deactivate": _gen_device_flag, "chain_empty": _gen_chain_empty,
    "track_move": _gen_track_move, "clip_track_move": lambda project, rng: _gen_track_move(project, rng, True),
    "track_delete": _gen_track_delete, "return_delete": _gen_return_delete,
    "track_delete_unrouted": _gen_track_delete_unrouted,
    "clip_replace": _gen_clip_replace, "clip_delete": _gen_clip_delete, "send_add": _gen_send_add,
    "send_reroute": _gen_send_reroute, "send_delete": _gen_send_delete,
    "launcher_clip_replace": _gen_launcher_clip_replace, "output_source": _gen_output_source,
    "volume": _gen_value(UNIT_VALUES, _volume_atom), "pan": _gen_value(PAN_VALUES, _pan_atom),
    "send_amount": _gen_value(UNIT_VALUES, _send_atom), "nonfinite": _gen_nonfinite,
    "transport_value": _gen_transport_value, "tempo": _gen_tempo,
}


# -- applying ------------------------------------------------------------------------------------------------------

def apply(project, change):
    """Edits the project's document as `change` says; its batches, or None when it no longer fits."""
    held = P.objects(project.document)
    project.ids.next = max(project.ids.next, change.get("ids", 0))
    return _APPLY[change["kind"]](project, held, change)


def _held(held, *ids):
    return all(i in held for i in ids)


def _value(obj, member, value):
    # The engine refuses a value that is not finite and keeps the one it had, so the document keeps it too.
    if not isinstance(value, float) or math.isfinite(value):
        obj[member] = value
    return [[("value", obj[ID_MEMBER], member, value)]]


def _apply_active(project, held, c):
    if not _held(held, c["track"]):
        return None
    return _value(held[c["track"]], "active", c["value"])


def _chain_of(project, held, device_id):
    where = P.parents(project.document)
    if device_id not in where:
        return None
    chain, member, index = where[device_id]
    return (chain, index) if chain.get("$class") == "device_chain" and member == "devices" else None


def _unlist(chain, device_id):
    """Requests taking the device out of the chain's two lists (deleted with `delete`), and the edit."""
    playback = [r["$ref"] for r in chain["playback_devices"]]
    requests = []
    if device_id in playback:
        requests.append(("remove", chain[ID_MEMBER], "playback_devices", playback.index(device_id), False))
        del chain["playback_devices"][playback.index(device_id)]
    index = [d[ID_MEMBER] for d in chain["devices"]].index(device_id)
    return requests, index


def _wake(device):
    """The call the application makes when a drone's pitch is edited: it wakes the drone's sleeping contents."""
    contents = device.get("device_contents")
    if not isinstance(contents, dict) or device.get("has_note_input"):
        return []
    settings = contents["child_components"][0]["settings"]
    return [[("call", settings[ID_MEMBER], "inport_connection_changed", [P.ref(settings["inport_connections"][0])])]]


def _insert_device(chain, index, device, existing=False):
    chain["devices"].insert(index, device)
    playback_index = sum(1 for d in chain["devices"][:index] if d[ID_MEMBER] in
                         {r["$ref"] for r in chain["playback_devices"]})
    chain["playback_devices"].insert(playback_index, P.ref(device))
    item = device[ID_MEMBER] if existing else device
    return [("insert", chain[ID_MEMBER], "devices", index, item),
            ("insert", chain[ID_MEMBER], "playback_devices", playback_index, device[ID_MEMBER])]


def _new_device(project, c):
    if c.get("instrument"):
        return P.demo.instrument_device(project.schema, project.ids)
    return P.drone_device(project.schema, project.ids, c["pitch"])


def _delete_device(project, held, device_id):
    """(chain, index, requests) deleting the device from its chain, or None when no chain holds it."""
    found = _chain_of(project, held, device_id)
    if found is None:
        return None
    chain, _ = found
    requests, index = _unlist(chain, device_id)
    requests.append(("remove", chain[ID_MEMBER], "devices", index, True))
    del chain["devices"][index]
    return chain, index, requests


def _apply_device_remove(project, held, c):
    deleted = _delete_device(project, held, c["device"])
    return deleted and [deleted[2]]


def _apply_device_insert(project, held, c):
    if not _held(held, c["track"]):
        return None
    chain = held[c["track"]]["device_chain"]
    device = _new_device(project, c)
    return [_insert_device(chain, min(c["index"], len(chain["devices"])), device)] + _wake(device)


def _apply_device_replace(project, held, c):
    deleted = _delete_device(project, held, c["device"])
    if deleted is None:
        return None
    chain, index, requests = deleted
    device = _new_device(project, c)
    return [requests + _insert_device(chain, index, device)] + _wake(device)


def _apply_device_move(project, held, c):
    found = _chain_of(project, held, c["device"])
    if found is None or not _held(held, c["track"]):
        return None
    chain, _ = found
    device = held[c["device"]]
    requests, index = _unlist(chain, c["device"])
    requests.append(("remove", chain[ID_MEMBER], "devices", index, False))
    del chain["devices"][index]
    target = held[c["track"]]["device_chain"]
    return [requests + _insert_device(target, min(c["index"], len(target["devices"])), device, existing=True)]


def _apply_device_bypass(project, held, c):
    if not _held(held, c["device"]):
        return None
    atom = held[c["device"]]["enabled"]
    return _value(atom, "value", c["value"])


def _apply_device_deactivate(project, held, c):
    if not _held(held, c["device"]):
        return None
    return _value(held[c["device"]], "effective_active", c["value"])


def _apply_chain_empty(project, held, c):
    if not _held(held, c["track"]):
        return None
    chain = held[c["track"]]["device_chain"]
    chain["playback_devices"] = []
    chain["devices"] = []
    return [[("remove_all", chain[ID_MEMBER], "playback_devices"), ("remove_all", chain[ID_MEMBER], "devices")]]


def _group_of(project, item_id):
    where = P.parents(project.document)
    if item_id not in where:
        return None, None
    owner, member, index = where[item_id]
    return (owner, index) if owner.get("$class") == "track_group" and member == "owned_main_tracks" else (None, None)


def _unroute_from(master, source_id, track_id):
    """Requests taking a source and a prerequisite out of a master or return track, and the edit."""
    requests = []
    summation = master["input_summation_point"]
    sources = [s["$ref"] for s in summation["sources"]]
    if source_id in sources:
        requests.append(("remove", summation[ID_MEMBER], "sources", sources.index(source_id), False))
        del summation["sources"][sources.index(source_id)]
    prerequisites = [t["$ref"] for t in master["prerequisite_tracks"]]
    if track_id is not None and track_id in prerequisites:
        requests.append(("remove", master[ID_MEMBER], "prerequisite_tracks", prerequisites.index(track_id), False))
        del master["prerequisite_tracks"][prerequisites.index(track_id)]
    return requests


def _route_into(group, child, index=None):
    source, track = P.child_source(child)
    master = group["master_track"]
    summation = master["input_summation_point"]
    at = len(summation["sources"]) if index is None else min(index, len(summation["sources"]))
    summation["sources"].insert(at, P.ref(source))
    master["prerequisite_tracks"].append(P.ref(track))
    return [("insert", summation[ID_MEMBER], "sources", at, source[ID_MEMBER]),
            ("insert", master[ID_MEMBER], "prerequisite_tracks", len(master["prerequisite_tracks"]) - 1,
             track[ID_MEMBER])]


def _apply_track_move(project, held, c):
    if not _held(held, c["track"], c["group"]):
        return None
    item, target = held[c["track"]], held[c["group"]]
    group, index = _group_of(project, c["track"])
    if group is None or group is target or c["group"] in _subtree_ids(item):
        return None
    source, track = P.child_source(item)
    requests = _unroute_from(group["master_track"], source[ID_MEMBER], track[ID_MEMBER])
    requests.append(("remove", group[ID_MEMBER], "owned_main_tracks", index, False))
    del group["owned_main_tracks"][index]
    at = min(c["index"], len(target["owned_main_tracks"]))
    target["owned_main_tracks"].insert(at, item)
    requests.append(("insert", target[ID_MEMBER], "owned_main_tracks", at, item[ID_MEMBER]))
    return [requests + _route_into(target, item)]


def _unroute_everywhere(project, gone):
    """Requests taking every reference to the objects `gone` (ids) out of the lists that hold them, and the edit:
    summation points, hardware outputs and prerequisite lists outside the objects themselves."""
    requests = []
    for oid, obj in P.objects(project.document).items():
        if oid in gone:
            continue
        for member in ("sources", "prerequisite_tracks"):
            listed = obj.get(member)
            if not isinstance(listed, list):
                continue
            for i in reversed(range(len(listed))):
                if isinstance(listed[i], dict) and listed[i].get("$ref") in gone:
                    requests.append(("remove", oid, member, i, False))
                    del listed[i]
    return requests


def _sends_into(project, room_id):
    return [s for t in _leaves(project) for s in t["mixer"]["sends"] if s["channel_to_send_to"].get("$ref") == room_id]


def _delete_send(project, send):
    where = P.parents(project.document)
    mixer, _, index = where[send[ID_MEMBER]]
    requests = _unroute_everywhere(project, {send["send_output"][ID_MEMBER]})
    requests.append(("remove", mixer[ID_MEMBER], "sends", index, True))
    del mixer["sends"][index]
    return requests


def _delete_item(project, item_id):
    where = P.parents(project.document)
    owner, member, index = where[item_id]
    del owner[member][index]
    return [("remove", owner[ID_MEMBER], member, index, True)]


def _track_delete(project, held, c, unrouted_first):
    if not _held(held, c["track"]) or c["track"] not in P.parents(project.document):
        return None
    item = held[c["track"]]
    owner, member, _ = P.parents(project.document)[c["track"]]
    if member not in ("owned_main_tracks", "owned_effect_tracks"):
        return None
    gone = _subtree_ids(item)
    sends = _sends_into(project, c["track"]) if project.kinds.get(c["track"]) == "return" else []
    # The sends into a deleted return track go too, in the same step as its routing.
    if unrouted_first:
        requests = [r for s in sends for r in _delete_send(project, s)] + _unroute_everywhere(project, gone)
        return [requests + _delete_item(project, c["track"])]
    deletion = _delete_item(project, c["track"])
    return [deletion, [r for s in sends for r in _delete_send(project, s)] + _unroute_everywhere(project, gone)]


def _apply_track_delete(project, held, c):
    return _track_delete(project, held, c, True)


def _apply_track_delete_unrouted(project, held, c):
    return _track_delete(project, held, c, False)


def _apply_clip_replace(project, held, c):
    if not _held(held, c["track"]):
        return None
    timeline = held[c["track"]]["timeline"]["clip_timeline"]
    if not timeline["events"]:
        return None
    clip = P.audio_clip(project.schema, project.ids, P.REPLACEMENT_FILE)
    project.chased.add(clip[ID_MEMBER])
    timeline["events"][0] = clip
    return [[("remove", timeline[ID_MEMBER], "events", 0, True), ("insert", timeline[ID_MEMBER], "events", 0, clip)]]


def _apply_clip_delete(project, held, c):
    if not _held(held, c["track"]):
        return None
    timeline = held[c["track"]]["timeline"]["clip_timeline"]
    if not timeline["events"]:
        return None
    del timeline["events"][0]
    return [[("remove", timeline[ID_MEMBER], "events", 0, True)]]


def _apply_send_add(project, held, c):
    if not _held(held, c["track"], c["return"]):
        return None
    sender, room = held[c["track"]], held[c["return"]]
    mixer = sender["mixer"]
    send = P.add_send(project.schema, project.ids, sender, room, c["amount"], c["pre_fader"])
    summation = room["input_summation_point"]
    return [[("insert", mixer[ID_MEMBER], "sends", len(mixer["sends"]) - 1, send),
             ("insert", summation[ID_MEMBER], "sources", len(summation["sources"]) - 1, send["send_output"][ID_MEMBER]),
             ("insert", room[ID_MEMBER], "prerequisite_tracks", len(room["prerequisite_tracks"]) - 1,
              sender[ID_MEMBER])]]


def _apply_send_reroute(project, held, c):
    if not _held(held, c["send"], c["return"]):
        return None
    send, room = held[c["send"]], held[c["return"]]
    old = held.get(send["channel_to_send_to"]["$ref"])
    if old is None or old is room:
        return None
    sender = P.owner_track(project.document, send[ID_MEMBER])
    still_sends = sum(1 for s in sender["mixer"]["sends"] if s["channel_to_send_to"]["$ref"] == old[ID_MEMBER]) > 1
    requests = _unroute_from(old, send["send_output"][ID_MEMBER], None if still_sends else sender[ID_MEMBER])
    send["channel_to_send_to"] = P.ref(room)
    send["return_summation_point"] = P.ref(room["input_summation_point"])
    requests += [("pointer", send[ID_MEMBER], "channel_to_send_to", room[ID_MEMBER]),
                 ("pointer", send[ID_MEMBER], "return_summation_point", room["input_summation_point"][ID_MEMBER])]
    summation = room["input_summation_point"]
    summation["sources"].append(P.ref(send["send_output"]))
    requests.append(("insert", summation[ID_MEMBER], "sources", len(summation["sources"]) - 1,
                     send["send_output"][ID_MEMBER]))
    if sender[ID_MEMBER] not in [t["$ref"] for t in room["prerequisite_tracks"]]:
        room["prerequisite_tracks"].append(P.ref(sender))
        requests.append(("insert", room[ID_MEMBER], "prerequisite_tracks", len(room["prerequisite_tracks"]) - 1,
                         sender[ID_MEMBER]))
    return [requests]


def _apply_send_delete(project, held, c):
    if not _held(held, c["send"]):
        return None
    return [_delete_send(project, held[c["send"]])]


def _apply_launcher_clip_replace(project, held, c):
    if not _held(held, c["track"]):
        return None
    slot = held[c["track"]]["matrix_slots"]["slots"][0]
    if not slot["clip"]:
        return None
    # The slot takes a new clip while the old one plays, without the application's announcement first.
    project.launched.discard(slot["clip"][ID_MEMBER])
    project.replaced.add(c["track"])
    slot["clip"] = P.audio_clip(project.schema, project.ids, P.LAUNCHER_FILE)
    return [[("pointer", slot[ID_MEMBER], "clip", slot["clip"])]]


def _apply_output_source(project, held, c):
    if not _held(held, c["destination"]):
        return None
    destination = held[c["destination"]]
    listed = [s["$ref"] for s in destination["sources"]]
    if "remove" in c:
        if c["remove"] not in listed:
            return None
        i = listed.index(c["remove"])
        del destination["sources"][i]
        return [[("remove", destination[ID_MEMBER], "sources", i, False)]]
    if c["add"] not in held or c["add"] in listed:
        return None
    held[c["add"]]["audio_bus_type"] = "stereo"
    at = min(c["index"], len(listed))
    destination["sources"].insert(at, {"$ref": c["add"]})
    return [[("value", c["add"], "audio_bus_type", "stereo"), ("insert", destination[ID_MEMBER], "sources", at,
                                                                 c["add"])]]


def _apply_atom_value(project, held, c):
    if not _held(held, c["atom"]):
        return None
    return _value(held[c["atom"]], "value", c["value"])


def _apply_transport_value(project, held, c):
    batches = _value(project.document["transport"], c["member"], c["value"])
    if not math.isfinite(c["value"]):
        return batches + [[("restart",)]]
    if c["member"] == "playback_start_time" and c["value"] >= P.FILE_BEATS:
        # The restart resumes a launched clip where it would be had it played on since its launch (the start
        # less the launch's position, a beat or so into the first capture): past the end of its file, silent. A
        # project opened fresh launches it from its start, so it must launch nothing. (The generated starts lie
        # either at or before any launch or far past every file; the transport restarts at the project's tempo,
        # as a tempo change ends its sequence.)
        project.launched.clear()
    if c["member"] == "playback_start_time" and c["value"] >= P.CLIP_BEATS:
        # Past the note clips' end no note plays: the restarted engine's instruments hold the keys they last played,
        # a project opened fresh there sounds none.
        project.past_notes = True
    if c["member"] == "queued_arranger_launch_position" and c["value"] >= 0.0:
        # A queued position is a request, not state: the transport jumps there once, at a launch point, and a
        # project opened fresh queues nothing. Only once the jump is done does the restart play what the fresh
        # project plays; a restart before it would start playback that jumps away at the first launch point.
        batches.append([("await", "engine_jumped_to_queued_position")])
    return batches + [[("restart",)]]


def _apply_tempo(project, held, c):
    return _value(P.find_object(project.document["transport"], "tempo_value_atom"), "value", c["value"])


_APPLY = {
    "active": _apply_active, "group_active": _apply_active, "device_remove": _apply_device_remove,
    "device_insert": _apply_device_insert, "device_replace": _apply_device_replace,
    "device_move": _apply_device_move, "device_bypass": _apply_device_bypass,
    "device_deactivate": _apply_device_deactivate, "chain_empty": _apply_chain_empty,
    "track_move": _apply_track_move, "clip_track_move": _apply_track_move, "track_delete": _apply_track_delete,
    "return_delete": _apply_track_delete,
    "track_delete_unrouted": _apply_track_delete_unrouted, "clip_replace": _apply_clip_replace,
    "clip_delete": _apply_clip_delete, "send_add": _apply_send_add, "send_reroute": _apply_send_reroute,
    "send_delete": _apply_send_delete, "launcher_clip_replace": _apply_launcher_clip_replace,
    "output_source": _apply_output_source, "volume": _apply_atom_value, "pan": _apply_atom_value,
    "send_amount": _apply_atom_value, "nonfinite": _apply_atom_value, "transport_value": _apply_transport_value,
    "tempo": _apply_tempo,
}


def sequence(project_factory, seed, length, kinds):
    """The change sequence of `seed`: `length` changes generated one after the other against the project as each
    leaves it."""
    rng = random.Random(f"changes-{seed}")
    project = project_factory()
    changes = []
    for _ in range(length):
        change = generate(project, rng, kinds)
        if change is None:
            break
        if apply(project, copy.deepcopy(change)) is not None:
            changes.append(change)
    return changes


def describe(change):
    """One line for a change, its kind first."""
    rest = ", ".join(f"{k}={v!r}" for k, v in change.items() if k not in ("kind", "ids"))
    return f"{change['kind']}({rest})"
