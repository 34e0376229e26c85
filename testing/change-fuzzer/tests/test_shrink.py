import unittest

from changefuzz.shrink import shrink


def containing(*needed):
    """A predicate that fails while the candidate holds `needed` in that order, counting its runs."""
    def fails(candidate):
        fails.runs += 1
        at = 0
        for item in candidate:
            if at < len(needed) and item == needed[at]:
                at += 1
        return at == len(needed)
    fails.runs = 0
    return fails


class ShrinkTest(unittest.TestCase):
    def test_the_shortest_failing_subsequence_keeps_its_order(self):
        cases = [
            (list(range(10)), (7,), [7]),
            (list(range(10)), (2, 8), [2, 8]),
            (list(range(16)), (0, 5, 15), [0, 5, 15]),
            ([3, 1, 3, 1], (1, 3), [1, 3]),
            (list(range(5)), (0, 1, 2, 3, 4), [0, 1, 2, 3, 4]),
            ([9], (9,), [9]),
        ]
        for sequence, needed, expected in cases:
            with self.subTest(sequence=sequence, needed=needed):
                self.assertEqual(shrink(sequence, containing(*needed), budget=200), expected)

    def test_the_budget_caps_the_runs_and_what_it_returns_still_fails(self):
        fails = containing(3, 17, 29)
        result = shrink(list(range(32)), fails, budget=6)
        self.assertLessEqual(fails.runs, 6)
        fails.runs = 0
        self.assertTrue(fails(result))

    def test_a_failure_that_needs_no_change_at_all_keeps_one(self):
        # Every candidate fails: the shrinker never offers the empty sequence, which is no case.
        self.assertEqual(len(shrink(list(range(8)), lambda candidate: True)), 1)


if __name__ == "__main__":
    unittest.main()
