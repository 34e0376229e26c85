import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import support


class CommandLineTest(unittest.TestCase):
    def start(self, steps):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        paths = {k: os.path.join(d.name, k) for k in ("script.json", "port", "record.json")}
        with open(paths["script.json"], "w") as f:
            json.dump({"steps": steps}, f)
        proc = subprocess.Popen(
            [sys.executable, "-m", "apppeer", "--script", paths["script.json"], "--port-file", paths["port"],
             "--record", paths["record.json"], "--timeout", "5"],
            cwd=support.ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + 10
        while not os.path.exists(paths["port"]):
            self.assertIsNone(proc.poll(), "the peer ended before listening")
            self.assertLess(time.monotonic(), deadline, "no port file")
            time.sleep(0.02)
        with open(paths["port"]) as f:
            port = int(f.read())
        return proc, port, paths

    def test_refused_login_session_is_recorded(self):
        proc, port, paths = self.start([
            {"op": "accept"}, {"op": "handshake", "service_id": 3}, {"op": "read_login"},
            {"op": "login_refused", "reason": "no such project"}, {"op": "expect_closed"}])
        client = support.FakeClient(port)
        self.assertEqual((0, None), client.request_service(service_id=3))
        client.send_message({"$class": "login_request", "user_name": "u"})
        self.assertEqual("no such project", client.read_message()["reason"])
        client.close()
        out, err = proc.communicate(timeout=15)
        self.assertEqual(0, proc.returncode, err)
        self.assertIn(f"listening on 127.0.0.1:{port}", out)
        with open(paths["record.json"]) as f:
            record = json.load(f)
        events = [e["event"] for e in record["sessions"][0]["events"]]
        self.assertEqual(["connected", "service_request", "service_accepted", "login_request", "login_refused",
                          "client_closed", "session_closed"], events)

    def test_failure_exits_1_with_the_reason(self):
        proc, port, paths = self.start([{"op": "accept", "timeout": 0.2}])
        out, err = proc.communicate(timeout=15)
        self.assertEqual(1, proc.returncode)
        self.assertIn("step 1 (accept): no connection", err)
        with open(paths["record.json"]) as f:
            self.assertFalse(json.load(f)["ok"])

    def test_bad_script_exits_2(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump([{"op": "nope"}], f)
        self.addCleanup(os.unlink, f.name)
        result = subprocess.run([sys.executable, "-m", "apppeer", "--script", f.name], cwd=support.ROOT,
                                capture_output=True, text=True, timeout=15)
        self.assertEqual(2, result.returncode)
        self.assertIn("unknown op 'nope'", result.stderr)

    def test_help_lists_the_commands_and_the_script_options(self):
        result = subprocess.run([sys.executable, "-m", "apppeer", "--help"], cwd=support.ROOT, capture_output=True,
                                text=True, timeout=15)
        self.assertEqual(0, result.returncode, result.stderr)
        for command in ("demo", "play", "metadata", "serve"):
            self.assertRegex(result.stdout, rf"(?m)^  {command} +\S", command)
        for option in ("--script", "--port", "--port-file", "--record", "--schema-dir", "--timeout", "--verbose"):
            self.assertIn(option, result.stdout)


if __name__ == "__main__":
    unittest.main()
