"""Starts the scriptable test milter (test_milter.py beside this file) for
Python tests, e.g. system tests that send mail through vorn:

    sys.path.insert(0, str(ROOT / "tests" / "milter"))
    from fixture import TestMilter

    with TestMilter({"rcpt": "reject"}, tmp_path) as milter:
        ... set "MilterHostPort" to milter.addr ...
        assert [s["step"] for s in milter.steps()][:2] == ["connect", "helo"]

The script keys and the recorded steps are described in test_milter.py.
"""
import json
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


class TestMilter:
    __test__ = False  # not a test class for pytest

    def __init__(self, script, workdir):
        workdir = pathlib.Path(workdir)
        workdir.mkdir(parents=True, exist_ok=True)
        self.record = workdir / "milter-record.jsonl"
        script_file = workdir / "milter-script.json"
        script_file.write_text(json.dumps(script))
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "test_milter.py"), "@" + str(script_file),
             str(self.record)],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("READY "):
            self.stop()
            raise RuntimeError(f"test milter did not start: {line!r}")
        self.port = int(line.split()[1])
        self.addr = f"127.0.0.1:{self.port}"

    def steps(self):
        """The steps seen so far: dicts with "conn", "step" and "args"."""
        if not self.record.exists():
            return []
        steps = []
        for line in self.record.read_text().splitlines():
            try:
                steps.append(json.loads(line))
            except json.JSONDecodeError:
                pass  # a line being written
        return steps

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    # A quick look: starts the milter with the script given as JSON text
    # and prints its address until interrupted.
    with TestMilter(json.loads(sys.argv[1] if len(sys.argv) > 1 else "{}"),
                    sys.argv[2] if len(sys.argv) > 2 else "/tmp/vorn-test-milter") as m:
        print(m.addr, flush=True)
        m.proc.wait()
