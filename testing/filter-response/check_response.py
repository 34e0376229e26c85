#!/usr/bin/env python3
"""Compares a measured magnitude response with scipy.signal.freqz of the filter's own coefficients.

Usage: check_response.py CASE.json [CASE.json ...]

A case is a JSON object:
  name          text shown in the report
  sample_rate   Hz
  sections      [{"b": [...], "a": [...]}, ...]: the filter as a cascade of rational sections
  frequencies   Hz, where the response was measured
  magnitude_db  the measured magnitudes, one per frequency
  tolerance_db  the largest deviation allowed
  floor_db      optional: points where the reference lies below this level are not compared

Exit status: 0 when every case is within its tolerance, 1 when one is not, 2 for unreadable input.
"""

import json
import sys

import numpy as np
from scipy import signal


def reference_db(case):
    frequencies = np.asarray(case["frequencies"], dtype=float)
    response = np.ones(len(frequencies), dtype=complex)
    for section in case["sections"]:
        _, h = signal.freqz(section["b"], section["a"], worN=frequencies, fs=float(case["sample_rate"]))
        response *= h
    return frequencies, 20.0 * np.log10(np.maximum(np.abs(response), 1e-30))


def check(case):
    frequencies, expected = reference_db(case)
    measured = np.asarray(case["magnitude_db"], dtype=float)
    if measured.shape != expected.shape:
        raise ValueError("magnitude_db and frequencies differ in length")
    compared = expected > float(case.get("floor_db", -1e9))
    if not np.any(compared):
        raise ValueError("no point lies above the floor")
    deviation = np.where(compared, np.abs(measured - expected), 0.0)
    worst = int(np.argmax(deviation))
    ok = bool(deviation[worst] <= float(case["tolerance_db"]))
    print("%s: %s, largest deviation %.4f dB at %.1f Hz (reference %.3f dB, measured %.3f dB)"
          % (case["name"], "ok" if ok else "FAILED", deviation[worst], frequencies[worst], expected[worst],
             measured[worst]))
    return ok


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ok = True
    for path in paths:
        try:
            with open(path, encoding="utf-8") as stream:
                case = json.load(stream)
            ok = check(case) and ok
        except (OSError, ValueError, KeyError, TypeError) as error:
            print("%s: unreadable case: %s" % (path, error), file=sys.stderr)
            return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
