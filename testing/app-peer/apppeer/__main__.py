"""Command line: run one script against a fresh peer.

    python3 -m apppeer --script S.json [--port 0] [--port-file F] [--record R.json] [--schema-dir D]
                       [--timeout SECONDS] [--verbose]

The chosen port is printed as "listening on 127.0.0.1:<port>" and, with --port-file, written to that file
(atomically, so a waiting test never reads half a number). Exit status: 0 the script ran through, 1 a step failed
(the reason is printed), 2 bad arguments or setup. The record (every event and decoded message) is written on
success and on failure.
"""

import argparse
import json
import os
import signal
import sys

from .errors import PeerError
from .peer import AppPeer
from .script import load_script, ScriptRunner


def _write_atomically(path, text):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def _on_term(signum, frame):
    raise SystemExit(128 + signum)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m apppeer", description="Application stand-in for tests.")
    parser.add_argument("--script", required=True, help="JSON script of steps to run")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default 0: a free one)")
    parser.add_argument("--port-file", help="write the chosen port here once listening")
    parser.add_argument("--record", help="write every event and decoded message to this JSON file")
    parser.add_argument("--schema-dir", help="schema module files (default: the repository's schema/)")
    parser.add_argument("--timeout", type=float, default=10.0, help="default time limit of every wait, seconds")
    parser.add_argument("--verbose", action="store_true", help="log events to stderr")
    args = parser.parse_args(argv)

    signal.signal(signal.SIGTERM, _on_term)
    log = (lambda text: print(f"app-peer: {text}", file=sys.stderr, flush=True)) if args.verbose else None
    try:
        steps = load_script(args.script)
        peer = AppPeer(port=args.port, schema_dir=args.schema_dir, timeout=args.timeout,
                       message_timeout=args.timeout, send_timeout=args.timeout, log=log)
    except PeerError as e:
        print(f"app-peer: {e}", file=sys.stderr)
        return 2
    status = 0
    try:
        print(f"listening on {peer.host}:{peer.port}", flush=True)
        if args.port_file:
            _write_atomically(args.port_file, f"{peer.port}\n")
        ScriptRunner(peer).run(steps)
    except PeerError as e:
        print(f"app-peer: {e}", file=sys.stderr)
        status = 1
    except KeyboardInterrupt:
        print("app-peer: interrupted", file=sys.stderr)
        status = 130
    finally:
        peer.close()
        if args.record:
            record = {"port": peer.port, "ok": status == 0, "sessions": [s.to_jsonable() for s in peer.sessions]}
            _write_atomically(args.record, json.dumps(record, indent=1) + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
