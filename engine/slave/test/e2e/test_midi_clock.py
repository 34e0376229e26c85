"""A project with MIDI clock masters, the timecode component, the transport's clock slave and hardware-controller
mappings (an absolute knob on the tempo, a button on a parameter) opens, runs and closes in the real engine."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_project_opens import ProjectEngine, open_project_seven  # noqa: E402

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer.project import find_object, max_object_id, object_like  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
