import os
import subprocess
import sys
import time
import unittest

import support
from apppeer.errors import SemaphoreError
from apppeer.semaphores import NamedSemaphore, is_client_semaphore_name, posix_name

CHILD = """
import sys
sys.path.insert(0, sys.argv[1])
from apppeer.semaphores import NamedSemaphore
sem = NamedSemaphore.open(sys.argv[2])
try:
    if sys.argv[3] == "post":
        sem.post(int(sys.argv[4]))
    else:
        sys.exit(0 if sem.wait(float(sys.argv[4])) else 3)
finally:
    sem.close()
"""


def child(*args):
    return subprocess.Popen([sys.executable, "-c", CHILD, support.ROOT, *map(str, args)], env=dict(os.environ))


class PosixNameTest(unittest.TestCase):
    def test_mapping(self):
        cases = [
            ("solvane-queue-capacity-0a", "", "/solvane-queue-capacity-0a"),
            ("a_b.c", "", "/a_5Fb_2Ec"),
            ("a/b", "p1", "/p1.a_2Fb"),
            ("Global\\x", "", "/x"),
            ("Local\\x", "", "/x"),
            ("Other\\x", "", "/Other_5Cx"),
            ("\u00e9\U0001f600", "", "/_U000000E9_U0001F600"),
            ("n", "t_\u00e9", "/t_5F_U000000C3_U000000A9.n"),
        ]
        for name, prefix, expected in cases:
            with self.subTest(name=name, prefix=prefix):
                self.assertEqual(expected, posix_name(name, prefix))

    def test_prefix_comes_from_the_environment(self):
        self.assertEqual(f"/{support.PREFIX}.x", posix_name("x"))

    def test_only_client_names_of_the_expected_form_are_accepted(self):
        self.assertTrue(is_client_semaphore_name(support.client_semaphore_name()))
        for bad in ("", "solvane-queue-capacity-", "solvane-queue-capacity-../../x",
                    "solvane-queue-capacity-0123456789abcdef0123456789abcdef0123",
                    "other-" + support.client_semaphore_name(), support.client_semaphore_name().upper()):
            with self.subTest(bad):
                self.assertFalse(is_client_semaphore_name(bad))


class NamedSemaphoreTest(unittest.TestCase):
    def setUp(self):
        self.name = support.client_semaphore_name()
        self.sem = NamedSemaphore.create(self.name, 0)
        self.addCleanup(self.sem.close)

    def test_post_from_another_process(self):
        p = child(self.name, "post", 2)
        self.assertEqual(0, p.wait(10))
        self.assertTrue(self.sem.wait(2.0))
        self.assertTrue(self.sem.wait(2.0))
        self.assertFalse(self.sem.wait(0.05))

    def test_wait_in_another_process(self):
        p = child(self.name, "wait", 10)
        time.sleep(0.2)
        self.sem.post()
        self.assertEqual(0, p.wait(15))
        self.assertEqual(0, self.sem.value())

    def test_wait_times_out(self):
        start = time.monotonic()
        self.assertFalse(self.sem.wait(0.2))
        self.assertGreaterEqual(time.monotonic() - start, 0.19)

    def test_create_is_exclusive_and_open_needs_an_existing_name(self):
        with self.assertRaisesRegex(SemaphoreError, "cannot create semaphore"):
            NamedSemaphore.create(self.name, 0)
        with self.assertRaisesRegex(SemaphoreError, "cannot open semaphore"):
            NamedSemaphore.open(support.client_semaphore_name())

    def test_creator_removes_the_name_on_close_and_an_opener_does_not(self):
        opened = NamedSemaphore.open(self.name)
        opened.close()
        NamedSemaphore.open(self.name).close()
        self.sem.close()
        with self.assertRaises(SemaphoreError):
            NamedSemaphore.open(self.name)
        with self.assertRaisesRegex(SemaphoreError, "closed"):
            self.sem.post()


if __name__ == "__main__":
    unittest.main()
