"""The shortest failing change sequence it can find: delta debugging by complements (chunks of halves, quarters, ...
down to single changes), then one change at a time until no single removal still fails.

`fails(sequence)` runs a candidate; `budget` caps the runs, since each one plays a project in real time.
"""


def shrink(sequence, fails, budget=40):
    """A subsequence of `sequence` (order kept) for which `fails` holds; `sequence` itself must fail."""
    current = list(sequence)
    runs = 0
    chunks = 2
    while len(current) > 1 and runs < budget:
        size = max(1, len(current) // chunks)
        reduced = False
        for start in range(0, len(current), size):
            if runs >= budget:
                break
            candidate = current[:start] + current[start + size:]
            if not candidate:
                continue
            runs += 1
            if fails(candidate):
                current = candidate
                chunks = max(chunks - 1, 2)
                reduced = True
                break
        if not reduced:
            if size == 1:
                break
            chunks = min(len(current), chunks * 2)
    return current
