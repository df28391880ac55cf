"""The README's minimal host (examples/minimal_host.py) runs to its terminal and restores, and the
README shows it as it is."""

import os
import pathlib
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "examples" / "minimal_host.py"


class MinimalHost(unittest.TestCase):
    def test_it_runs_to_its_terminal_and_restores(self):
        run = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True, env=dict(os.environ),
                             timeout=120)
        self.assertEqual((run.returncode, run.stderr), (0, ""), run.stdout)
        self.assertTrue(run.stdout.startswith("completed 5 records; "), run.stdout)
        self.assertIn('"content":"Done."', run.stdout)

    def test_it_stops_when_the_operation_waits_on_the_host(self):
        # A workflow whose children the host runs is `running` with no pending effect; a handle
        # that never shows one stands for it: the loop must stop with its message, not spin.
        wrapper = "\n".join([
            "import runpy, sys",
            "from taloncrest import _kernel",
            "Real = _kernel._CanonicalKernel",
            "class Waiting:",
            "    def __init__(self): self.real = Real()",
            "    def __getattr__(self, name): return getattr(self.real, name)",
            "    def pending_effects_json(self): return '[]'",
            "_kernel._CanonicalKernel = Waiting",
            "runpy.run_path(sys.argv[1], run_name='__main__')"])
        run = subprocess.run([sys.executable, "-c", wrapper, str(SCRIPT)], capture_output=True, text=True,
                             env=dict(os.environ), timeout=60)
        self.assertEqual((run.returncode, run.stdout), (1, ""), run.stderr)
        self.assertTrue(run.stderr.startswith("running with nothing pending: {"), run.stderr)

    def test_the_readme_shows_the_script_verbatim(self):
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
        script = SCRIPT.read_text(encoding="utf-8")
        self.assertIn("```python\n" + script + "```\n", readme)


if __name__ == "__main__":
    unittest.main()
