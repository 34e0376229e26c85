"""The main job's render end to end: the real engine renders the demo project served by the stand-in; the master
track's render is the sum of the tracks' own renders (the return track's among them), and every output holds the
range's length and is not silent. The audio clip plays its file from its launch frame under the track's automation,
the note clip's notes play the instrument at their keys, and the return track holds the send's share of the note
track."""

import io
import math
import os
import struct
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer import demo  # noqa: E402

from test_engine_program import ENGINE, TIMEOUT  # noqa: E402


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


def pcm16_left(path):
    """The left samples of the demo's 16-bit stereo clip file as floats."""
    with open(path, "rb") as f:
        data = f.read()[44:]
    return [struct.unpack_from("<h", data, 4 * i)[0] / 32768.0 for i in range(len(data) // 4)]


def amplitude_at(samples, frequency):
    """The amplitude of the sine of `frequency` Hz in `samples` (a single-bin DFT)."""
    re = sum(s * math.cos(2.0 * math.pi * frequency * n / demo.RATE) for n, s in enumerate(samples))
    im = sum(s * math.sin(2.0 * math.pi * frequency * n / demo.RATE) for n, s in enumerate(samples))
    return 2.0 * math.hypot(re, im) / len(samples)


class DemoRenderTest(unittest.TestCase):
    def test_the_engine_renders_the_mix_of_the_tracks_through_the_master_track(self):
        out = tempfile.mkdtemp(prefix="demo-e2e-")
        try:
            mix, seconds, frames = demo.run_demo(ENGINE, out, stream=io.StringIO(), track_files=True)
            self.assertEqual(frames, demo.expected_frames())
            self.assertGreater(seconds, 0.0)
            self.assertEqual(mix, os.path.join(out, "demo-mix.wav"))
            rendered = {}
            for name in [n.lower() for n in demo.TRACK_NAMES] + ["metronome"]:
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
            tracks = [rendered[n.lower()] for n in demo.TRACK_NAMES]
            worst = max(abs(mixed[i][c] - centre * sum(track[i][c] for track in tracks))
                        for i in range(frames) for c in (0, 1))
            self.assertLess(worst, 4.0 / 8388608.0)
            # Each track's oscillator plays through the whole range: no stretch of a second is silent.
            second = demo.RATE
            for start in range(0, frames - second + 1, second):
                self.assertGreater(max(abs(left) for left, _ in mixed[start:start + second]), 0.01, start)
            self.check_audio_clip(rendered[demo.AUDIO_TRACK.lower()], pcm16_left(os.path.join(out, "loop-source.wav")),
                                  centre)
            self.check_note_clip(rendered[demo.NOTE_TRACK.lower()], rendered[demo.RETURN_TRACK.lower()])
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def check_audio_clip(self, loop, source, centre):
        # Silence up to the clip's launch frame, then the file's samples at the volume the lane gives that frame
        # (linear between its two points), and silence again once the clip ends.
        start = demo.expected_frames(demo.LOOP_START)
        end = start + len(source)
        self.assertEqual(len(source), demo.expected_frames(demo.LOOP_BEATS))
        self.assertEqual(max(abs(left) for left, _ in loop[:start]), 0.0)
        self.assertEqual(max(abs(left) for left, _ in loop[end:]), 0.0)
        (first_beat, first), (last_beat, last) = demo.LOOP_AUTOMATION
        beat_frames = demo.expected_frames(1.0)
        worst = 0.0
        for k in range(0, len(source), 97):
            volume = first + (last - first) * (k / beat_frames) / (last_beat - first_beat)
            worst = max(worst, abs(loop[start + k][0] - source[k] * volume * centre))
        self.assertLess(worst, 1e-4)

    def check_note_clip(self, melody, room):
        # The instrument is silent until the clip's first note; each note sounds its key (in Hz) and no other
        # note's key.
        start = demo.expected_frames(demo.MELODY_START)
        self.assertEqual(max(abs(left) for left, _ in melody[:start]), 0.0)
        self.assertGreater(abs(melody[start + 1][0]), 0.0)
        keys = {key for _, _, key in demo.MELODY}
        for beat, _, key in demo.MELODY:
            at = start + demo.expected_frames(beat + 0.25)
            window = [left for left, _ in melody[at:at + demo.RATE // 4]]
            self.assertGreater(amplitude_at(window, key), 0.9 * demo.MELODY_VOLUME, key)
            for other in keys - {key}:
                self.assertLess(amplitude_at(window, other), 0.1 * demo.MELODY_VOLUME, (key, other))
        # The return track holds the send's share of the note track's post-fader output, frame for frame (within
        # its strip's pan law at the centre).
        worst = max(abs(room[i][c] - demo.SEND_AMOUNT * melody[i][c]) for i in range(len(melody)) for c in (0, 1))
        self.assertLess(worst, 2e-4 * demo.SEND_AMOUNT * demo.MELODY_VOLUME)
        self.assertGreater(max(abs(left) for left, _ in room), 0.9 * demo.SEND_AMOUNT * demo.MELODY_VOLUME)


class DemoPlayTest(unittest.TestCase):
    def test_without_a_jack_server_play_ends_at_once_with_the_engines_reason(self):
        # A server name nobody runs, and no server started for it: the engine's open fails at once. The stand-in
        # waits 30 s for an open that never comes unless it hears the failure, past this test's limit.
        out = tempfile.mkdtemp(prefix="demo-play-e2e-")
        self.addCleanup(shutil.rmtree, out, True)
        env = dict(os.environ, JACK_DEFAULT_SERVER="none-" + uuid.uuid4().hex[:8])
        env.pop("JACK_NO_START_SERVER", None)
        played = subprocess.run([sys.executable, "-m", "apppeer", "play", "--engine", ENGINE, "--out", out,
                                 "--seconds", "1", "--no-start-server"], cwd=os.path.dirname(demo.__file__) + "/..",
                                env=env, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(played.returncode, 1, played.stderr)
        self.assertEqual(played.stderr.splitlines(), [
            "play: the engine could not open the JACK device: Unable to connect to the JACK server (is a JACK server "
            "running? its log: %s)" % os.path.join(out, "engine.log")])


if __name__ == "__main__":
    unittest.main()
