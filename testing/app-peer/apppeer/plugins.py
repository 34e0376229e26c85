"""Plug-in devices in a project, as the application makes them: a VST 2 or VST 3 device with its contents, the
parameter atoms the application keeps for the plug-in's parameters, an automation lane on one of them, and the
plug-in conversation (load, unload, save the state) over the project's connection.

Every builder takes the schema and an id source (`ids.build(schema, class_name, **values)`, as the tests' `Ids`) and
returns dicts for the project document. Loads and saves are sent as calls of the contents' operations; their
answers arrive as engine-to-application calls in the project's change log (`ProjectService.changes`).
"""

import os

from .schema import ID_MEMBER

# (device class, contents class, parameter class) per format.
FORMATS = {
    "vst2": ("vst2_plugin_device", "vst2_plugin_device_contents", "vst2_plugin_device_parameter_atom"),
    "vst3": ("vst3_plugin_device", "vst3_plugin_device_contents", "vst3_plugin_device_parameter_atom"),
}


def ref(obj):
    return {"$ref": obj[ID_MEMBER]}


def plugin_device(schema, ids, fmt, vst_device_id):
    """An enabled plug-in device of format `fmt` ("vst2" or "vst3") and its contents, which name the plug-in inside
    its module by `vst_device_id` (VST 2: the int32 id, 0 for a single plug-in; VST 3: the class id text, "" for a
    module's only class). Returns (device, contents)."""
    device_class, contents_class, _ = FORMATS[fmt]
    contents = ids.build(schema, contents_class, vst_device_id=vst_device_id)
    device = ids.build(schema, device_class, has_audio_output=True, effective_active=True, device_contents=contents)
    enabled = device.get("enabled")
    if isinstance(enabled, dict):
        enabled["value"] = True
    return device, contents


def parameter_atom(schema, ids, fmt, plugin_param_index, gui_value):
    """The atom the application keeps for the plug-in's parameter `plugin_param_index`, at `gui_value`."""
    return ids.build(schema, FORMATS[fmt][2], plugin_param_index=plugin_param_index, gui_value=gui_value,
                     allow_automation=True)


def automate(schema, ids, track, atom, points):
    """Automates `atom` along `points` ((beat, normalized value), ...) through a permanent lane of `track`'s
    arrangement; other lanes of the track are kept."""
    events = [ids.build(schema, "decimal_value_event", time=beat, value=value) for beat, value in points]
    timeline = ids.build(schema, "arrangement_automation_timeline", value_atom=ref(atom),
                         automation_event_timeline=ids.build(schema, "float_automation_event_timeline",
                                                             events=events))
    track["timeline"]["automation_timelines"] = list(track["timeline"]["automation_timelines"]) + [timeline]
    track["automation_lanes"] = list(track["automation_lanes"]) + [
        ids.build(schema, "permanent_automation_lane", value_atom=ref(atom),
                  arrangement_track_automation_timeline=ref(timeline))]
    atom["has_track_automation"] = True


def calls(project, operation, since=0, object_id=None):
    """The engine's calls of `operation` in the project's log from index `since` on (of one object when given)."""
    return [c for c in project.changes[since:] if c["kind"] == "call" and c["operation"] == operation
            and (object_id is None or c["object_id"] == object_id)]


def arguments(call):
    return [a["value"] for a in call["arguments"]]


def load(project, contents, request_id, location, in_engine_process, state="", is_64_bit=True):
    """Asks the engine to load the plug-in at `location` into `contents`, in the engine's process or in a host
    process (the 32-bit host program when not `is_64_bit`); `state` is a saved state file to start from. Waits for
    the answer and returns its call."""
    since = len(project.changes)
    project.session.send_operation_call(contents[ID_MEMBER], "ask_engine_to_load_plugin",
                                        [request_id, location, is_64_bit, False, state, "tests", in_engine_process])
    return project.wait(lambda: next((c for c in calls(project, "engine_loaded_plugin", since) +
                                      calls(project, "engine_failed_to_load_plugin", since)
                                      if arguments(c)[0] == request_id), None), f"the answer to load {request_id}")


def unload(project, contents, request_id):
    since = len(project.changes)
    project.session.send_operation_call(contents[ID_MEMBER], "ask_engine_to_unload_plugin", [request_id])
    return project.wait(lambda: next((c for c in calls(project, "engine_unloaded_plugin", since) +
                                      calls(project, "engine_failed_to_unload_plugin", since)
                                      if arguments(c)[0] == request_id), None), f"the answer to unload {request_id}")


def save_state(project, contents, request_id, path):
    """Asks the engine to save the instance's state into `path`; returns the answer's call."""
    since = len(project.changes)
    project.session.send_operation_call(contents[ID_MEMBER], "ask_engine_to_save_plugin_state", [request_id, path])
    return project.wait(lambda: next((c for c in calls(project, "engine_saved_plugin_state", since) +
                                      calls(project, "engine_failed_to_save_plugin_state", since)
                                      if arguments(c)[0] == request_id), None), f"the answer to save {request_id}")


def host_processes(engine_pid, name="OstrelPluginHost"):
    """The ids of the running child processes of `engine_pid` whose program is `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (comm) state ppid ...": the name may hold spaces, so split after the last parenthesis.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == engine_pid and name.startswith(comm) and fields[0] != "Z":
            found.append(int(entry))
    return found
