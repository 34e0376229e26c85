"""A track's mute on the real engine and JACK's dummy backend: a track plays a constant file into a hardware output
while jack_rec records the output's JACK ports, and muting the track fades it out over 20 ms on the strip's smooth
curve, frame by frame."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("APP_PEER_DIR", os.path.join(os.path.dirname(__file__), "../../../../testing/app-peer")))
from apppeer.project import object_like  # noqa: E402

from test_cue_preview import PORTS, read_int32_wav  # noqa: E402
from test_document_state import ID, Ids, OpenedProjectTest, still_running  # noqa: E402
from test_engine_program import ENGINE, TIMEOUT, TIMEOUT_FACTOR  # noqa: E402
from test_jack import JackServer, jack_configuration, wait_until  # noqa: E402
from test_media import media_project  # noqa: E402
from test_project_opens import ProjectEngine  # noqa: E402

RATE = 48000
LEVEL = 0.5  # the file's every sample
RECORDED_SECONDS = round(6 * TIMEOUT_FACTOR)
CYCLE = 256  # JACK's period: jack_rec records whole cycles, so a cycle it missed leaves out whole cycles
# The strip's fade: its gain g falls by this much a frame (20 ms at 48 kHz, in float), the signal is scaled by
# 3g^2 - 2g^3.
STEP = 49.999996 / RATE


def curve(g):
    return (2.0 * g - g * g) * g + g * g * (1.0 - g)


def gain_of(ratio):
    """The g in [0, 1] whose curve value is `ratio` (the curve rises monotonically)."""
    low, high = 0.0, 1.0
    for _ in range(60):
        middle = (low + high) / 2
        if curve(middle) < ratio:
            low = middle
        else:
            high = middle
    return (low + high) / 2


def constant_file(directory):
    """A mono float WAV of LEVEL for longer than the recording, through sox."""
    raw = os.path.join(directory, "level.raw")
    with open(raw, "wb") as out:
        out.write(struct.pack("<f", LEVEL) * (RATE * (RECORDED_SECONDS + 20)))
    wav = os.path.join(directory, "level.wav")
    options = ["-e", "floating-point", "-b", "32"]
    subprocess.run(["sox", "-D", "-t", "raw", "-r", str(RATE), *options, "-c", "1", "-L", raw, *options, wav],
                   check=True, capture_output=True)
    return wav


@unittest.skipUnless(ENGINE, "OSTREL_AUDIO_ENGINE names the engine program")
@unittest.skipUnless(shutil.which("sox") and shutil.which("jack_rec"), "sox and jack_rec are needed")
class MuteFadeTest(OpenedProjectTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mute-fade-e2e-")
        self.server = JackServer()
        if self.server.error is not None:
            self.server.stop()
            self.skipTest("no JACK server: " + self.server.error)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def record_a_mute(self):
        """The recorded left channel of the track's output, muted a second after the recording started."""
        path = constant_file(self.dir)
        held = {}

        def prepare(project):
            schema = held["schema"]
            document = project.document
            held["track"], = media_project(schema, document, [path])
            held["track"]["post_fader_source"]["audio_bus_type"] = "stereo"
            held["ids"] = Ids(document)

        environment = {"JACK_DEFAULT_SERVER": self.server.name, "JACK_NO_START_SERVER": "1"}
        with ProjectEngine(environment=environment, document=jack_configuration()) as p:
            held["schema"] = p.server.schema
            seven = self.open(p, prepare)
            session, document = seven.session, seven.document
            track = held["track"]
            output = object_like(p.server.schema, "engine_hardware_audio_destination", held["ids"].next,
                                 audio_bus_type="stereo", channel_routing=bytes([0, 1]), name="Out 1/2")
            session.send_insert_item(document[ID], "engine_hardware_audio_destinations", 0, output)
            session.send_insert_item(output[ID], "sources", 0, track["post_fader_source"][ID])
            still_running(self, p, seven)
            self.server.transport("play")
            seven.wait_for_call("transport_starting")
            session.send_operation_call(document["transport"][ID], "transport_ready_to_start")
            seven.wait_for_call("transport_started")
            recorded = os.path.join(self.dir, "recorded.wav")
            # A ring for the whole recording: jack_rec's disk thread cannot let it fill.
            recorder = subprocess.Popen(["jack_rec", "-f", recorded, "-d", str(RECORDED_SECONDS), "-b", "32",
                                         "-B", str(RATE * (RECORDED_SECONDS + 2)), *PORTS],
                                        env=self.server.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
            try:
                wait_until(lambda: self.server.connections().get(PORTS[1]), "jack_rec connected")
                # Some unmuted sound before the mute; the recording is long enough for a loaded machine's delays.
                time.sleep(1.0)
                session.send_value_change(track["mixer"]["mute"][ID], "value", True)
                _, errors = recorder.communicate(timeout=TIMEOUT + RECORDED_SECONDS)
            finally:
                if recorder.poll() is None:
                    recorder.kill()
                    recorder.wait()
            self.assertEqual(recorder.returncode, 0, errors)
            still_running(self, p, seven)
            self.close(p)
        channels, (left, right) = read_int32_wav(recorded)
        self.assertEqual(channels, 2)
        return left

    def test_a_muted_track_fades_out_over_20_ms_on_the_smooth_curve(self):
        left = self.record_a_mute()
        # The strip's level before the mute: the file's level times its centre pan weight.
        sounding = [f for f, x in enumerate(left) if abs(x) > 1e-3]
        self.assertTrue(sounding, "the output stayed silent")
        level = max(left[sounding[0] + CYCLE:sounding[0] + 2 * CYCLE])
        self.assertGreater(level, 0.3)
        fading = [f for f, x in enumerate(left) if 1e-6 < x < level * (1.0 - 1e-6)]
        self.assertTrue(fading, "no fade in the recording")
        first, last = fading[0], fading[-1]
        # On a loaded machine a file's background reading job may miss its deadline, and the player then plays
        # silence for the rest of that job's frames (exact zeros): load, not the fade. Any other sample before the
        # fade is the steady level.
        self.assertTrue(all(x == 0.0 or abs(x - level) < 1e-6 for x in left[sounding[0] + CYCLE:first]),
                        "not steady before")
        self.assertTrue(all(abs(x) < 1e-6 for x in left[last + 1:]), "sound after the fade")
        # The gain falls by one step a frame; a cycle jack_rec missed leaves out whole cycles' steps, and a late
        # reading job's zeros hide frames whose steps the strip still took. So the gain fitted to each sounding
        # frame of the fade, the steps between counted, is 1 - n x STEP, from the fade's first frame on to its end
        # at 1 / STEP frames (20 ms); within a cycle n grows by exactly the frames passed.
        self.assertAlmostEqual(gain_of(left[first] / level), 1.0 - STEP, delta=STEP / 8, msg="the fade's first frame")
        n, previous = 1, first
        for frame in range(first + 1, last + 1):
            if left[frame] == 0.0:
                continue
            gain = gain_of(left[frame] / level)
            taken = round((gain_of(left[previous] / level) - gain) / STEP)
            if previous // CYCLE == frame // CYCLE:
                self.assertEqual(taken, frame - previous, "frame %d: the fade steps once a frame inside a cycle" % frame)
            n += taken
            self.assertAlmostEqual(gain, 1.0 - n * STEP, delta=STEP / 8, msg="frame %d" % frame)
            previous = frame
        self.assertLess(1.0 - n * STEP, 0.002, "the fade's last sound, %d frames in" % n)

if __name__ == "__main__":
    unittest.main()
