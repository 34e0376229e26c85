"""Wide projects end to end: the real engine renders a project of hundreds or thousands of plain tracks (each a drone oscillator
device and its strip) routed straight into the master track, and the master track's render is the sum of every one
of them."""

import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import demo  # noqa: E402

from test_demo import pcm24_frames  # noqa: E402
from test_engine_program import ENGINE, TIMEOUT  # noqa: E402

# The master strip's pan law at the centre (as in test_demo).
CENTRE = 1.1805121 - 0.180356


class WideProjectTest(unittest.TestCase):
    def render(self, count, beats=1.0, block=demo.BLOCK, fades=False):
        """Renders `beats` of a project of `count` tracks at `block` frames per block: the mix, the first track and
        the last; returns their frames. With `fades` each track's volume moves over the first beat between levels
        of its own."""
        out = tempfile.mkdtemp(prefix="scale-e2e-")
        self.addCleanup(shutil.rmtree, out, True)

        def build(schema, shared_memory_name, folder):
            # Every track at its own share, so that the mix stays below full scale.
            document, tracks = demo.plain_tracks_document(schema, count, shared_memory_name, volume=0.5 / count)
            if fades:
                ids = demo._Ids(document)
                for i, track in enumerate(tracks):
                    demo.volume_automation(schema, ids, track, ((0.0, 0.5 * (i + 1) / count ** 2),
                                                                (1.0, 0.25 * (count - i) / count ** 2)))
            outputs = [(document["track_group"]["master_track"], os.path.join(folder, "mix.wav")),
                       (tracks[0], os.path.join(folder, "first.wav")),
                       (tracks[-1], os.path.join(folder, "last.wav"))]
            return document, outputs, tracks

        demo.render_project(ENGINE, out, build, timeout=30 * TIMEOUT, stream=io.StringIO(), beats=beats,
                            block=block, what=f"{count}-track project")
        return [pcm24_frames(os.path.join(out, name + ".wav")) for name in ("mix", "first", "last")]

    def assert_the_mix_sums_every_track(self, count):
        mix, first, last = self.render(count)
        frames = demo.expected_frames(1.0)
        self.assertEqual(len(mix), frames)
        self.assertEqual(first, last, "every track plays the same drone")
        self.assertGreater(max(abs(left) for left, _ in first), 0.5 / count * 0.5, "the tracks sound")
        # The mix is the sum of all the tracks within the 24-bit rounding of the track file (times the count).
        worst = max(abs(mix[i][c] - CENTRE * count * first[i][c]) for i in range(frames) for c in (0, 1))
        self.assertLess(worst, count * 2.0 / 8388608.0)

    def test_the_master_track_sums_every_one_of_256_tracks(self):
        # Four times a destination's reserved 64 sources, and twice a track's first 128 prerequisites.
        self.assert_the_mix_sums_every_track(256)

    def test_the_same_project_renders_the_same_samples_every_time(self):
        # Tracks run in parallel on the audio workers: which worker ran what, and when, must not reach the samples.
        # The fades make every block and every track differ, so that a sum in another order or a track's block read
        # late would show.
        for count, block in ((1, 256), (16, 256), (16, 128), (256, 128)):
            with self.subTest(tracks=count, block=block):
                first = self.render(count, block=block, fades=True)
                _, first_track, last_track = first
                self.assertNotEqual(first_track[:block], first_track[-block:], "the first track fades")
                if count > 1:
                    self.assertNotEqual(first_track, last_track, "every track fades its own way")
                for _ in range(2):
                    again = self.render(count, block=block, fades=True)
                    for name, expected, got in zip(("mix", "first", "last"), first, again):
                        differing = next((i for i, (a, b) in enumerate(zip(expected, got)) if a != b), None)
                        self.assertEqual(len(got), len(expected), name)
                        self.assertIsNone(differing, f"{name}: the renders part at frame {differing}")

    def test_the_master_track_sums_every_one_of_2048_tracks(self):
        # Twice the document's first 1,024 ordered entries: the array and the executor grow as the project opens.
        self.assert_the_mix_sums_every_track(2048)


if __name__ == "__main__":
    unittest.main()
