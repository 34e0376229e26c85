"""The main job's render end to end: the real engine renders the demo project served by the stand-in; the master
track's render is the sum of the tracks' own renders, and every output holds the range's length and is not
silent."""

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


class DemoRenderTest(unittest.TestCase):
    def test_the_engine_renders_the_mix_of_the_tracks_through_the_master_track(self):
        out = tempfile.mkdtemp(prefix="demo-e2e-")
        try:
            mix, seconds, frames = demo.run_demo(ENGINE, out, stream=io.StringIO(), track_files=True)
            self.assertEqual(frames, demo.expected_frames())
            self.assertGreater(seconds, 0.0)
            self.assertEqual(mix, os.path.join(out, "demo-mix.wav"))
            rendered = {}
            for name in [t[0].lower() for t in demo.TRACKS] + ["metronome"]:
                rendered[name] = pcm24_frames(os.path.join(out, f"demo-{name}.wav"))
                self.assertEqual(len(rendered[name]), frames, name)
                self.assertGreater(max(abs(left) for left, _ in rendered[name]), 0.01, name + " is silent")
            # The automated track follows its lane: silent at the start, loudest at beat 8 (4 s), nearly gone at the
            # end.
            automated = rendered[demo.AUTOMATED_TRACK.lower()]

            def level(seconds):
                at = int(seconds * demo.RATE)
                return max(abs(left) for left, _ in automated[at:at + 2400])

            self.assertLess(level(0.0), 0.02)
            self.assertGreater(level(3.9), 0.8 * max(volume for _, volume in demo.AUTOMATION))
            self.assertLess(level(7.9), 0.1)
            self.assertGreater(level(6.0), level(7.9))
            mixed = pcm24_frames(mix)
            self.assertEqual(len(mixed), frames)
            # The master track sums the tracks' outputs of the same block, frame for frame (within the 24-bit
            # rounding of each file), times its strip's pan law at the centre.
            centre = 1.1805121 - 0.180356
            tracks = [rendered[t[0].lower()] for t in demo.TRACKS]
            worst = max(abs(mixed[i][c] - centre * sum(track[i][c] for track in tracks))
                        for i in range(frames) for c in (0, 1))
            self.assertLess(worst, 4.0 / 8388608.0)
            # Each track's oscillator plays through the whole range: no stretch of a second is silent.
            second = demo.RATE
            for start in range(0, frames - second + 1, second):
                self.assertGreater(max(abs(left) for left, _ in mixed[start:start + second]), 0.01, start)
        finally:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
