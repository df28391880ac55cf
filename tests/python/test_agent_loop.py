"""Agent-loop value classes."""

import gc
import unittest
import weakref

import taloncrest._kernel as k


class AgentLoopTests(unittest.TestCase):
    def test_runtime_task(self):
        t = k.RuntimeTask("g")
        self.assertEqual((t.goal, t.criteria, t.lane), ("g", [], None))
        self.assertEqual(k.RuntimeTask("g", criteria=None).criteria, [])
        t = k.RuntimeTask("g", ("a", "b"), lane="anything")
        t.criteria.append("c")
        self.assertEqual((t.criteria, t.lane), (["a", "b"], "anything"))
        with self.assertRaises(TypeError):
            t.criteria = None
        t.lane = None
        self.assertIsNone(t.lane)
        with self.assertRaises(AttributeError) as cm:
            del t.goal
        self.assertEqual(str(cm.exception), "can't delete attribute")
        self.assertEqual(k.RuntimeTask.lane.__doc__,
                         '`"orchestrate"` | `"implement"` (default) | `"retrieve"` | `"verify"`')

    def test_loop_policy(self):
        p = k.LoopPolicy()
        self.assertEqual((p.max_tokens, p.max_turns, p.max_total_tokens, p.timeout_ms), (128000, 25, 1000000, None))
        p = k.LoopPolicy(0, 0, 2**64 - 1, timeout_ms=None)
        self.assertEqual((p.max_tokens, p.max_total_tokens), (0, 2**64 - 1))
        for value in (-1, 2**32):
            with self.subTest(value=value):
                with self.assertRaises(OverflowError):
                    k.LoopPolicy(max_tokens=value)
        with self.assertRaises(TypeError):
            p.max_tokens = None
        p.timeout_ms = 5
        p.timeout_ms = None
        self.assertIsNone(p.timeout_ms)

    def test_tool_execution_result_and_schema(self):
        r = k.ToolExecutionResult("c", "o")
        self.assertEqual((r.is_error, r.is_fatal, r.error_kind), (False, False, None))
        for value in (None, 1):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as cm:
                    k.ToolExecutionResult("c", "o", is_error=value)
                self.assertTrue(str(cm.exception).startswith("argument 'is_error': "))
        s = k.ToolSchema("t", "d", "{not json")
        self.assertEqual(s.parameters, "{not json")
        self.assertEqual(k.ToolSchema.parameters.__doc__, "JSON-encoded JSON Schema. Python: `json.dumps(schema)`.")

    def test_skill_metadata(self):
        s = k.SkillMetadata("s")
        self.assertEqual((s.description, s.when_to_use, s.allowed_tools, s.capability_grants, s.effort,
                          s.estimated_tokens), ("", None, [], [], None, 0))
        self.assertEqual(repr(s), 'SkillMetadata(name="s", effort=None, est_tokens=0)')
        self.assertEqual(repr(k.SkillMetadata("s", effort=3, estimated_tokens=12)),
                         'SkillMetadata(name="s", effort=Some(3), est_tokens=12)')
        with self.assertRaises(TypeError):
            k.SkillMetadata("s", estimated_tokens=None)
        grant = object()
        s = k.SkillMetadata("s", capability_grants=[grant, 1])
        first, second = s.capability_grants, s.capability_grants
        self.assertIsNot(first, second)
        self.assertIs(first[0], grant)
        self.assertIs(second[0], grant)
        with self.assertRaises(TypeError):
            s.capability_grants = None

    def test_skill_metadata_grants_in_a_cycle_are_collected(self):
        class Grant:
            pass

        grant = Grant()
        skill = k.SkillMetadata("s", capability_grants=[grant])
        grant.skill = skill
        alive = weakref.ref(grant)
        del grant, skill
        gc.collect()
        self.assertIsNone(alive())

    def test_task_update(self):
        u = k.TaskUpdate()
        names = ["plan", "current_step", "progress", "scratchpad", "blocked_on", "preserved_refs"]
        self.assertEqual([getattr(u, n) for n in names], [None] * 6)
        u = k.TaskUpdate(plan=[], current_step=2, preserved_refs=("r",))
        self.assertEqual((u.plan, u.current_step, u.preserved_refs), ([], 2, ["r"]))
        for n in names:
            setattr(u, n, None)
        self.assertEqual([getattr(u, n) for n in names], [None] * 6)

    def test_loop_result_has_read_only_attributes(self):
        attributes = [n for n in vars(k.LoopResult) if not n.startswith("__")]
        self.assertEqual(attributes, ["termination", "final_message", "turns_used", "total_tokens_used"])
        self.assertIsNone(k.LoopResult.__text_signature__)


if __name__ == "__main__":
    unittest.main()
