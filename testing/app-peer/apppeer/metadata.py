"""The application's side of the plug-in metadata service: starts `OstrelPluginHost metadata PORT SERVICE-ID ID`,
answers its service handshake, asks it to describe each plug-in module given, prints the answers and ends the
service with the finish command.

The commands are one byte and their arguments: 1 with a format byte (0 VST 2, 1 VST 3) and the module's path
describes a module's devices; 4 ends the service. A description answers 0 (1 and an error on failure), whether the
module holds several devices, then for each device 2 and its vendor, name, id, version, category and device kinds
(VST 2 adds its audio input and output counts and whether it scales its view; 4 and an id and an error text for one
it cannot describe), then 3; then whether the module describes its presets, and
if so its preset file types.
"""

import os
import socket
import subprocess
import sys

from .encoding import Reader, encode_string
from .errors import DecodeError, EndOfData, PeerError
from .handshake import accept_bytes, read_request

DESCRIBE, FINISH = 1, 4
SUCCESS, FAILURE, DEVICE, END, DEVICE_FAILURE = 0, 1, 2, 3, 4
VST2, VST3 = 0, 1
SERVICE_ID = 77
CLIENT_ID = 1


class _SocketSource:
    """Exact byte counts from a blocking socket whose time limit is set."""

    def __init__(self, sock):
        self.sock = sock

    def read(self, n):
        data = bytearray()
        while len(data) < n:
            try:
                chunk = self.sock.recv(n - len(data))
            except socket.timeout:
                raise PeerError("the plug-in host did not answer in time") from None
            if not chunk:
                raise EndOfData("the plug-in host closed the connection", at_boundary=False)
            data += chunk
        return bytes(data)


def format_of(path):
    return VST3 if path.rstrip("/").endswith(".vst3") else VST2


def _read_device(reader, fmt):
    vendor, name, plugin_id, version, category = (reader.string() for _ in range(5))
    device = {"vendor": vendor, "name": name, "id": plugin_id, "version": version, "category": category,
              "kinds": [reader.i32() for _ in range(reader.count("device kinds"))]}
    if fmt == VST2:
        device.update(inputs=reader.i32(), outputs=reader.i32(), scales_its_view=bool(reader.u8()))
    return device


def _read_reference(reader, written):
    """One object of a preset description: a type id and its body, or -1 and the position of one met before."""
    kind = reader.i32()
    if kind == -1:
        position = reader.i32()
        if not 0 <= position < len(written):
            raise DecodeError(f"reference to object {position} of {len(written)}")
        return written[position]
    if kind == 0:
        found = {"vendor": reader.string(), "name": reader.string()}
        written.append(found)
        if reader.u8():
            found["default_device_type"] = reader.i32()
        found["ids"] = [(reader.i32(), reader.string()) for _ in range(reader.count("plug-in ids"))]
    elif kind == 1:
        found = {"id": reader.string(), "name": reader.string()}
        written.append(found)
        found["extensions"] = [reader.string() for _ in range(reader.count("extensions"))]
        found["parses"] = bool(reader.u8())
        found["locations"] = [_read_reference(reader, written) for _ in range(reader.count("preset locations"))]
    elif kind == 2:
        found = {"path": reader.string(), "user_presets": reader.u8()}
        written.append(found)
        if reader.u8():
            found["plugin_ids"] = _read_reference(reader, written)
    else:
        raise DecodeError(f"unknown preset description object {kind}")
    return found


def read_description(reader, fmt):
    """The answer to a describe command: {"devices", "failures", "multi_device", "preset_file_types"}, or
    {"error"} when the module could not be read."""
    status = reader.u8()
    if status == FAILURE:
        reader.i32()
        return {"error": reader.string()}
    if status != SUCCESS:
        raise DecodeError(f"unknown answer {status}")
    answer = {"multi_device": bool(reader.u8()), "devices": [], "failures": []}
    while True:
        tag = reader.u8()
        if tag == END:
            break
        if tag == DEVICE:
            answer["devices"].append(_read_device(reader, fmt))
        elif tag == DEVICE_FAILURE:
            answer["failures"].append((reader.string(), reader.string()))
        else:
            raise DecodeError(f"unknown device tag {tag}")
    answer["preset_file_types"] = []
    if reader.u8():
        written = []
        answer["preset_file_types"] = [_read_reference(reader, written)
                                       for _ in range(reader.count("preset file types"))]
    return answer


def describe(host, paths, timeout=30.0):
    """Starts `host` in metadata mode and asks it about each module of `paths`: [(path, answer)] and the host's
    exit status after the finish command."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    process = None
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(timeout)
        port = listener.getsockname()[1]
        process = subprocess.Popen([host, "metadata", str(port), str(SERVICE_ID), str(CLIENT_ID)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            raise PeerError("the plug-in host did not connect") from None
        with connection:
            connection.settimeout(timeout)
            reader = Reader(_SocketSource(connection))
            request = read_request(reader)
            if request.service_id != SERVICE_ID:
                raise PeerError(f"the plug-in host asked for {request}")
            connection.sendall(accept_bytes())
            if reader.i32() != CLIENT_ID:
                raise PeerError("the plug-in host sent another client id")
            answers = []
            for path in paths:
                connection.sendall(bytes([DESCRIBE, format_of(path)]) + encode_string(os.path.abspath(path)))
                answers.append((path, read_description(reader, format_of(path))))
            connection.sendall(bytes([FINISH]))
            status = process.wait(timeout)
        return answers, status, process.stderr.read()
    finally:
        listener.close()
        if process is not None:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(prog="python3 -m apppeer metadata",
                                     description="Ask the plug-in host program to describe plug-in modules.")
    parser.add_argument("--host", required=True, help="the OstrelPluginHost program")
    parser.add_argument("modules", nargs="+", help="VST 2 module files and VST 3 bundles")
    args = parser.parse_args(argv)
    try:
        answers, status, errors = describe(args.host, args.modules)
    except (PeerError, OSError, subprocess.TimeoutExpired) as e:
        print(f"metadata: {e}", file=sys.stderr)
        return 1
    failed = False
    for path, answer in answers:
        kind = "VST 3" if format_of(path) == VST3 else "VST 2"
        if "error" in answer:
            print(f"{path} ({kind}): {answer['error']}")
            failed = True
            continue
        print(f"{path} ({kind}):")
        for device in answer["devices"]:
            channels = f", {device['inputs']} in, {device['outputs']} out" if "inputs" in device else ""
            print(f"  {device['name']} by {device['vendor']}: id {device['id']}, version {device['version']}, "
                  f"category {device['category'] or '-'}, device kinds {device['kinds']}{channels}")
        for device_id, message in answer["failures"]:
            print(f"  {device_id}: {message}")
            failed = True
        for file_type in answer["preset_file_types"]:
            print(f"  presets: {file_type['name']} ({', '.join(file_type['extensions'])})")
    if status != 0:
        print(f"metadata: the plug-in host ended with {status}:\n{errors}", file=sys.stderr)
        return 1
    return 1 if failed else 0
