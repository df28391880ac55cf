"""The demo that `make demo` runs (examples/demo.py): it completes, says what each step did,
and exits non-zero naming the comparison when a restored handle disagrees with the live one."""

import contextlib
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))

import demo  # noqa: E402
import host  # noqa: E402


def run_demo():
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = demo.main()
    return code, out.getvalue(), err.getvalue()


class Demo(unittest.TestCase):
    def test_the_demo_runs_clean(self):
        code, out, err = run_demo()
        self.assertEqual((code, err), (0, ""), out)
        lines = out.splitlines()
        firsts = [line.split(":")[0] for line in lines]
        for step in ("configure", "start", "model", "tools", "checkpoint", "signal", "terminal",
                     "restore from the checkpoint", "restore from genesis", "verify"):
            self.assertIn(step, firsts, out)
        self.assertLess(firsts.index("checkpoint"), firsts.index("signal"))
        self.assertEqual(lines[-1], "demo: ok")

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
            code, _, err = run_demo()
        finally:
            demo.host.kernel_views = real
        self.assertEqual(code, 1)
        self.assertIn("restore from the checkpoint: projection differs", err)


if __name__ == "__main__":
    unittest.main()
