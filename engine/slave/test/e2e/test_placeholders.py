"""Processing-delay placeholders on the real engine: a device of the master track runs a sine through a placeholder
whose delay input carries a latency. An offline render of the sine and of what follows the placeholder shows the
signal passing unchanged, sample for sample; the application hears of the latency with "set_latency_from_engine",
and a latency out of the reported range is not told."""

import os
import sys
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))

sys.path.insert(0, os.path.dirname(__file__))
from test_devices import native_device  # noqa: E402
from test_document_state import ID, CommonAtomsProjectTest, Ids, still_running  # noqa: E402
from test_notes import channels_of, float_wav_samples, port, ref, settings  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402
import test_rendering  # noqa: E402

STEREO = {"channel_count": "stereo"}


def unity_gain(schema, ids, source):
    """A stereo multiply atom that passes `source` at unity gain."""
    gain = ids.build(schema, "multiply_atom", **STEREO)
    gain["in_ports"] = [port(schema, ids, "audio_port", True, **STEREO) for _ in range(2)]
    gain["out_ports"] = [port(schema, ids, "audio_port", False, **STEREO)]
    gain["settings"] = settings(schema, ids, [(source, 0, 0.0), (None, 0, 1.0)])
    return gain


def placeholder_device(schema, ids, placeholder_class, latency):
    """A native device: a sine in stereo -> a placeholder of `placeholder_class` whose delay input is a constant
    `latency` -> a unity gain -> the device's output. Returns the device, the placeholder, and the atoms before and
    after it (the renders take atoms only)."""
    mono = {"channel_count": "mono"}
    sine = ids.build(schema, "phasemod_oscillator_atom", **mono)
    sine["in_ports"] = [port(schema, ids, "audio_port", True, **mono) for _ in range(2)]
    sine["out_ports"] = [port(schema, ids, "audio_port", False, **mono)]
    sine["settings"] = settings(schema, ids, [(None, 0, 441.0), (None, 0, 0.0)])
    before = unity_gain(schema, ids, sine)

    delay = ids.build(schema, "constant_integer_value_atom", constant_value=latency)
    delay["out_ports"] = [port(schema, ids, "integer_port", False)]
    delay["settings"] = settings(schema, ids, [])

    placeholder = ids.build(schema, placeholder_class)
    placeholder["settings"] = settings(schema, ids, [(before, 0, 0.0), (delay, 0, 0.0)])
    after = unity_gain(schema, ids, placeholder)

    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, **STEREO)
    out["settings"] = settings(schema, ids, [(after, 0, 0.0)])
    contents = ids.build(schema, "device_contents", allocated_voices=1, sleep_level_threshold=-1000.0)
    contents["child_components"] = [sine, before, delay, placeholder, after]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(sine), ref(before), ref(delay), ref(placeholder), ref(after),
                                         ref(out)]
    return native_device(schema, ids, contents), placeholder, before, after


def first_difference(before, after):
    """The index of the first sample that differs, or None (a plain comparison would print both renders)."""
    if len(before) != len(after):
        return min(len(before), len(after))
    return next((i for i, (a, b) in enumerate(zip(before, after)) if a != b), None)


class PlaceholderTest(CommonAtomsProjectTest):
    DIR_PREFIX = "placeholder-e2e-"

    def render(self, placeholder_class, latency):
        """Renders one beat of what goes into the placeholder and of what comes out; returns both renders' samples and
        the frames of every "set_latency_from_engine" the placeholder sent."""
        paths = [os.path.join(self.dir, name + ".wav") for name in ("input", "output")]
        held = {}
        with ProjectEngine() as p:
            schema = p.server.schema

            def prepare(project):
                project.module = "vantel_common_atoms"  # the service took its module when it was made
                ids = Ids(project.document)
                chain = project.document["track_group"]["master_track"]["device_chain"]
                device, placeholder, before, after = placeholder_device(schema, ids, placeholder_class, latency)
                chain["devices"] = [device]
                chain["playback_devices"] = [ref(device)]
                held["placeholder"] = placeholder[ID]
                subs = [ids.build(schema, "audio_rendering_sub_task", output_index=0, source_object=ref(source),
                                  output_file=path, streamed_data_receiver_id=0, output_latency=0,
                                  error_simulation_mode=0)
                        for source, path in zip((before, after), paths)]
                project.document["queued_rendering_tasks"] = [
                    ids.build(schema, "rendering_task", start_beat_time=1.0, end_beat_time=2.0, real_time=False,
                              dither=False, bit_depth="float32", sub_tasks=subs)]

            seven = self.open(p, prepare)
            finished = test_rendering.RenderingTest.render(self, p, seven, len(seven.changes))
            self.assertEqual(finished[0]["arguments"][0]["value"], True, finished)
            self.assertFalse(any("no audio source" in line for line in p.engine.err), p.engine.err)
            still_running(self, p, seven)
            reports = [c["arguments"][0]["value"] for c in seven.changes
                       if c["kind"] == "call" and c["operation"] == "set_latency_from_engine"
                       and c["object_id"] == held["placeholder"]]
            self.close(p)
        return [float_wav_samples(path) for path in paths] + [reports]

    def test_the_signal_passes_unchanged_and_the_latency_reaches_the_application(self):
        for placeholder_class in ("processing_delay_placeholder_component",
                                  "user_configurable_processing_delay_placeholder_component"):
            with self.subTest(placeholder_class):
                before, after, reports = self.render(placeholder_class, 512)
                self.assertEqual(channels_of(os.path.join(self.dir, "output.wav")), 2)
                self.assertGreater(len(before), 0)
                self.assertGreater(max(abs(s) for s in before), 0.5, "the sine is silent")
                # No delay of its own: the same samples from the same frame on.
                first = first_difference(before, after)
                self.assertIsNone(first, f"the output differs from the input from sample {first} on")
                self.assertTrue(reports, "no set_latency_from_engine arrived")
                self.assertEqual(set(reports), {512}, reports)

    def test_a_latency_outside_the_reported_range_is_not_told(self):
        for latency in (-1, 70000):
            with self.subTest(latency=latency):
                before, after, reports = self.render("processing_delay_placeholder_component", latency)
                self.assertIsNone(first_difference(before, after))
                self.assertEqual(reports, [])


if __name__ == "__main__":
    unittest.main()
