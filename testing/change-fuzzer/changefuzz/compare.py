"""The oracle's comparison of one window of one output channel, changed engine against fresh engine.

"exact": phase-free sources, sample for sample. The fresh engine sums the same sources in the same order, so the
samples are the same floats; the bound only admits the rounding of a sum taken in another order (a few units in the
last place of the loudest sample), far below the smallest fault (a track's level missing or added, a block repeated).

"level": sources whose phase depends on when they started (notes, the metronome): the window's level (RMS, in dB)
and the magnitude of each pitch the project's sources play (a Blackman-windowed Goertzel filter, blind to phase) must
agree within what the phase of one source against another can move them; a pitch below the silence floor on both
sides agrees.

"held": as "level", where instruments may hold keys (the pitches `held`) that the fresh engine never played: those
pitches are left out, and the window's level may only rise, by no more than the held tones' power.

"beats": the metronome alone: the frames between its clicks (their onsets out of silence) must agree within a
frame or two of rounding, so that a tempo the engine did not take shows; with fewer than two clicks in either window,
as "level".
"""

import math

SILENCE_DB = -90.0
EXACT_RELATIVE = 1e-5
LEVEL_DB = 1.5
PITCH_DB = 1.5
# A pitch this far below the window's level is leakage of the others, not a source of its own.
PITCH_FLOOR_DB = -24.0


def level_db(samples):
    if not samples:
        return SILENCE_DB
    mean = sum(s * s for s in samples) / len(samples)
    return max(SILENCE_DB, 10.0 * math.log10(mean)) if mean > 0.0 else SILENCE_DB


def magnitude_db(samples, frequency, rate):
    """The Blackman-windowed amplitude of `frequency` in the window, in dB. The notes lie 20 Hz apart, under four
    of a window's frequency steps: a Hann window lets a loud key leak some -42 dB into its neighbour's filter, which
    moves a key 26 dB quieter by up to 3 dB with the keys' phases, that is with where the window lies. Blackman's
    leakage there is below -58 dB, and its main lobe (three steps) still parts the keys."""
    n = len(samples)
    if n == 0:
        return SILENCE_DB
    w = 2.0 * math.pi * frequency / rate
    coefficient = 2.0 * math.cos(w)
    s1 = s2 = 0.0
    for i, x in enumerate(samples):
        t = 2.0 * math.pi * i / n
        s0 = x * (0.42 - 0.5 * math.cos(t) + 0.08 * math.cos(2.0 * t)) + coefficient * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    # The window's mean is 0.42.
    amplitude = 2.0 * math.sqrt(max(power, 0.0)) / (0.42 * n)
    return max(SILENCE_DB, 20.0 * math.log10(amplitude)) if amplitude > 0.0 else SILENCE_DB


CLICK_THRESHOLD = 1e-3
# A click starts after at least this many silent frames.
CLICK_GAP = 1000
INTERVAL_FRAMES = 2


def onsets(samples):
    """The frames where a click starts: a sample above the threshold after CLICK_GAP quiet ones."""
    out, quiet = [], CLICK_GAP
    for i, s in enumerate(samples):
        if abs(s) > CLICK_THRESHOLD:
            if quiet >= CLICK_GAP:
                out.append(i)
            quiet = 0
        else:
            quiet += 1
    return out


def interval(samples):
    """The median frames between clicks, or None with fewer than two."""
    starts = onsets(samples)
    gaps = sorted(b - a for a, b in zip(starts, starts[1:]))
    return gaps[len(gaps) // 2] if gaps else None


def power(db):
    return 10.0 ** (db / 10.0)


def compare(mode, changed, fresh, pitches=(), rate=48000, held=()):
    """None when the two windows agree, else a text saying how they differ."""
    if len(changed) != len(fresh):
        return f"windows of {len(changed)} and {len(fresh)} frames"
    if any(math.isnan(s) or math.isinf(s) for s in changed):
        return "the changed engine's window holds NaN or infinite samples"
    if mode == "exact":
        peak = max((abs(s) for s in fresh), default=0.0)
        bound = EXACT_RELATIVE * max(peak, 1e-3)
        for i, (a, b) in enumerate(zip(changed, fresh)):
            if abs(a - b) > bound:
                return (f"frame {i} of the window: {a!r} after the changes, {b!r} opened fresh "
                        f"(levels {level_db(changed):.1f} and {level_db(fresh):.1f} dB)")
        return None
    if mode == "beats":
        a_i, b_i = interval(changed), interval(fresh)
        if a_i is not None and b_i is not None:
            if abs(a_i - b_i) > INTERVAL_FRAMES:
                return f"clicks every {a_i} frames after the changes, every {b_i} opened fresh (tempo)"
            return None
        if (a_i is None) != (b_i is None) and max(len(onsets(changed)), len(onsets(fresh))) > 2:
            return f"clicks every {a_i} frames after the changes, every {b_i} opened fresh (tempo)"
    a_db, b_db = level_db(changed), level_db(fresh)
    if a_db <= SILENCE_DB + 1 and b_db <= SILENCE_DB + 1:
        return None
    if mode == "held":
        # A steady tone's mean power is half its squared amplitude.
        tones = sum(power(magnitude_db(changed, frequency, rate)) / 2.0 for frequency in held)
        highest = power(b_db + LEVEL_DB) + tones * power(PITCH_DB)
        if a_db < b_db - LEVEL_DB or power(a_db) > highest:
            return (f"level {a_db:.2f} dB after the changes, {b_db:.2f} dB opened fresh, with held keys at "
                    f"{10.0 * math.log10(max(tones, 1e-30)):.2f} dB")
        pitches = [frequency for frequency in pitches if frequency not in held]
    elif abs(a_db - b_db) > LEVEL_DB:
        return f"level {a_db:.2f} dB after the changes, {b_db:.2f} dB opened fresh"
    floor = max(a_db, b_db) + PITCH_FLOOR_DB
    for frequency in pitches:
        a_p, b_p = magnitude_db(changed, frequency, rate), magnitude_db(fresh, frequency, rate)
        if max(a_p, b_p) > floor and abs(a_p - b_p) > PITCH_DB:
            return f"{frequency:g} Hz at {a_p:.2f} dB after the changes, {b_p:.2f} dB opened fresh"
    return None
