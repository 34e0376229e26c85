import math
import struct
import unittest

from changefuzz.compare import compare, interval, magnitude_db

RATE = 48000
N = 8192


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def tone(frequency, amplitude=0.1, phase=0.0, n=N):
    return [amplitude * math.sin(2 * math.pi * frequency * i / RATE + phase) for i in range(n)]


def mix(*signals):
    return [sum(s) for s in zip(*signals)]


def clicks(every, n=3 * 24000, length=200):
    return [0.3 if i % every < length else 0.0 for i in range(n)]


class ExactTest(unittest.TestCase):
    def test_sample_for_sample(self):
        drone = tone(375.0)
        other = tone(750.0, 0.05)
        summed = [f32(f32(a) + f32(b)) for a, b in zip(drone, other)]
        # The same float sum in another order differs only in the last place.
        reordered = [f32(f32(b) + f32(a)) + (1e-9 if i % 7 == 0 else 0.0) for i, (a, b) in enumerate(zip(drone, other))]
        repeated = summed[:256] * (N // 256)
        cases = [
            ("equal", summed, summed, True),
            ("summed in another order", reordered, summed, True),
            ("one sample off", summed[:100] + [summed[100] + 0.01] + summed[101:], summed, False),
            ("a track missing", drone, summed, False),
            ("the last block repeated", repeated, tone(375.0, 0.1, 0.3), False),
            ("half a frame late", tone(375.0, 0.1, 2 * math.pi * 375.0 * 0.5 / RATE), drone, False),
            ("silence where the fresh project sounds", [0.0] * N, drone, False),
            ("a NaN", drone[:10] + [math.nan] + drone[11:], drone, False),
            ("a short window", drone[:-1], drone, False),
        ]
        for name, changed, fresh, agree in cases:
            with self.subTest(name):
                self.assertEqual(compare("exact", changed, fresh) is None, agree, compare("exact", changed, fresh))


class LevelTest(unittest.TestCase):
    PITCHES = (70.0, 90.0, 110.0, 375.0, 750.0)

    def agree(self, changed, fresh, mode="level"):
        return compare(mode, changed, fresh, self.PITCHES, RATE) is None

    def test_the_phase_of_one_source_against_another_does_not_count(self):
        for phase in (0.0, 0.7, 2.0, 3.1):
            with self.subTest(phase=phase):
                fresh = mix(tone(375.0), tone(70.0, 0.08))
                changed = mix(tone(375.0), tone(70.0, 0.08, phase))
                self.assertTrue(self.agree(changed, fresh))

    def test_a_source_missing_added_or_at_another_level_counts(self):
        fresh = mix(tone(375.0), tone(70.0, 0.08))
        cases = [
            ("note missing", tone(375.0)),
            ("another note added", mix(tone(375.0), tone(70.0, 0.08), tone(110.0, 0.05))),
            ("note 3 dB up", mix(tone(375.0), tone(70.0, 0.08 * 1.41))),
            ("note at another key", mix(tone(375.0), tone(90.0, 0.08))),
            ("silent", [0.0] * N),
        ]
        for name, changed in cases:
            with self.subTest(name):
                self.assertFalse(self.agree(changed, fresh))

    def test_a_loud_neighbour_leaking_into_a_quiet_pitch_is_no_difference_but_a_change_of_it_is(self):
        # A loud key 20 Hz from a quiet one leaks into the quiet one's filter by its phase against it, which moves
        # with where the window lies: two windows of the same steady sum must read the quiet key alike, and a
        # change of it must still show.
        def keys(quiet, phase):
            return mix(tone(90.0, 0.95), tone(70.0, quiet, phase))

        cases = [("the quiet key against the loud one at phase %.1f" % phase, keys(0.06, phase), True)
                 for phase in (0.0, 1.5, 3.0, 4.5, 6.0)]
        cases += [
            ("the quiet key 6 dB up", keys(0.12, 3.0), False),
            ("the quiet key 6 dB down", keys(0.03, 3.0), False),
            ("the quiet key missing", tone(90.0, 0.95), False),
            ("the quiet key at the other side of the loud one", mix(tone(90.0, 0.95), tone(110.0, 0.06)), False),
        ]
        fresh = keys(0.06, 1.5)
        for name, changed, agree in cases:
            with self.subTest(name):
                difference = compare("level", changed, fresh, self.PITCHES, RATE)
                self.assertEqual(difference is None, agree, difference)

    def test_keys_an_instrument_holds_may_only_add_their_tones(self):
        # Restarted past every note, the changed engine's instruments hold their last keys; the fresh one sounds none.
        # Everything else must still agree, and nothing but the held tones may raise the level.
        drone = tone(375.0)
        cases = [
            ("a held key alone, the fresh project silent", tone(70.0, 0.2), [0.0] * N, True),
            ("a held key over the drone", mix(drone, tone(70.0, 0.2)), drone, True),
            ("two held keys over the drone", mix(drone, tone(70.0, 0.08), tone(110.0, 0.15, 1.0)), drone, True),
            ("nothing held", drone, drone, True),
            ("the drone missing", tone(70.0, 0.2), drone, False),
            ("the drone 3 dB down, its level made up by a key", mix(tone(375.0, 0.07), tone(70.0, 0.07)), drone, False),
            ("a tone no key plays added", mix(drone, tone(70.0, 0.1), tone(2000.0, 0.1)), drone, False),
            ("silent", [0.0] * N, drone, False),
        ]
        for name, changed, fresh, agree in cases:
            with self.subTest(name):
                difference = compare("held", changed, fresh, self.PITCHES, RATE, held=(70, 90, 110))
                self.assertEqual(difference is None, agree, difference)
        self.assertFalse(self.agree(tone(70.0, 0.2), [0.0] * N), "by level a held key is a note too many")

    def test_silence_agrees_with_silence(self):
        self.assertTrue(self.agree([0.0] * N, [1e-7] * N))

    def test_the_filter_reads_a_tones_amplitude_whatever_its_phase(self):
        for phase in (0.0, 1.0, 2.5):
            self.assertAlmostEqual(magnitude_db(tone(375.0, 0.1, phase), 375.0, RATE), -20.0, delta=0.2)

    def test_clicks_compare_by_their_interval(self):
        self.assertEqual(interval(clicks(24000)), 24000)
        self.assertIsNone(interval(clicks(24000, n=20000)))
        self.assertTrue(self.agree(clicks(24000)[5000:] + [0.0] * 5000, clicks(24000), "beats"))
        # 120 against 90 beats a minute: the level over three beats hardly tells, the interval does.
        self.assertFalse(self.agree(clicks(24000), clicks(32000), "beats"))


if __name__ == "__main__":
    unittest.main()
