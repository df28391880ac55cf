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

    def test_the_readme_shows_the_script_verbatim(self):
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
        script = SCRIPT.read_text(encoding="utf-8")
        self.assertIn("```python\n" + script + "```\n", readme)


if __name__ == "__main__":
    unittest.main()
