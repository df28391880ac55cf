"""Memory value classes."""

import unittest

import taloncrest._kernel as k


def record(**changes):
    args = dict(record_id="r1", scope=k.MemoryScope("acme", "notes"), name="n", kind="fact", content="c",
                description="d", provenance=k.MemoryProvenance("agent", "high"), created_at=10, updated_at=20,
                confidence=0.5)
    args.update(changes)
    return k.MemoryRecord(**args)


class MemoryTests(unittest.TestCase):
    def test_defaults(self):
        p = k.MemoryProvenance("agent", "high")
        self.assertEqual((p.author, p.trust, p.session_id, p.evidence_refs), ("agent", "high", None, []))
        r = record()
        self.assertEqual((r.last_recalled_at, r.recall_count, r.links, r.pinned, r.ttl_days), (None, 0, [], False, None))
        self.assertEqual((r.scope.tenant_id, r.scope.namespace), ("acme", "notes"))
        self.assertEqual(r.provenance.author, "agent")
        self.assertEqual(repr(r), 'MemoryRecord(record_id="r1", name="n", kind="fact")')

    def test_nested_values_are_copies(self):
        scope = k.MemoryScope("acme", "notes")
        r = record(scope=scope, links=("a", "b"))
        scope.tenant_id = "changed after"
        r.scope.tenant_id = "changed on a read"
        r.links.append("c")
        r.provenance.evidence_refs = ["e"]
        self.assertEqual(r.scope.tenant_id, "acme")
        self.assertEqual(r.links, ["a", "b"])
        self.assertEqual(r.provenance.evidence_refs, [])
        self.assertIsNot(r.scope, r.scope)
        r.scope = k.MemoryScope("other", "ns")
        self.assertEqual(r.scope.tenant_id, "other")

    def test_only_python_types_are_checked(self):
        r = record(record_id="", kind="not a kind", confidence=7.5, created_at=20, updated_at=10,
                   ttl_days=2**32 - 1, last_recalled_at=2**64 - 1)
        self.assertEqual((r.record_id, r.kind, r.confidence, r.updated_at, r.ttl_days),
                         ("", "not a kind", 7.5, 10, 2**32 - 1))
        r.confidence = -1
        self.assertEqual(r.confidence, -1.0)

    def test_refusals(self):
        for changes, error, text in [
            ({"links": "ab"}, TypeError, "argument 'links': Can't extract `str` to `Vec`"),
            ({"pinned": 1}, TypeError, "argument 'pinned': 'int' object cannot be converted to 'PyBool'"),
            ({"recall_count": None}, TypeError, None),
            ({"provenance": k.MemoryScope("a", "b")}, TypeError,
             "argument 'provenance': 'MemoryScope' object cannot be converted to 'MemoryProvenance'"),
            ({"ttl_days": 2**32}, OverflowError, "out of range integral type conversion attempted"),
            ({"recall_count": -1}, OverflowError, None),
        ]:
            with self.subTest(changes=changes):
                with self.assertRaises(error) as cm:
                    record(**changes)
                if text:
                    self.assertEqual(str(cm.exception), text)
        with self.assertRaises(TypeError) as cm:
            k.MemoryProvenance("a", "t", evidence_refs="e")
        self.assertEqual(str(cm.exception), "argument 'evidence_refs': Can't extract `str` to `Vec`")
        r = record()
        with self.assertRaises(AttributeError) as cm:
            del r.scope
        self.assertEqual(str(cm.exception), "can't delete attribute")

    def test_repr_quotes_texts(self):
        self.assertEqual(repr(record(name="two\nlines", kind='"q"')),
                         'MemoryRecord(record_id="r1", name="two\\nlines", kind="\\"q\\"")')


if __name__ == "__main__":
    unittest.main()
