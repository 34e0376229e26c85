"""What the render measurements read from the engine's process."""

import subprocess
import sys
import unittest

import support  # noqa: F401  (puts the package on the path)
from apppeer import demo

# A child whose worker thread runs on the processor for a while and ends before the parent reads anything: it
# prints the thread's own processor time, then waits for its input to close.
_ENDED_WORKER = """
import sys, threading, time
spent = []
def work():
    while time.thread_time() < 0.2:
        pass
    spent.append(time.thread_time())
worker = threading.Thread(target=work)
worker.start()
worker.join()
print(spent[0], flush=True)
sys.stdin.read()
"""


class ProcessTimeTest(unittest.TestCase):
    def test_a_thread_that_has_ended_still_counts(self):
        child = subprocess.Popen([sys.executable, "-c", _ENDED_WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        try:
            worker_seconds = float(child.stdout.readline())
            self.assertGreaterEqual(demo.ProcessTime(child.pid).seconds(), worker_seconds)
        finally:
            child.stdin.close()
            child.wait(60)

    def test_a_process_that_does_not_exist_is_refused(self):
        child = subprocess.Popen([sys.executable, "-c", "pass"])
        child.wait(60)
        with self.assertRaises(OSError):
            demo.ProcessTime(child.pid)


if __name__ == "__main__":
    unittest.main()
