"""The main job's render end to end: the real engine renders the demo project served by the stand-in; every output
and the mix hold the range's length and are not silent."""

import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import demo  # noqa: E402

from test_engine_program import ENGINE  # noqa: E402


def pcm24_frames(path):
    """The stereo frames of a 24-bit WAV file as (left, right) floats."""
    with open(path, "rb") as f:
        wav = f.read()
    at = 12
    while at + 8 <= len(wav):
        size = int.from_bytes(wav[at + 4:at + 8], "little")
        if wav[at:at + 4] == b"data":
            data = wav[at + 8:at + 8 + size]
            values = [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608.0
                      for i in range(0, len(data) - 2, 3)]
            return list(zip(values[0::2], values[1::2]))
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


@unittest.skipIf(shutil.which("sox") is None, "the demo mixes with sox")
class DemoRenderTest(unittest.TestCase):
    def test_the_demo_project_renders_its_range_into_non_silent_files(self):
        out = tempfile.mkdtemp(prefix="demo-e2e-")
        try:
            mix, seconds, frames = demo.run_demo(ENGINE, out, stream=io.StringIO())
            self.assertEqual(frames, demo.expected_frames())
            self.assertGreater(seconds, 0.0)
            for name in [t[0].lower() for t in demo.TRACKS] + ["metronome"]:
                rendered = pcm24_frames(os.path.join(out, f"demo-{name}.wav"))
                self.assertEqual(len(rendered), frames, name)
                self.assertGreater(max(abs(left) for left, _ in rendered), 0.01, name + " is silent")
            # The automated track follows its lane: silent at the start, loudest at beat 8 (4 s), nearly gone at the
            # end.
            automated = pcm24_frames(os.path.join(out, f"demo-{demo.AUTOMATED_TRACK.lower()}.wav"))

            def level(seconds):
                at = int(seconds * demo.RATE)
                return max(abs(left) for left, _ in automated[at:at + 2400])

            self.assertLess(level(0.0), 0.02)
            self.assertGreater(level(3.9), 0.5)
            self.assertLess(level(7.9), 0.1)
            self.assertGreater(level(6.0), level(7.9))
            mixed = pcm24_frames(mix)
            self.assertEqual(len(mixed), frames)
            self.assertGreater(max(abs(left) + abs(right) for left, right in mixed), 0.05)
            # Each track's oscillator plays through the whole range: no stretch of a second is silent.
            second = demo.RATE
            for start in range(0, frames - second + 1, second):
                self.assertGreater(max(abs(left) for left, _ in mixed[start:start + second]), 0.01, start)
        finally:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
