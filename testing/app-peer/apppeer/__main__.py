"""Command line: run one script against a fresh peer, or serve a whole engine process.

    python3 -m apppeer --script S.json [--port 0] [--port-file F] [--record R.json] [--schema-dir D]
                       [--timeout SECONDS] [--verbose]
    python3 -m apppeer serve [--port 0] [--port-file F] [--record R.json] [--set OBJ:MEMBER=JSON ...]
                       [--refuse-login REASON] [--control-service-id N] [--script S.json] [--schema-dir D]
                       [--timeout SECONDS] [--verbose]
    python3 -m apppeer demo --engine OstrelAudioEngine --out FOLDER [--beats N]
    python3 -m apppeer play --engine OstrelAudioEngine [--seconds S] [--out FOLDER] [--no-start-server]
    python3 -m apppeer metadata --host OstrelPluginHost MODULE...

The chosen port is printed as "listening on 127.0.0.1:<port>" and, with --port-file, written to that file
(atomically, so a waiting test never reads half a number). Exit status: 0 the script ran through, 1 a step failed
(the reason is printed), 2 bad arguments or setup. The record (every event and decoded message) is written on
success and on failure.
"""

import argparse
import json
import os
import select
import signal
import sys

from .errors import PeerError
from .peer import AppPeer
from .script import load_script, ScriptRunner
from .serve import EngineServer, run_serve_script, validate_serve_script


def _write_atomically(path, text):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def _on_term(signum, frame):
    raise SystemExit(128 + signum)


def _signal_pipe():
    """The read end of a pipe the interpreter's C-level handler writes to for every signal. The kernel hands a
    process's signal to any of its threads; when a serving thread takes it, a sleep of the main thread goes on, and
    the Python-level handler, which only the main thread runs, waits for the sleep to end."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    signal.set_wakeup_fd(w)
    return r


def _wait_for_signals(pipe):
    """Never returns: the handler of a signal raises in this thread once the wait for the pipe ends."""
    while True:
        select.select([pipe], [], [])
        os.read(pipe, 4096)


def _add_common_arguments(parser, record_help):
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default 0: a free one)")
    parser.add_argument("--port-file", help="write the chosen port here once listening")
    parser.add_argument("--record", help=record_help)
    parser.add_argument("--schema-dir", help="schema module files (default: the repository's schema/)")
    parser.add_argument("--timeout", type=float, default=10.0, help="default time limit of every wait, seconds")
    parser.add_argument("--verbose", action="store_true", help="log events to stderr")


def _log_of(args):
    return (lambda text: print(f"app-peer: {text}", file=sys.stderr, flush=True)) if args.verbose else None


def _parse_set(text):
    """OBJ:MEMBER=JSON -> (object, member, value); OBJ is an id, a name or a path."""
    target, sep, value = text.partition("=")
    obj, colon, member = target.rpartition(":")
    if not sep or not colon or not obj or not member:
        raise argparse.ArgumentTypeError(f"expected OBJ:MEMBER=JSON, got {text!r}")
    try:
        parsed = json.loads(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r}: the value is not JSON (strings need quotes)") from None
    return (int(obj) if obj.isdigit() else obj), member, parsed


def serve_main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m apppeer serve",
                                     description="Serve the engine: control and configuration connections.")
    _add_common_arguments(parser, "write every event, change and call to this JSON file at the end")
    parser.add_argument("--set", action="append", default=[], type=_parse_set, metavar="OBJ:MEMBER=JSON",
                        help="change the document before login (repeatable)")
    parser.add_argument("--refuse-login", metavar="REASON", help="refuse every login with this reason")
    parser.add_argument("--control-service-id", type=int, help="also take the control connection by this id")
    parser.add_argument("--script", help="JSON serve script; without it, serve until interrupted")
    args = parser.parse_args(argv)

    signals = _signal_pipe()
    signal.signal(signal.SIGTERM, _on_term)
    log = _log_of(args)
    try:
        steps = None
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                steps = validate_serve_script(json.load(f))
        server = EngineServer(port=args.port, control_service_id=args.control_service_id, timeout=args.timeout,
                              schema_dir=args.schema_dir, log=log)
    except (PeerError, OSError, ValueError) as e:
        print(f"app-peer: {e}", file=sys.stderr)
        return 2
    try:
        for obj, member, value in args.set:
            server.set_value(obj, member, value)
    except PeerError as e:
        server.close()
        print(f"app-peer: --set: {e}", file=sys.stderr)
        return 2
    if args.refuse_login is not None:
        server.refuse_login(args.refuse_login)
    status = 0
    try:
        print(f"listening on {server.host}:{server.port}", flush=True)
        if args.port_file:
            _write_atomically(args.port_file, f"{server.port}\n")
        if steps is not None:
            run_serve_script(server, steps)
        else:
            _wait_for_signals(signals)
    except PeerError as e:
        print(f"app-peer: {e}", file=sys.stderr)
        status = 1
    except (KeyboardInterrupt, SystemExit):
        status = 0
    finally:
        server.close()
        if args.record:
            _write_atomically(args.record, json.dumps({"ok": status == 0, **server.to_jsonable()}, indent=1) + "\n")
    return status


_COMMANDS = """commands (each takes --help):
  demo      render the demo project with the engine (render mode) to WAV files
  play      play the demo project with the engine on JACK in real time
  metadata  start the plug-in host and print what it says about each plug-in module
  serve     serve an engine process its control and configuration connections"""


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["serve"]:
        return serve_main(argv[1:])
    if argv[:1] == ["demo"]:
        from .demo import main as demo_main
        return demo_main(argv[1:])
    if argv[:1] == ["metadata"]:
        from .metadata import main as metadata_main
        return metadata_main(argv[1:])
    if argv[:1] == ["play"]:
        from .demo import play_main
        return play_main(argv[1:])
    parser = argparse.ArgumentParser(
        prog="python3 -m apppeer", usage="%(prog)s {demo,play,metadata,serve} ...\n       %(prog)s --script S.json "
        "[options]", description="Application stand-in: plays the application's side for the engine and the plug-in\n"
        "host. Without a command, runs one test script against a fresh peer.", epilog=_COMMANDS,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--script", required=True, help="JSON script of steps to run")
    _add_common_arguments(parser, "write every event and decoded message to this JSON file")
    args = parser.parse_args(argv)

    signal.signal(signal.SIGTERM, _on_term)
    log = _log_of(args)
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
