"""A Fulgor atom end to end: the stand-in serves a project whose master track's device holds a Fulgor atom and
writes the atom's compiler-cache entry as the application does; the real engine compiles the program on its
compile pool, reports the compilation, and an offline render of the atom's output holds what the program computes."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
import apppeer.project  # noqa: E402
from apppeer.encoding import build, encode_document  # noqa: E402

from test_devices import native_device  # noqa: E402
from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_notes import channels_of, float_wav_samples, port, ref, settings  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402

RATE = 48000
STEP = 1.0 / 1024.0

# A sawtooth counted in frames: the state is the frame count, each output sample (count mod 1024) / 1024, exact in
# float. Hand-written IR in the entry convention of compiled atoms (LLVM 14, typed pointers).
RAMP_IR = """
define i64 @ramp_sizeof() {
  ret i64 4
}

define void @ramp_construct(i32* %state, i8* %mono) {
  store i32 0, i32* %state
  ret void
}

define void @ramp_destruct(i32* %state) {
  ret void
}

define i32 @ramp_process(i32* %state, float** %in, i64 %inConst, float** %out, i64* %outConst, i8* %evIn,
                         i8* %evOut) {
entry:
  %buffer = load float*, float** %out
  %start = load i32, i32* %state
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %count = add i32 %start, %i
  %wrapped = and i32 %count, 1023
  %float = sitofp i32 %wrapped to float
  %value = fmul float %float, 0x3F50000000000000
  %at = zext i32 %i to i64
  %slot = getelementptr float, float* %buffer, i64 %at
  store float %value, float* %slot
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, BLOCK
  br i1 %done, label %exit, label %loop
exit:
  %end = add i32 %start, BLOCK
  store i32 %end, i32* %state
  store i64 0, i64* %outConst
  ret i32 0
}
"""


def cache_entry(schema, block):
    """The compiler-cache entry of the ramp for `block`-frame blocks at RATE: one mono audio output, port 0."""
    model = schema.model("fulgor_cache")
    output = {"$class": "port_info", "name": "out", "channel_count": 1, "index": 0, "kind": "audio",
              "is_input": False, "is_double_precision": False, "is_compressed_mask": 0, "event_size": 0}
    entry = {"$class": "fulgor_compiler_cache_entry", "key": "ramp-e2e", "name": "ramp",
             "llvm_ir": RAMP_IR.replace("BLOCK", str(block)), "constructor_symbol": "ramp_construct",
             "destructor_symbol": "ramp_destruct", "sizeof_symbol": "ramp_sizeof", "process_symbol": "ramp_process",
             "sample_rate": RATE, "block_size": block, "is_polyphonic": False, "audio_outputs": [output]}
    return encode_document(model, build(model, entry))


def fulgor_device(schema, ids, path):
    """A native device whose contents run one Fulgor atom (mono output 0) reading its entry from `path`."""
    mono = {"channel_count": "mono"}
    atom = ids.build(schema, "fulgor_atom", compiler_cache_entry_path=path, **mono)
    atom["out_ports"] = [port(schema, ids, "audio_port", False, **mono)]

    out = ids.build(schema, "proxy_out_port_component")
    out["port"] = port(schema, ids, "audio_port", True, channel_count="stereo")
    out["settings"] = settings(schema, ids, [(atom, 0, 0.0)])

    contents = ids.build(schema, "device_contents", allocated_voices=1, sleep_level_threshold=-1000.0)
    contents["child_components"] = [atom]
    contents["proxy_out_ports"] = [out]
    contents["audio_proxy_out_port"] = ref(out)
    contents["components_to_execute"] = [ref(atom), ref(out)]

    return native_device(schema, ids, contents), atom


class FulgorAtomTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fulgor-e2e-")
        self.saved_module = apppeer.project.PROJECT_MODULE
        apppeer.project.PROJECT_MODULE = "vantel_common_atoms"

    def tearDown(self):
        apppeer.project.PROJECT_MODULE = self.saved_module
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_the_engine_compiles_the_atoms_program_on_its_pool_and_renders_what_it_computes(self):
        entry_path = os.path.join(self.dir, "ramp.entry")
        wav = os.path.join(self.dir, "ramp.wav")
        with ProjectEngine() as p:
            schema = p.server.schema
            with open(entry_path, "wb") as f:
                f.write(cache_entry(schema, 256))
            held = {}

            def prepare(project):
                project.module = "vantel_common_atoms"
                ids = Ids(project.document)
                master = project.document["track_group"]["master_track"]
                device, atom = fulgor_device(schema, ids, entry_path)
                master["device_chain"]["devices"] = [device]
                master["device_chain"]["playback_devices"] = [ref(device)]
                held["atom"] = atom
                sub = ids.build(schema, "audio_rendering_sub_task", output_index=0, source_object=ref(atom),
                                output_file=wav, streamed_data_receiver_id=0, output_latency=0,
                                error_simulation_mode=0)
                project.document["queued_rendering_tasks"] = [
                    ids.build(schema, "rendering_task", start_beat_time=1.0, end_beat_time=2.0, real_time=False,
                              dither=False, bit_depth="float32", sub_tasks=[sub])]

            seven = self.open(p, prepare)
            atom_id = held["atom"][ID]
            # The application marks the atom ready once its entry is written: the engine queues the compilation
            # (the pool has never seen this IR) and tells the atom when it starts and when it is done.
            since = len(seven.changes)
            seven.session.send_value_change(atom_id, "ready_for_engine", True)
            calls = lambda name: [c for c in seven.changes[since:] if c["kind"] == "call"  # noqa: E731
                                  and c["operation"] == name and c.get("object_id") == atom_id]
            seven.wait(lambda: calls("finished_compiling_on_engine") or None, "the compilation finished")
            self.assertEqual(len(calls("started_compiling_on_engine")), 1, seven.changes[since:])
            finished = calls("finished_compiling_on_engine")
            self.assertEqual(finished[0]["arguments"][0]["value"], True, finished)

            since = len(seven.changes)
            seven.session.send_operation_call(seven.document[ID], "ask_engine_to_process_render_queue", [],
                                              sync=False)
            rendered = seven.wait(lambda: [c for c in seven.changes[since:] if c["kind"] == "call"
                                           and c["operation"] == "finished_rendering"] or None, "the render")
            self.assertEqual(rendered[0]["arguments"][0]["value"], True, rendered)
            still_running(self, p, seven)
            self.close(p)
            self.assertFalse(any("fulgor" in line.lower() for line in p.engine.err), p.engine.err)

        samples = float_wav_samples(wav)[0::channels_of(wav)]
        self.assertEqual(len(samples), RATE // 2)  # one beat at 120 BPM
        # Where the render starts in the program's count depends on how long the device played before it; from
        # there every sample is the next frame's value of the sawtooth, exactly.
        start = round(samples[0] / STEP)
        self.assertEqual(samples[0], start * STEP)
        wrong = [(i, s) for i, s in enumerate(samples) if s != ((start + i) % 1024) * STEP]
        self.assertEqual(wrong[:3], [], f"{len(wrong)} samples differ from the sawtooth")


if __name__ == "__main__":
    unittest.main()
