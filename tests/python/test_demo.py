"""The demo that `make demo` runs (examples/demo.py): it completes, says what each step did,
and exits non-zero naming the comparison when a restored handle disagrees with the live one."""

import contextlib
import io
import os
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))

import demo  # noqa: E402
import host  # noqa: E402


def run_demo(build_dir):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = demo.main([build_dir])
    return code, out.getvalue(), err.getvalue()


class Demo(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="taloncrest-demo-test-")
        self.build_dir = self._tmp.name
        self.addCleanup(self._tmp.cleanup)

    def test_the_demo_runs_clean(self):
        code, out, err = run_demo(self.build_dir)
        self.assertEqual((code, err), (0, ""), out)
        lines = out.splitlines()
        firsts = [line.split(":")[0] for line in lines]
        steps = ("goal", "configure", "start", "model", "  tool call call-1-0", "  tool call call-1-1", "approval",
                 "  approved call-1-0", "  denied call-1-1", "tools", "  result call-1-0 of add", "checkpoint",
                 "signal", "context", "terminal", "restore from the checkpoint", "restore from genesis", "verify",
                 "answer", "journal", "look inside")
        for step in steps:
            self.assertIn(step, firsts, out)
        # In the order a person watches them: the first model message before the approvals, the
        # approved call's result, the checkpoint before the signal, what the model sees of the
        # denied call, the verdict before the final answer.
        self.assertEqual([firsts.index(s) for s in steps], sorted(firsts.index(s) for s in steps), out)
        # The approved add ran; the denied publish did not, and the model was told so.
        self.assertIn("tools: ran add", lines, out)
        self.assertIn('  result call-1-0 of add: "85"', lines, out)
        self.assertNotIn("  result call-1-1 of publish", firsts, out)
        self.assertIn('context: the model sees denied call call-1-1 as "permission denied: tool \'publish\' requires'
                      ' user approval"', lines, out)
        # The scripted model reports its usage on every message, as a real provider does.
        models = [line for line in lines if line.startswith("model: ")]
        self.assertTrue(models and all("(usage reported: " in m for m in models), out)
        self.assertEqual(lines[-1], "demo: ok")

    def test_the_journal_is_kept_in_the_build_folder_and_written_anew(self):
        path = os.path.join(self.build_dir, "demo", "journal.sqlite3")
        first = run_demo(self.build_dir)
        second = run_demo(self.build_dir)
        self.assertEqual(first, second)  # deterministic, and a second run does not append
        self.assertEqual(first[0], 0, first[2])
        lines = first[1].splitlines()
        self.assertTrue(lines[-3].startswith("journal: %s (" % path), lines[-3])
        self.assertIn("sqlite3 %s 'SELECT" % path, lines[-2])
        records = int(lines[-3].split("(")[1].split()[0])
        with contextlib.closing(sqlite3.connect(path)) as db:
            self.assertEqual(db.execute("SELECT min(seq), count(*) FROM records").fetchone(), (1, records))
            self.assertEqual(db.execute("SELECT count(*) FROM checkpoints").fetchone(), (1,))

    def test_a_mismatch_fails_naming_the_comparison(self):
        real = host.kernel_views

        def views(kernel):
            v = real(kernel)
            if kernel.lifecycle() == "completed" and not hasattr(views, "seen"):
                views.seen = True  # the live handle's views; the restored ones are left alone
                v["projection"] += " "
            return v

        demo.host.kernel_views = views
        try:
            code, _, err = run_demo(self.build_dir)
        finally:
            demo.host.kernel_views = real
        self.assertEqual(code, 1)
        self.assertIn("restore from the checkpoint: projection differs", err)


if __name__ == "__main__":
    unittest.main()
