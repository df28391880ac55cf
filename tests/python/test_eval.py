"""The evaluation harness: evaluator messages, the verdict schema, verdict parsing and the
verdict classes."""

import json
import math
import random
import struct
import unittest

import taloncrest._kernel as k

SCHEMA = (
    '{"properties":{"details":{"items":{"properties":{"criterion":{"type":"string"},"feedback":{"type":"string"},'
    '"passed":{"type":"boolean"},"score":{"maximum":1.0,"minimum":0.0,"type":"number"}},"required":["criterion",'
    '"passed","score","feedback"],"type":"object"},"type":"array"},"feedback":{"description":"concise summary; on '
    'fail, what to fix next attempt","type":"string"},"overall_score":{"maximum":1.0,"minimum":0.0,"type":"number"},'
    '"passed":{"description":"true iff all [required] criteria pass","type":"boolean"},"skill":{"description":'
    '"optional reusable skill distilled from a passing run","properties":{"content":{"description":"markdown body, '
    'no frontmatter","type":"string"},"description":{"type":"string"},"name":{"description":"snake_case","type":'
    '"string"},"when_to_use":{"type":"string"}},"required":["name","description","content"],"type":"object"}},'
    '"required":["passed","overall_score","feedback"],"type":"object"}'
)

SYSTEM_OPENING = (
    "You are an impartial evaluator. Assess whether the agent's output meets the goal and criteria.\n"
    "[required] criteria must ALL pass for overall passed=true.\n"
    "[optional] criteria contribute to overall_score but do not block passing.\n"
    "Respond with JSON only:\n"
    '{"passed":bool,"overall_score":0.0-1.0,"feedback":"concise summary","details":'
    '[{"criterion":"...","passed":bool,"score":0.0-1.0,"feedback":"..."}]'
)
SKILL_HINT = (
    '\nIf passed=true and the approach is reusable, add a "skill" field:\n'
    '{"name":"snake_case","description":"one sentence","when_to_use":"optional hint",'
    '"content":"markdown body (no frontmatter)"}'
)
NO_CRITERIA = "No explicit criteria \u2014 use general quality judgement."


def f32(x):
    """The float nearest to the 32-bit value of x (x within the 32-bit range)."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Criterion:
    def __init__(self, text=None, required=None, weight=None):
        for name, value in (("text", text), ("required", required), ("weight", weight)):
            if value is not None:
                setattr(self, name, value)


class Raising:
    """A criterion whose every attribute raises."""

    def __getattr__(self, name):
        raise RuntimeError(name)


class Registration(unittest.TestCase):
    def test_classes(self):
        for name in ("PyCriterionResult", "SkillCandidate", "Verdict"):
            cls = getattr(k, name)
            with self.subTest(cls=name):
                self.assertEqual((cls.__name__, cls.__module__), (name, "builtins"))
                self.assertIsNone(cls.__text_signature__)
                with self.assertRaises(TypeError) as cm:
                    cls()
                self.assertEqual(str(cm.exception), "No constructor defined for " + name)
                with self.assertRaises(TypeError):
                    type("Sub", (cls,), {})
        self.assertIsNone(k.PyCriterionResult.__doc__)
        self.assertIsNone(k.SkillCandidate.__doc__)
        self.assertEqual(
            k.Verdict.__doc__,
            "The structured verdict from [`parse_verdict`]: `passed`, `overall_score`, `feedback`, per-criterion\n"
            "`details`, and an optional `skill_candidate` distilled from a passing run.")
        names = k.__all__
        self.assertEqual(names[names.index("MemoryRecord") + 1:names.index("MemoryRecord") + 7],
                         ["PyCriterionResult", "SkillCandidate", "Verdict",
                          "build_eval_messages", "parse_verdict", "verdict_output_schema"])

    def test_functions(self):
        expected = {
            "build_eval_messages": (
                "(goal, criteria, result, attempt, extract_skill_on_pass=True)",
                "Build the impartial-evaluator messages for one attempt. Call the evaluator LLM with these, then\n"
                "feed the text to `parse_verdict`. (0.5.0 fold of the former `EvalPipeline` class, OS-axis #6.)"),
            "parse_verdict": ("(content)", "Parse the evaluator LLM's JSON response into a structured `Verdict`."),
            "verdict_output_schema": (
                "(extract_skill_on_pass=True)",
                "JSON Schema (as a JSON string) for the verdict an eval node must produce \u2014 used as the\n"
                "`output_schema` of the eval node in the `gen_eval` workflow template."),
        }
        for name, (signature, doc) in expected.items():
            with self.subTest(function=name):
                fn = getattr(k, name)
                self.assertEqual((fn.__text_signature__, fn.__doc__), (signature, doc))

    def test_attributes_are_read_only(self):
        v = k.parse_verdict('{"passed":true,"details":[{"criterion":"a"}],'
                            '"skill":{"name":"n","description":"d","content":"c"}}')
        for obj, attrs in [
            (v, ["passed", "overall_score", "feedback", "details", "skill_candidate"]),
            (v.details[0], ["criterion", "passed", "score", "feedback"]),
            (v.skill_candidate, ["name", "description", "when_to_use", "content"]),
        ]:
            for attr in attrs:
                with self.subTest(attr=attr):
                    with self.assertRaises(AttributeError):
                        setattr(obj, attr, getattr(obj, attr))
                    with self.assertRaises(AttributeError):
                        delattr(obj, attr)
            with self.assertRaises(AttributeError):
                obj.extra = 1


class Schema(unittest.TestCase):
    def test_texts(self):
        self.assertEqual(k.verdict_output_schema(), SCHEMA)
        self.assertEqual(len(SCHEMA), 927)
        self.assertEqual(k.verdict_output_schema(True), SCHEMA)
        without = k.verdict_output_schema(extract_skill_on_pass=False)
        self.assertEqual(len(without), 583)
        expected = json.loads(SCHEMA)
        del expected["properties"]["skill"]
        self.assertEqual(json.loads(without), expected)
        self.assertEqual(without, json.dumps(expected, separators=(",", ":"), sort_keys=True))

    def test_flag_must_be_a_bool(self):
        for given in (1, None, "yes"):
            with self.subTest(given=given), self.assertRaises(TypeError) as cm:
                k.verdict_output_schema(given)
            self.assertEqual(str(cm.exception),
                             f"argument 'extract_skill_on_pass': '{type(given).__name__}' object cannot be "
                             "converted to 'PyBool'")

    def test_valid_json_schema_documents(self):
        try:
            import jsonschema
        except ImportError:
            self.skipTest("the `jsonschema` package is not installed: the metaschema check of the verdict "
                          "schema is skipped")
        good = {"passed": True, "overall_score": 0.85, "feedback": "fine",
                "details": [{"criterion": "a", "passed": True, "score": 1.0, "feedback": ""}],
                "skill": {"name": "s", "description": "d", "content": "c", "when_to_use": "w"}}
        bad = [
            {"passed": True, "overall_score": 1.5, "feedback": "f"},
            {"passed": "yes", "overall_score": 0.5, "feedback": "f"},
            {"passed": True, "overall_score": 0.5},
            {"passed": True, "overall_score": 0.5, "feedback": "f", "details": [{"criterion": "a"}]},
        ]
        for flag in (True, False):
            schema = json.loads(k.verdict_output_schema(flag))
            validator = jsonschema.validators.validator_for(schema)
            validator.check_schema(schema)
            validator(schema).validate(good)
            for instance in bad:
                with self.subTest(flag=flag, instance=instance):
                    self.assertFalse(validator(schema).is_valid(instance))
        schema = json.loads(k.verdict_output_schema())
        self.assertFalse(jsonschema.validators.validator_for(schema)(schema).is_valid(
            dict(good, skill={"name": "s"})))


class EvalMessages(unittest.TestCase):
    def user_text(self, criteria):
        return k.build_eval_messages("g", criteria, "out", 0)[1].content

    def criteria_lines(self, criteria):
        text = self.user_text(criteria)
        return text[text.index("## Criteria\n") + 12:text.index("\n\n## Agent Output")].split("\n")

    def test_messages(self):
        messages = k.build_eval_messages("g", [], "out", 0)
        self.assertEqual([type(m) for m in messages], [k.ModelMessage, k.ModelMessage])
        system, user = messages
        self.assertEqual((system.role, user.role), ("system", "user"))
        self.assertEqual((system.tool_calls, system.content_parts, user.tool_calls, user.content_parts),
                         ([], None, [], None))
        self.assertEqual(system.content, SYSTEM_OPENING + SKILL_HINT + "}")
        self.assertEqual(len(SKILL_HINT), 190)
        self.assertEqual(user.content,
                         "## Goal\ng\n\n## Criteria\n" + NO_CRITERIA + "\n\n## Agent Output (attempt 0)\nout")
        no_skill = k.build_eval_messages(goal="", criteria=(), result="", attempt=4294967295,
                                         extract_skill_on_pass=False)
        self.assertEqual(no_skill[0].content, SYSTEM_OPENING + "}")
        self.assertEqual(no_skill[1].content,
                         "## Goal\n\n\n## Criteria\n" + NO_CRITERIA + "\n\n## Agent Output (attempt 4294967295)\n")

    def test_messages_are_new_on_every_call(self):
        first = k.build_eval_messages("g", [], "out", 1)
        first[1].content = "changed"
        first.append(None)
        again = k.build_eval_messages("g", [], "out", 1)
        self.assertEqual(len(again), 2)
        self.assertTrue(again[1].content.startswith("## Goal\ng"))

    def test_criteria_lines(self):
        class Weight:
            def __float__(self):
                return 0.5

        class Index:
            def __index__(self):
                return 3

        cases = [
            (Criterion("Tests pass", True, 1.0), "1. [required]Tests pass"),
            (Criterion("Style", False, 0.5), "1. [optional] weight=0.5Style"),
            (Criterion("a", weight=1.02), "1. [required] weight=1.0a"),
            (Criterion("a", weight=1.005), "1. [required]a"),
            (Criterion("a", weight=0.995), "1. [required]a"),
            (Criterion("a", weight=0.25), "1. [required] weight=0.2a"),  # tie to the even digit
            (Criterion("a", weight=0.35), "1. [required] weight=0.3a"),  # 0.3499999940... as 32 bits
            (Criterion("a", weight=-2), "1. [required] weight=-2.0a"),
            (Criterion("a", weight=-1.0), "1. [required] weight=-1.0a"),
            (Criterion("a", weight="2"), "1. [required]a"),
            (Criterion("a", weight=math.nan), "1. [required]a"),
            (Criterion("a", weight=math.inf), "1. [required] weight=infa"),
            (Criterion("a", weight=1e300), "1. [required] weight=infa"),
            (Criterion("a", weight=Weight()), "1. [required] weight=0.5a"),
            (Criterion("a", weight=Index()), "1. [required] weight=3.0a"),
            (Criterion("a", weight=True), "1. [required]a"),
            (Criterion("a", required=0), "1. [required]a"),
            (Criterion("a", required=""), "1. [required]a"),
            (Criterion(7, required=False), "1. [optional]"),
            (Criterion("bad \ud800", required=False), "1. [optional]"),
            ({"text": "dict", "required": False}, "1. [required]"),
            (Raising(), "1. [required]"),
            (None, "1. [required]"),
        ]
        for criterion, line in cases:
            with self.subTest(line=line):
                self.assertEqual(self.criteria_lines([criterion]), [line])
        self.assertEqual(self.criteria_lines([{}, {}]), ["1. [required]", "2. [required]"])

    def test_attributes_read_after_the_arguments_in_order(self):
        log = []

        class Logged:
            def __getattribute__(self, name):
                log.append(name)
                raise AttributeError(name)

        class Attempt:
            def __index__(self):
                log.append("attempt")
                return 2

        k.build_eval_messages("g", [Logged(), Logged()], "r", Attempt())
        self.assertEqual(log, ["attempt"] + ["text", "required", "weight"] * 2)

    def test_argument_errors(self):
        cases = [
            ((5, [], "r", 0), {}, TypeError, "argument 'goal': 'int' object cannot be converted to 'PyString'"),
            (("g", "ab", "r", 0), {}, TypeError, "argument 'criteria': Can't extract `str` to `Vec`"),
            (("g", {1}, "r", 0), {}, TypeError, "argument 'criteria': 'set' object cannot be converted to 'Sequence'"),
            (("g", [], None, 0), {}, TypeError, "argument 'result': 'NoneType' object cannot be converted to 'PyString'"),
            (("g", [], "r", -1), {}, OverflowError, None),
            (("g", [], "r", 2**32), {}, OverflowError, "out of range integral type conversion attempted"),
            (("g", [], "r", 1.0), {}, TypeError, None),
            (("g", [], "r", 0, 1), {}, TypeError,
             "argument 'extract_skill_on_pass': 'int' object cannot be converted to 'PyBool'"),
            (("g", [], "r"), {}, TypeError, "build_eval_messages() missing 1 required positional argument: 'attempt'"),
            (("g", [], "r", 0), {"extract": True}, TypeError,
             "build_eval_messages() got an unexpected keyword argument 'extract'"),
        ]
        for args, kwargs, error, text in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(error) as cm:
                    k.build_eval_messages(*args, **kwargs)
                if text is not None:
                    self.assertEqual(str(cm.exception), text)
                if error is OverflowError:
                    self.assertFalse(str(cm.exception).startswith("argument"))


def shape(v):
    """A verdict's values as plain Python values."""
    skill = v.skill_candidate
    return (v.passed, v.overall_score, v.feedback,
            [(d.criterion, d.passed, d.score, d.feedback) for d in v.details],
            None if skill is None else (skill.name, skill.description, skill.when_to_use, skill.content))


DEFAULT = (False, 0.0, "No feedback provided.", [], None)


class ParseVerdict(unittest.TestCase):

    def test_default_verdict(self):
        for text in ["", "no braces here", "[1,2]", "}{", '{"passed":true} and {"passed":true}', "{}",
                     "{broken", '{"passed":true,}', "null", '"text"', "{" * 100000, "[" * 100000 + "]" * 100000,
                     '{"a":' * 5000 + "1" + "}" * 5000, '{"overall_score":1e400,"passed":true}']:
            with self.subTest(text=text[:40]):
                v = k.parse_verdict(text)
                self.assertIs(type(v), k.Verdict)
                self.assertEqual(shape(v), DEFAULT)

    def test_members(self):
        cases = [
            ('{"passed":true}', (True, 1.0, "No feedback provided.", [], None)),
            ('{"passed":"true"}', DEFAULT),
            ('{"passed":1,"overall_score":"0.5"}', DEFAULT),
            ('{"passed":true,"overall_score":0.85}', (True, 0.8500000238418579, "No feedback provided.", [], None)),
            ('{"overall_score":0.8}', (False, 0.800000011920929, "No feedback provided.", [], None)),
            ('{"overall_score":1.7}', (False, f32(1.7), "No feedback provided.", [], None)),
            ('{"overall_score":-3}', (False, -3.0, "No feedback provided.", [], None)),
            ('{"overall_score":1e39}', (False, math.inf, "No feedback provided.", [], None)),
            ('{"feedback":""}', (False, 0.0, "", [], None)),
            ('{"feedback":7}', DEFAULT),
            ('{"feedback":"a","feedback":"b"}', (False, 0.0, "b", [], None)),
            ('```json\n{"passed":true,"feedback":"ok \\u00e9"}\n```\nDone.', (True, 1.0, "ok \u00e9", [], None)),
            ('{"details":[1,{"criterion":"a"},{"criterion":"b","passed":true},{"passed":true},'
             '{"criterion":5},[],{"criterion":"","score":0.1,"feedback":"f","x":1}]}',
             (False, 0.0, "No feedback provided.",
              [("a", False, 0.0, ""), ("b", True, 1.0, ""), ("", False, f32(0.1), "f")], None)),
            ('{"details":{"criterion":"a"}}', DEFAULT),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(shape(k.parse_verdict(text)), expected)

    def test_skill(self):
        base = {"name": "n", "description": "d", "content": "c"}
        cases = [
            (base, ("n", "d", None, "c")),
            (dict(base, when_to_use="w", extra=1), ("n", "d", "w", "c")),
            (dict(base, when_to_use=""), ("n", "d", None, "c")),
            (dict(base, when_to_use=3), ("n", "d", None, "c")),
            (dict(base, name=""), None),
            (dict(base, name=1), None),
            ({"name": "n", "content": "c"}, None),
            ({"name": "n", "description": "d"}, None),
            ({}, None),
            ("skill", None),
        ]
        for skill, expected in cases:
            with self.subTest(skill=skill):
                v = k.parse_verdict(json.dumps({"passed": True, "feedback": "f", "skill": skill}))
                self.assertEqual(shape(v), (True, 1.0, "f", [], expected))

    def test_reprs(self):
        cases = [
            ('{"passed":true,"overall_score":0.85}', "Verdict(passed=true, overall_score=0.85)"),
            ('{"passed":false}', "Verdict(passed=false, overall_score=0.0)"),
            ('{"passed":true,"overall_score":1}', "Verdict(passed=true, overall_score=1.0)"),
            ('{"overall_score":0.00001}', "Verdict(passed=false, overall_score=1e-5)"),
            ('{"overall_score":0.0001}', "Verdict(passed=false, overall_score=0.0001)"),
            ('{"overall_score":1.5e16}', "Verdict(passed=false, overall_score=1.5e16)"),
            ('{"overall_score":-3e20}', "Verdict(passed=false, overall_score=-3e20)"),
            ('{"overall_score":123456789}', "Verdict(passed=false, overall_score=123456790.0)"),
            ('{"overall_score":-1e39}', "Verdict(passed=false, overall_score=-inf)"),
        ]
        for text, shown in cases:
            with self.subTest(text=text):
                self.assertEqual(repr(k.parse_verdict(text)), shown)
        v = k.parse_verdict('{"details":[{"criterion":"say \\"hi\\"\\n","passed":true}],'
                            '"skill":{"name":"a\\\\b","description":"","content":""}}')
        self.assertEqual(repr(v.details[0]), 'CriterionResult(criterion="say \\"hi\\"\\n", passed=true)')
        self.assertEqual(repr(v.skill_candidate), 'SkillCandidate(name="a\\\\b")')
        self.assertEqual(str(v.details), '[CriterionResult(criterion="say \\"hi\\"\\n", passed=true)]')

    def test_reads_are_copies(self):
        v = k.parse_verdict('{"details":[{"criterion":"a"}],"skill":{"name":"n","description":"","content":""}}')
        details = v.details
        self.assertIsNot(details, v.details)
        self.assertIsNot(details[0], v.details[0])
        self.assertIsNot(v.skill_candidate, v.skill_candidate)
        details.clear()
        self.assertEqual(len(v.details), 1)

    def test_argument_errors(self):
        with self.assertRaises(TypeError) as cm:
            k.parse_verdict(b"{}")
        self.assertEqual(str(cm.exception), "argument 'content': 'bytes' object cannot be converted to 'PyString'")
        with self.assertRaises(UnicodeEncodeError):
            k.parse_verdict('{"feedback":"\ud800"}')
        with self.assertRaises(TypeError) as cm:
            k.parse_verdict()
        self.assertEqual(str(cm.exception), "parse_verdict() missing 1 required positional argument: 'content'")
        self.assertIs(type(k.parse_verdict(content="{}")), k.Verdict)


def expected_verdict(doc):
    """What a verdict-shaped document reads as, from the reading rules."""
    if not isinstance(doc, dict) or not doc:
        return DEFAULT

    def score(value, passed):
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            return f32(float(value))
        return 1.0 if passed else 0.0

    passed = doc.get("passed") if isinstance(doc.get("passed"), bool) else False
    feedback = doc.get("feedback") if isinstance(doc.get("feedback"), str) else "No feedback provided."
    details = []
    if isinstance(doc.get("details"), list):
        for e in doc["details"]:
            if isinstance(e, dict) and e and isinstance(e.get("criterion"), str):
                p = e.get("passed") if isinstance(e.get("passed"), bool) else False
                details.append((e["criterion"], p, score(e.get("score"), p),
                                e.get("feedback") if isinstance(e.get("feedback"), str) else ""))
    skill = None
    s = doc.get("skill")
    if (isinstance(s, dict) and isinstance(s.get("name"), str) and s["name"]
            and isinstance(s.get("description"), str) and isinstance(s.get("content"), str)):
        w = s.get("when_to_use")
        skill = (s["name"], s["description"], w if isinstance(w, str) and w else None, s["content"])
    return (passed, score(doc.get("overall_score"), passed), feedback, details, skill)


class Fuzz(unittest.TestCase):
    """Arbitrary answers never crash the reader and always give a Verdict."""

    ALPHABET = '{}[]":,.0123456789-+eEtrufalsn \n\t\\/abcé😀\x00\u2028'

    def random_text(self, rng):
        kind = rng.randrange(5)
        if kind == 0:
            return "".join(rng.choice(self.ALPHABET) for _ in range(rng.randrange(60)))
        if kind == 1:
            return "".join(chr(rng.choice([rng.randrange(0x80), rng.randrange(0xD800), rng.randrange(0xE000, 0x110000)]))
                           for _ in range(rng.randrange(40)))
        if kind == 2:
            depth = rng.randrange(1, 3000)
            opener = rng.choice(['{"details":', '[', '{"a":', '{"skill":', '[{"criterion":"x","score":'])
            closer = {"{": "}", "[": "]"}
            tail = "".join(closer[c] for c in reversed(opener) if c in closer)
            return opener * depth + rng.choice(["1", "{}", "[]", "", '"s"']) + tail * rng.randrange(depth + 1)
        if kind == 3:
            text = json.dumps(self.random_verdict(rng))
            cut = rng.randrange(len(text) + 1)
            return text[:cut] + rng.choice(["", "}", "]", '"', "x"]) + text[cut:][: rng.randrange(len(text) + 1)]
        return "prose " + json.dumps(self.random_verdict(rng)) + rng.choice(["", " trailing }", "\n```"])

    def random_value(self, rng, depth=0):
        choices = [None, True, False, rng.randrange(-5, 5), rng.random() * 2 - 0.5, "", "t\u00e9xt"]
        if depth < 3:
            choices += [[self.random_value(rng, depth + 1) for _ in range(rng.randrange(3))],
                        {str(i): self.random_value(rng, depth + 1) for i in range(rng.randrange(3))}]
        return rng.choice(choices)

    def random_verdict(self, rng):
        doc = {}
        for key in ("passed", "overall_score", "feedback", "details", "skill"):
            if rng.random() < 0.7:
                doc[key] = self.random_value(rng)
        if rng.random() < 0.6:
            doc["passed"] = rng.random() < 0.5
        if rng.random() < 0.5:
            doc["details"] = [rng.choice([{"criterion": "c%d" % i, "passed": rng.random() < 0.5,
                                           "score": rng.random(), "feedback": "f"},
                                          {"criterion": self.random_value(rng)}, self.random_value(rng)])
                              for i in range(rng.randrange(4))]
        if rng.random() < 0.4:
            doc["skill"] = {"name": rng.choice(["", "n", 1]), "description": rng.choice(["d", None]),
                            "content": rng.choice(["c", 2]), "when_to_use": rng.choice(["", "w", None])}
        return doc

    def test_random_texts(self):
        rng = random.Random(16)
        for _ in range(3000):
            text = self.random_text(rng)
            self.assertIs(type(k.parse_verdict(text)), k.Verdict, text[:80])

    def test_verdict_shaped_documents(self):
        rng = random.Random(1016)
        for _ in range(1500):
            doc = self.random_verdict(rng)
            text = json.dumps(doc, ensure_ascii=rng.random() < 0.5)
            self.assertEqual(shape(k.parse_verdict(text)), expected_verdict(doc), text)


if __name__ == "__main__":
    unittest.main()
