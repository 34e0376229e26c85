"""Runs one end-to-end module. In the sanitizer builds every program the module starts writes its reports into
OSTREL_SANITIZER_REPORT_DIR (through the sanitizers' log_path); any report fails the module, since a program whose
output a test does not read, or that the test kills, would otherwise hide it."""

import glob
import os
import sys
import unittest


def main(module):
    report_dir = os.environ.get("OSTREL_SANITIZER_REPORT_DIR")
    if report_dir:
        os.makedirs(report_dir, exist_ok=True)
        for stale in glob.glob(os.path.join(report_dir, "*")):
            os.unlink(stale)
    here = os.path.dirname(os.path.abspath(__file__))
    tests = unittest.defaultTestLoader.discover(here, pattern=module + ".py")
    passed = unittest.TextTestRunner(verbosity=2).run(tests).wasSuccessful()
    reports = sorted(glob.glob(os.path.join(report_dir, "*"))) if report_dir else []
    for report in reports:
        with open(report, errors="replace") as f:
            sys.stderr.write("==== sanitizer report %s\n%s\n" % (report, f.read()))
    if reports:
        sys.stderr.write("%d sanitizer report(s) from the programs this module ran\n" % len(reports))
    return 0 if passed and not reports else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
