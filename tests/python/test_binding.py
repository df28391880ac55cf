"""The conventions of the Python boundary: argument binding, conversions, errors, borrows."""

import unittest

import taloncrest._kernel as k

try:
    import _binding_probe as probe
except ImportError:  # the suite runs against a module built without its test probe
    probe = None


def scope():
    return k.MemoryScope("t", "n")


def provenance():
    return k.MemoryProvenance("a", "trusted")


def record(**changes):
    args = dict(record_id="r", scope=scope(), name="n", kind="k", content="c", description="d",
                provenance=provenance(), created_at=1, updated_at=2, confidence=0.5)
    args.update(changes)
    return k.MemoryRecord(**args)


class Index:
    """An integer whose __index__ first runs an action."""

    def __init__(self, action, value=1):
        self.action, self.value = action, value

    def __index__(self):
        self.action()
        return self.value


class ArgumentBinding(unittest.TestCase):
    def test_binding_errors(self):
        cases = [
            (lambda: k.ToolCall(), "ToolCall.__new__() missing 3 required positional arguments: "
                                   "'id', 'name', and 'arguments'"),
            (lambda: k.ToolCall("i"), "ToolCall.__new__() missing 2 required positional arguments: "
                                      "'name' and 'arguments'"),
            (lambda: k.ToolCall(name="n", arguments="{}"),
             "ToolCall.__new__() missing 1 required positional argument: 'id'"),
            (lambda: k.MemoryScope("t", "n", "x"),
             "MemoryScope.__new__() takes 2 positional arguments but 3 were given"),
            (lambda: k.LoopPolicy(1, 2, 3, 4, 5),
             "LoopPolicy.__new__() takes from 0 to 4 positional arguments but 5 were given"),
            (lambda: k.RuntimeTask(goals="g"),
             "RuntimeTask.__new__() got an unexpected keyword argument 'goals'"),
            (lambda: k.ToolCall("i", "n", "{}", id="j"),
             "ToolCall.__new__() got multiple values for argument 'id'"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), message)

    def test_keywords_and_positions_bind_alike(self):
        a = k.ToolCall("i", arguments="{}", name="n")
        self.assertEqual((a.id, a.name, a.arguments), ("i", "n", "{}"))


class Conversions(unittest.TestCase):
    def test_type_errors_name_the_argument(self):
        cases = [
            (lambda: k.ModelMessage(5, "c"), "argument 'role': 'int' object cannot be converted to 'PyString'"),
            (lambda: k.ModelMessage("u", "c", tool_calls="ab"), "argument 'tool_calls': Can't extract `str` to `Vec`"),
            (lambda: k.ModelMessage("u", "c", tool_calls={1}),
             "argument 'tool_calls': 'set' object cannot be converted to 'Sequence'"),
            (lambda: k.SessionData("s", "a", [5]),
             "argument 'messages': 'int' object cannot be converted to 'ModelMessage'"),
            (lambda: k.ToolExecutionResult("c", "o", is_error=1),
             "argument 'is_error': 'int' object cannot be converted to 'PyBool'"),
            (lambda: record(scope="t/n"), "argument 'scope': 'str' object cannot be converted to 'MemoryScope'"),
            (lambda: k.LoopPolicy(max_total_tokens=1.5),
             "argument 'max_total_tokens': 'float' object cannot be interpreted as an integer"),
            (lambda: k.LoopPolicy(max_tokens=None),
             "argument 'max_tokens': 'NoneType' object cannot be interpreted as an integer"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertIs(type(cm.exception), TypeError)
                self.assertEqual(str(cm.exception), message)
                self.assertIsInstance(cm.exception.__cause__, TypeError)
                self.assertTrue(str(cm.exception).endswith("': " + str(cm.exception.__cause__)))

    def test_integer_ranges(self):
        narrow = "out of range integral type conversion attempted"
        for call, message in [
            (lambda: k.LoopPolicy(max_tokens=2**32), narrow),
            (lambda: k.LoopPolicy(max_turns=-1), narrow),
            (lambda: k.SkillMetadata("s", effort=256), narrow),
            (lambda: k.LoopPolicy(max_total_tokens=2**64), None),
            (lambda: record(created_at=-1), None),
        ]:
            with self.subTest(message=message):
                with self.assertRaises(OverflowError) as cm:
                    call()
                if message:
                    self.assertEqual(str(cm.exception), message)
                self.assertFalse(str(cm.exception).startswith("argument"))
        p = k.LoopPolicy(max_tokens=2**32 - 1, max_turns=True, max_total_tokens=2**64 - 1,
                         timeout_ms=Index(lambda: None, 7))
        self.assertEqual((p.max_tokens, p.max_turns, p.max_total_tokens, p.timeout_ms),
                         (2**32 - 1, 1, 2**64 - 1, 7))

    def test_a_string_that_is_not_utf8_is_refused(self):
        with self.assertRaises(UnicodeEncodeError):
            k.ToolCall("\ud800", "n", "{}")

    def test_attribute_assignment(self):
        r = record()
        with self.assertRaises(AttributeError) as cm:
            del r.name
        self.assertEqual(str(cm.exception), "can't delete attribute")
        with self.assertRaises(TypeError) as cm:
            r.name = 5
        self.assertEqual(str(cm.exception), "argument 'name': 'int' object cannot be converted to 'PyString'")
        with self.assertRaises(OverflowError):
            r.recall_count = -1
        self.assertEqual((r.name, r.recall_count), ("n", 0))

    def test_assignment_converts_before_it_takes_the_object(self):
        r = record()
        # The value's __index__ runs before the record is taken, so it may change the record.
        r.recall_count = Index(lambda: setattr(r, "name", "renamed"), 3)
        self.assertEqual((r.name, r.recall_count), ("renamed", 3))


@unittest.skipIf(probe is None, "the binding probe module is not built")
class ProbeCalls(unittest.TestCase):
    def test_methods_and_functions_bind_their_signatures(self):
        p = probe.Probe(5)
        self.assertEqual(probe.Probe.add.__text_signature__, "($self, amount)")
        self.assertEqual(probe.Probe.add.__doc__, "Adds to the value.")
        self.assertEqual(probe.Probe.peek.__text_signature__, "($self)")
        self.assertEqual(probe.describe.__text_signature__, "(text, note=None, loud=True)")
        self.assertEqual(p.add(amount=2), 7)
        self.assertEqual(probe.describe("t"), "t|-|loud")
        self.assertEqual(probe.describe("t", None, False), "t|-|quiet")
        self.assertEqual(probe.describe(loud=False, text="t", note="n"), "t|n|quiet")
        with self.assertRaises(TypeError) as cm:
            probe.describe("t", loud=None)
        self.assertEqual(str(cm.exception), "argument 'loud': 'NoneType' object cannot be converted to 'PyBool'")
        with self.assertRaises(TypeError) as cm:
            p.add()
        self.assertEqual(str(cm.exception), "Probe.add() missing 1 required positional argument: 'amount'")
        with self.assertRaises(TypeError) as cm:
            p.set_value(1, 2)
        self.assertEqual(str(cm.exception), "Probe.set_value() takes 1 positional arguments but 2 were given")
        with self.assertRaises(TypeError) as cm:
            probe.describe()
        self.assertEqual(str(cm.exception), "describe() missing 1 required positional argument: 'text'")
        with self.assertRaises(TypeError):
            p.peek(1)

    def test_bytes(self):
        class Sub(bytes):
            pass

        self.assertEqual(probe.echo_bytes(b"\x00\xff"), b"\x00\xff")
        self.assertEqual(probe.echo_bytes(Sub(b"ab")), b"ab")
        for given, name in [("ab", "str"), (bytearray(b"ab"), "bytearray"), (memoryview(b"ab"), "memoryview")]:
            with self.subTest(name=name):
                with self.assertRaises(TypeError) as cm:
                    probe.echo_bytes(given)
                self.assertEqual(str(cm.exception),
                                 f"argument 'data': '{name}' object cannot be converted to 'PyBytes'")

    def test_overlapping_calls_meet_the_borrow(self):
        p = probe.Probe(5)
        # Exclusive call, shared call inside it.
        with self.assertRaises(RuntimeError) as cm:
            p.set_value(Index(p.peek))
        self.assertEqual(str(cm.exception), "Already mutably borrowed")
        # Exclusive call inside an exclusive one.
        with self.assertRaises(RuntimeError) as cm:
            p.set_value(Index(lambda: p.set_value(1)))
        self.assertEqual(str(cm.exception), "Already borrowed")
        # Exclusive call (an attribute assignment) inside a shared one.
        with self.assertRaises(RuntimeError) as cm:
            p.add(Index(lambda: setattr(p, "value", 1)))
        self.assertEqual(str(cm.exception), "Already borrowed")
        # Shared borrows overlap freely.
        self.assertEqual(p.add(Index(p.peek, 2)), 7)
        # The borrow is taken before the arguments are converted, and every borrow was released.
        with self.assertRaises(RuntimeError) as cm:
            p.set_value(Index(lambda: p.set_value("not an int")))
        self.assertEqual(str(cm.exception), "Already borrowed")
        self.assertEqual(p.peek(), 5)
        self.assertEqual(p.set_value(6), 6)

    def test_a_failure_inside_a_call_raises_the_panic_exception(self):
        p = probe.Probe(5)
        for kind, text in [("invariant", "the probe's invariant does not hold"), ("other", "the probe threw")]:
            with self.subTest(kind=kind):
                with self.assertRaises(BaseException) as cm:
                    p.fail(kind)
                panic = type(cm.exception)
                self.assertEqual(panic.__name__, "PanicException")
                self.assertTrue(issubclass(panic, BaseException))
                self.assertFalse(issubclass(panic, Exception))
                self.assertIn(text, str(cm.exception))
                # No borrow is left behind: both kinds of borrow can be taken again.
                self.assertEqual(p.peek(), 99)
                self.assertEqual(p.set_value(5), 5)


if __name__ == "__main__":
    unittest.main()
