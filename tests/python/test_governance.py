"""Governance and GovernanceVerdict."""

import unittest

import taloncrest._kernel as k


class GovernanceTests(unittest.TestCase):
    def test_default_rate_limit_at_one_clock_value(self):
        g = k.Governance()
        for _ in range(60):
            self.assertEqual(g.evaluate("t", '{"any": 1}').kind, "allow")
        v = g.evaluate("t", "{}")
        self.assertEqual((v.kind, v.reason, v.retry_after_ms), ("rate_limited", None, 60000.0))
        g.set_time(60001)
        self.assertEqual(g.evaluate("t", "{}").kind, "allow")

    def test_own_rate_limit(self):
        g = k.Governance()
        g.set_rate_limit("t", 2, 1000)
        self.assertEqual([g.evaluate("t", "{}").kind for _ in range(2)], ["allow", "allow"])
        for now, wait in ((0, 1000.0), (500, 500.0), (1000, 0.0)):
            g.set_time(now)
            self.assertEqual(g.evaluate("t", "{}").retry_after_ms, wait)
        g.set_time(1001)
        self.assertEqual(g.evaluate("t", "{}").kind, "allow")
        g.set_rate_limit("z", 0, 700)
        self.assertEqual(g.evaluate("z", "{}").retry_after_ms, 700.0)

    def test_invalid_arguments_deny_uncounted(self):
        g = k.Governance()
        g.set_rate_limit("t", 1, 1000)
        v = g.evaluate("t", "{")
        self.assertEqual(v.kind, "deny")
        self.assertTrue(v.reason.startswith("tool arguments are not valid JSON: "), v.reason)
        self.assertEqual(g.evaluate("t", "{}").kind, "allow")  # the bad call took no place

    def test_an_unknown_action_word_is_refused_before_anything_changes(self):
        # Read as allow, a misspelled deny would open every tool.
        for text in ("Deny", "block", "", "allow ", "ask-user"):
            with self.subTest(action=text):
                expected = f'unknown governance action "{text}"; the actions are "allow", "deny" and "ask_user"'
                with self.assertRaises(ValueError) as refused:
                    k.Governance(text)
                self.assertEqual(str(refused.exception), expected)
                with self.assertRaises(ValueError) as refused:
                    k.Governance(default_action=text)
                self.assertEqual(str(refused.exception), expected)
                g = k.Governance("deny")
                g.add_permission_rule("read_*", "allow")
                with self.assertRaises(ValueError) as refused:
                    g.add_permission_rule("*", text)
                self.assertEqual(str(refused.exception), expected)
                # The refused rule was not added: the rules before it still answer.
                self.assertEqual(g.evaluate("read_file", "{}").kind, "allow")
                self.assertEqual(g.evaluate("format_disk", "{}").reason, "tool 'format_disk' denied by default policy")

    def test_actions_and_rules(self):
        for text in ("allow", "deny", "ask_user"):
            self.assertEqual(k.Governance(text).evaluate("x", "{}").kind, text)
        self.assertEqual(k.Governance().evaluate("x", "{}").kind, "allow")
        self.assertEqual(k.Governance("deny").evaluate("x", "{}").reason, "tool 'x' denied by default policy")
        g = k.Governance()
        g.add_permission_rule("read_*", "allow")
        g.add_permission_rule("*", "deny")
        self.assertEqual(g.evaluate("read_file", "{}").kind, "allow")
        self.assertEqual(g.evaluate("write_file", "{}").reason, "tool 'write_file' denied by rule '*'")
        g = k.Governance()
        g.add_permission_rule("x", "ask_user")
        self.assertEqual(g.evaluate("x", "{}").reason, "tool 'x' requires user approval")
        g.block_tool("x")
        v = g.evaluate("x", "{}")
        self.assertEqual((v.kind, v.reason), ("deny", "tool 'x' is vetoed"))

    def test_denied_call_still_takes_a_rate_limit_place(self):
        g = k.Governance()
        g.require_param("x", "q")
        g.set_rate_limit("x", 1, 1000)
        self.assertEqual(g.evaluate("x", "{}").reason, "parameter 'q' is required for 'x'")
        g.set_rate_limit("x", 1, 1000)  # replacing the limit keeps the history
        v = g.evaluate("x", '{"q": 1}')
        self.assertEqual((v.kind, v.retry_after_ms), ("rate_limited", 1000.0))

    def test_constraints(self):
        g = k.Governance()
        g.require_param("t", "a.b")
        g.allow_param_values("e", "mode", ["r", "w"])
        g.limit_param_range("n", "n", 1, 10)
        g.limit_param_range("m", "n", min=5)
        cases = [("t", '{"a":{"b":null}}', "parameter 'a.b' is required for 't'"),
                 ("t", '{"a":{}}', "parameter 'a.b' is required for 't'"),
                 ("t", "[1,2]", "parameter 'a.b' is required for 't'"),
                 ("t", '{"a":{"b":0}}', None),
                 ("e", '{"mode":"x"}', 'parameter \'mode\' value \'x\' not in allowed: ["r", "w"]'),
                 ("e", '{"mode":1}', None), ("e", "{}", None),
                 ("n", '{"n":0}', "parameter 'n' value 0 below minimum 1"),
                 ("n", '{"n":10.5}', "parameter 'n' value 10.5 above maximum 10"),
                 ("n", '{"n":"5"}', None),
                 ("m", '{"n":4.999}', "parameter 'n' value 4.999 below minimum 5")]
        for tool, args, reason in cases:
            v = g.evaluate(tool, args)
            self.assertEqual(v.reason, reason, (tool, args))
            self.assertEqual(v.kind, "deny" if reason else "allow")

    def test_argument_conversion(self):
        g = k.Governance()
        with self.assertRaises(TypeError) as cm:
            k.Governance(None)
        self.assertEqual(str(cm.exception),
                         "argument 'default_action': 'NoneType' object cannot be converted to 'PyString'")
        with self.assertRaises(TypeError) as cm:
            g.allow_param_values("t", "p", "rw")
        self.assertTrue(str(cm.exception).startswith("argument 'allowed_values': "))
        with self.assertRaises(OverflowError):
            g.set_time(-1)
        with self.assertRaises(OverflowError):
            g.set_rate_limit("t", 4294967296, 1)

    def test_verdict_class(self):
        v = k.Governance().evaluate("t", "{}")
        self.assertEqual(repr(v), 'GovernanceVerdict(kind="allow")')
        with self.assertRaises(AttributeError):
            v.kind = "deny"
        with self.assertRaises(TypeError) as cm:
            k.GovernanceVerdict()
        self.assertEqual(str(cm.exception), "No constructor defined for GovernanceVerdict")
        self.assertIsNone(k.GovernanceVerdict.__doc__)
        self.assertEqual(k.Governance.__text_signature__, '(default_action="allow")')
        self.assertEqual(k.Governance.evaluate.__text_signature__, "($self, tool_name, args_json)")
        self.assertEqual(k.Governance.limit_param_range.__text_signature__,
                         "($self, tool_name, param_path, min=None, max=None)")
        self.assertIsNone(k.Governance().set_identity("a", "s"))


if __name__ == "__main__":
    unittest.main()
