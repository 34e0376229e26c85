"""The change fuzzer's command line: python3 -m changefuzz [options]; see README.md."""

import argparse
import concurrent.futures
import json
import os
import random
import sys
import tempfile
import time

from apppeer import Schema

from . import changes as C
from . import project as P
from .run import Case, Failure
from .shrink import shrink


class Options:
    def __init__(self, args):
        self.engine = args.engine
        self.schema = Schema.load()
        self.work_dir = args.work_dir
        self.media = P.media_files(args.work_dir)
        self.device = "real-time-4x" if args.fast else "real-time"
        self.speed = 4.0 if args.fast else 1.0
        self.fresh_device = "real-time-4x"
        self.fresh_speed = 4.0
        self.timeout = args.timeout
        self.keep = args.keep
        self.kinds = args.kinds
        self.length = args.length
        self.cache = {}

    def metronome(self, seed):
        # Only a sequence that may change the tempo needs the metronome's beats, whose windows are long.
        return "tempo" in self.kinds and seed % 2 == 0

    def renders(self, seed):
        # A quarter of the cases also render the project offline at their end, changed and fresh.
        return seed % 4 == 3

    def factory(self, seed):
        return lambda: P.build_project(self.schema, seed, self.media, with_metronome=self.metronome(seed))


_OPTIONS = None


def _init(args):
    global _OPTIONS
    _OPTIONS = Options(args)


def run_seed(seed, sequence=None, shrink_budget=40):
    """Runs the case of `seed`; None when it passes, else a report dict with the shortest failing sequence found."""
    options = _OPTIONS
    # The fresh engines' captures serve the shrink of this seed only.
    options.cache.clear()
    if sequence is None:
        length = random.Random(f"length-{seed}").randint(1, options.length)
        sequence = C.sequence(options.factory(seed), seed, length, options.kinds)
    started = time.monotonic()
    try:
        windows = Case(options, seed, sequence).run()
        return {"seed": seed, "passed": True, "changes": len(sequence), "windows": windows,
                "seconds": time.monotonic() - started}
    except Failure as failure:
        first = failure

    def fails(candidate):
        try:
            Case(options, seed, candidate).run()
            return False
        except Failure as again:
            return again.kind == first.kind

    shortest = shrink(sequence, fails, shrink_budget) if shrink_budget else sequence
    return {"seed": seed, "passed": False, "kind": first.kind, "details": first.details, "changes": len(sequence),
            "sequence": sequence, "shortest": shortest, "seconds": time.monotonic() - started}


def report(result, stream):
    if result["passed"]:
        return
    print(f"FAILED seed {result['seed']}: {result['kind']}", file=stream)
    print("  " + result["details"].replace("\n", "\n  ")[:4000], file=stream)
    print(f"  shortest failing sequence ({len(result['shortest'])} of {result['changes']} changes):", file=stream)
    for change in result["shortest"]:
        print("    " + C.describe(change), file=stream)
    print(f"  replay: scripts/fuzz-changes --seed {result['seed']} --replay '{json.dumps(result['shortest'])}'",
          file=stream)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m changefuzz", description="The change fuzzer.")
    parser.add_argument("--engine", default=os.environ.get("OSTREL_AUDIO_ENGINE"), help="the OstrelAudioEngine")
    parser.add_argument("--minutes", type=float, default=3.0, help="how long to run")
    parser.add_argument("--seed", type=int, default=None, help="the first seed (default: from the clock)")
    parser.add_argument("--seeds", type=int, default=None, help="run this many seeds, then stop")
    parser.add_argument("--jobs", type=int, default=2, help="cases played side by side")
    parser.add_argument("--length", type=int, default=4, help="the most changes in one sequence")
    parser.add_argument("--exclude", action="append", default=[], help="a change kind left out (repeatable)")
    parser.add_argument("--only", action="append", default=[], help="only these change kinds (repeatable)")
    parser.add_argument("--fast", action="store_true", help="play the changed engine at four times real time")
    parser.add_argument("--no-shrink", action="store_true", help="report failing sequences as they are")
    parser.add_argument("--replay", help="a JSON list of changes to run for --seed")
    parser.add_argument("--timeout", type=float, default=float(os.environ.get("CHANGE_FUZZ_TIMEOUT", "30")))
    parser.add_argument("--keep", action="store_true", help="keep each case's folder (logs, captures)")
    parser.add_argument("--work-dir", default=None)
    parser.add_argument("--list-kinds", action="store_true")
    args = parser.parse_args(argv)
    if args.list_kinds:
        print("\n".join(C.KINDS))
        return 0
    if not args.engine or not os.access(args.engine, os.X_OK):
        print("changefuzz: give the engine program (--engine or OSTREL_AUDIO_ENGINE)", file=sys.stderr)
        return 2
    unknown = [k for k in args.exclude + args.only if k not in C.KINDS]
    if unknown:
        print(f"changefuzz: unknown change kind(s) {', '.join(unknown)} (--list-kinds)", file=sys.stderr)
        return 2
    args.kinds = [k for k in (args.only or C.KINDS) if k not in args.exclude]
    args.work_dir = args.work_dir or tempfile.mkdtemp(prefix="change-fuzz-")
    os.makedirs(args.work_dir, exist_ok=True)
    P.media_files(args.work_dir)
    first = args.seed if args.seed is not None else int(time.time()) % 1000000
    print(f"change fuzzer: seeds from {first}, kinds {', '.join(args.kinds)}; {args.jobs} at a time, "
          f"work folder {args.work_dir}", flush=True)
    if args.replay is not None:
        _init(args)
        result = run_seed(first, json.loads(args.replay), 0 if args.no_shrink else 40)
        report(result, sys.stdout)
        print("passed" if result["passed"] else "failed")
        return 0 if result["passed"] else 1

    deadline = time.monotonic() + args.minutes * 60.0
    seeds = iter(range(first, first + args.seeds) if args.seeds is not None else range(first, 1 << 62))
    failed, passed, changes = [], 0, 0
    with concurrent.futures.ProcessPoolExecutor(args.jobs, initializer=_init, initargs=(args,)) as pool:
        running = {}

        def submit():
            seed = next(seeds, None)
            if seed is not None and time.monotonic() < deadline:
                running[pool.submit(run_seed, seed, None, 0 if args.no_shrink else 40)] = seed

        for _ in range(args.jobs):
            submit()
        while running:
            done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                seed = running.pop(future)
                result = future.result()
                changes += result["changes"]
                if result["passed"]:
                    passed += 1
                else:
                    failed.append(result)
                    report(result, sys.stdout)
                sys.stdout.flush()
                submit()
    print(f"change fuzzer: {passed + len(failed)} sequences ({changes} changes), {len(failed)} failed"
          + (": seeds " + ", ".join(str(r["seed"]) for r in failed) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
