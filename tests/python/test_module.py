"""Start-up, the registry, and what every class of the module shares."""

import ast
import importlib
import importlib.util
import struct
import sys
import unittest
import weakref

import taloncrest._kernel as k

# The full registry in its order; the module registers the names that exist so far, in
# this order, after ABI.
REGISTRY = [
    "ContentPartObj", "ModelMessage", "ToolCall", "ToolExecutionResult", "ToolSchema",
    "RuntimeTask", "LoopPolicy", "LoopResult", "TaskUpdate", "SkillMetadata",
    "_CanonicalPreparation", "_CanonicalCommit", "_CanonicalCheckpoint", "_CanonicalRestoreCost",
    "_CanonicalKernel", "RuntimeSignal", "SignalRouter", "GovernanceVerdict", "Governance",
    "SessionData", "MemoryScope", "MemoryProvenance", "MemoryRecord", "PyCriterionResult",
    "SkillCandidate", "Verdict",
    "build_eval_messages", "parse_verdict", "verdict_output_schema", "verifiable_operation_json",
    "evolution_validate_json", "memory_authority_json", "context_prepare_json",
    "context_verify_json",
]

# Class name -> (constructor text signature or None, __doc__).
VALUE_CLASSES = {
    "ContentPartObj": (
        "(type, text=None, url=None, source_kind=None, source_data=None, media_type=None, "
        "detail=None, call_id=None, output=None, is_error=None, file_id=None, provider_id=None, "
        "endpoint_id=None)", ""),
    "ModelMessage": ("(role, content, tool_calls=None, content_parts=None)", ""),
    "ToolCall": ("(id, name, arguments)", ""),
    "ToolExecutionResult": ("(call_id, output, is_error=False, is_fatal=False, error_kind=None)", ""),
    "ToolSchema": ("(name, description, parameters)", ""),
    "RuntimeTask": ("(goal, criteria=None, lane=None)", ""),
    "LoopPolicy": ("(max_tokens=128000, max_turns=25, max_total_tokens=1000000, timeout_ms=None)", ""),
    "LoopResult": (None, None),
    "TaskUpdate": ("(plan=None, current_step=None, progress=None, scratchpad=None, blocked_on=None, "
                   "preserved_refs=None)", ""),
    "SkillMetadata": ("(name, description=..., when_to_use=None, allowed_tools=None, "
                      "capability_grants=None, effort=None, estimated_tokens=0)", ""),
    "_CanonicalPreparation": (None, None),
    "_CanonicalCommit": (None, None),
    "_CanonicalCheckpoint": (None, None),
    "_CanonicalRestoreCost": (None, None),
    "_CanonicalKernel": ("()", "Durable canonical operation handle. It exposes no direct `step` method."),
    "RuntimeSignal": ('(source, urgency, summary, signal_type="event", payload="null", dedupe_key=None, '
                      'timestamp_ms=0.0, recipient=None, deadline_ms=None, coalesce_key=None, coalesced_count=1)',
                      ""),
    "SignalRouter": ("(max_queue_size)", ""),
    "GovernanceVerdict": (None, None),
    "Governance": ('(default_action="allow")', ""),
    "SessionData": ("(session_id, agent_id, messages, metadata=..., created_at_ms=0.0, updated_at_ms=0.0)",
                    "A completed session transcript for durable-memory extraction."),
    "MemoryScope": ("(tenant_id, namespace)", ""),
    "MemoryProvenance": ("(author, trust, session_id=None, evidence_refs=...)", ""),
    "MemoryRecord": ("(record_id, scope, name, kind, content, description, provenance, created_at, "
                     "updated_at, confidence, last_recalled_at=None, recall_count=0, links=..., "
                     "pinned=False, ttl_days=None)", ""),
}


class StartUp(unittest.TestCase):
    def test_imports_return_the_one_module(self):
        self.assertIs(importlib.import_module("taloncrest._kernel"), k)
        # Removed from sys.modules, the init function runs again and hands back the same
        # object; the body does not run twice.
        k.ABI = 5
        del sys.modules["taloncrest._kernel"]
        try:
            again = importlib.import_module("taloncrest._kernel")
            abi_seen = again.ABI
        finally:
            sys.modules["taloncrest._kernel"] = k
            k.ABI = 4
        self.assertIs(again, k)
        self.assertEqual(abi_seen, 5)
        self.assertEqual(len(k.__all__), len(set(k.__all__)))

    def test_module_attributes_follow_the_registry(self):
        self.assertEqual(k.__doc__, "")
        self.assertEqual(k.ABI, 4)
        self.assertEqual(k.__all__[0], "ABI")
        registered = k.__all__[1:]
        self.assertEqual(registered, [n for n in REGISTRY if n in registered])
        for name in VALUE_CLASSES:
            self.assertIn(name, registered)
        public = sorted(n for n in dir(k) if not n.startswith("__"))
        self.assertEqual(public, sorted(k.__all__))

    def test_a_sub_interpreter_cannot_import_the_module(self):
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            self.skipTest("this interpreter has no _xxsubinterpreters")
        code = f"""
import sys
sys.path[:] = {sys.path!r}
try:
    import taloncrest._kernel
except ImportError as e:
    if "interpreters" not in str(e):
        raise AssertionError("unexpected ImportError: " + str(e))
else:
    raise AssertionError("a sub-interpreter imported the module")
"""
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, code)
        finally:
            interpreters.destroy(interp)
        # The first interpreter keeps its module.
        self.assertIs(importlib.import_module("taloncrest._kernel"), k)


class ClassProperties(unittest.TestCase):
    def test_signatures_docs_and_names(self):
        for name, (signature, doc) in VALUE_CLASSES.items():
            cls = getattr(k, name)
            with self.subTest(cls=name):
                self.assertEqual(cls.__name__, name)
                self.assertEqual(cls.__qualname__, name)
                self.assertEqual(cls.__module__, "builtins")
                self.assertEqual(cls.__text_signature__, signature)
                self.assertEqual(cls.__doc__, doc)

    def test_classes_cannot_be_subclassed(self):
        for name in VALUE_CLASSES:
            with self.subTest(cls=name), self.assertRaises(TypeError):
                type("Sub", (getattr(k, name),), {})

    def test_class_without_constructor(self):
        with self.assertRaises(TypeError) as cm:
            k.LoopResult()
        self.assertEqual(str(cm.exception), "No constructor defined for LoopResult")

    def test_instances_have_only_their_attributes_and_identity(self):
        a, b = k.MemoryScope("t", "n"), k.MemoryScope("t", "n")
        self.assertNotEqual(a, b)
        self.assertEqual(a, a)
        self.assertNotEqual(hash(a), hash(b))
        self.assertTrue(str(a).startswith("<builtins.MemoryScope object at "))
        self.assertFalse(hasattr(a, "__dict__"))
        with self.assertRaises(AttributeError):
            a.extra = 1
        with self.assertRaises(TypeError):
            weakref.ref(a)


def elf_undefined_symbols(path):
    """Names of the undefined dynamic symbols of a 64-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise unittest.SkipTest("the module is not a 64-bit little-endian ELF file")
    (shoff,) = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    # (name, type, flags, addr, offset, size, link, info, addralign, entsize)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = set()
    for section in sections:
        if section[1] != 11:  # SHT_DYNSYM
            continue
        strings = sections[section[6]][4]
        for offset in range(section[4], section[4] + section[5], section[9]):
            name, _info, _other, shndx = struct.unpack_from("<IBBH", data, offset)
            if shndx == 0 and name:
                start = strings + name
                names.add(data[start:data.index(b"\0", start)].decode())
    return names


def stable_abi_symbols():
    """The stable-ABI symbol list that the interpreter ships in its test suite, or None."""
    try:
        spec = importlib.util.find_spec("test.test_stable_abi_ctypes")
    except ImportError:
        spec = None
    if spec is None or not spec.origin:
        return None
    with open(spec.origin, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    names = set()
    for node in ast.walk(tree):
        targets = node.targets if isinstance(node, ast.Assign) else [getattr(node, "target", None)]
        if isinstance(node, (ast.Assign, ast.AugAssign)) and any(
                isinstance(t, ast.Name) and t.id == "SYMBOL_NAMES" for t in targets):
            names.update(c.value for c in ast.walk(node.value)
                         if isinstance(c, ast.Constant) and isinstance(c.value, str))
    if not names:
        return None
    # The generated list leaves out the two module-creation functions because builds with
    # Py_TRACE_REFS rename them; they belong to the stable ABI all the same.
    return names | {"PyModule_Create2", "PyModule_FromDefAndSpec2"}


class StableAbi(unittest.TestCase):
    def test_module_imports_only_stable_abi_symbols(self):
        stable = stable_abi_symbols()
        if stable is None:
            self.skipTest("this interpreter does not ship the stable-ABI symbol list")
        used = {s for s in elf_undefined_symbols(k.__file__) if s.startswith(("Py", "_Py"))}
        self.assertIn("PyType_FromSpec", used)
        self.assertEqual(sorted(used - stable), [])

    def test_module_is_the_abi3_file(self):
        self.assertTrue(k.__file__.endswith("_kernel.abi3.so"))


if __name__ == "__main__":
    unittest.main()
