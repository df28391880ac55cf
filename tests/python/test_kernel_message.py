"""The ModelMessage the module makes of a kernel message (reached through the test probe,
which reads the kernel message from JSON)."""

import json
import unittest

try:
    import _binding_probe as probe
except ImportError:  # the suite runs against a module built without its test probe
    probe = None

FIELDS = ["type", "text", "url", "source_kind", "source_data", "media_type", "detail", "call_id", "output",
          "is_error", "file_id", "provider_id", "endpoint_id"]


def part_values(part):
    return {f: getattr(part, f) for f in FIELDS if getattr(part, f) is not None}


@unittest.skipIf(probe is None, "the binding probe module is not built")
class KernelMessage(unittest.TestCase):
    def convert(self, message):
        return probe.kernel_message(json.dumps(message))

    def test_text_content_and_tool_calls(self):
        for role in ("system", "user", "assistant", "tool"):
            m = self.convert({"role": role, "content": "hi"})
            with self.subTest(role=role):
                self.assertEqual((m.role, m.content, m.tool_calls, m.content_parts), (role, "hi", [], None))
        m = self.convert({"role": "assistant", "content": "", "tool_calls": [
            {"id": "c1", "name": "search", "arguments": {"b": 1, "a": [1.5, {"d": None, "c": "x\u00e9"}]}},
            {"id": "c2", "name": "noop", "arguments": None}]})
        self.assertEqual([(c.id, c.name, c.arguments) for c in m.tool_calls],
                         [("c1", "search", '{"a":[1.5,{"c":"x\u00e9","d":null}],"b":1}'), ("c2", "noop", "null")])
        # Repeated keys in the kernel's arguments: the last one stands, keys still ascending.
        m = probe.kernel_message('{"role":"assistant","content":"","tool_calls":'
                                 '[{"id":"c","name":"n","arguments":{"z":1,"a":2,"z":3}}]}')
        self.assertEqual(m.tool_calls[0].arguments, '{"a":2,"z":3}')

    def test_parts_content(self):
        m = self.convert({"role": "user", "content": [
            {"type": "text", "text": "a"},
            {"type": "image", "source": {"kind": "url", "url": "https://x/y.png"}, "detail": "low"},
            {"type": "text", "text": "b"},
            {"type": "audio", "source": {"kind": "base64", "data": "AAAA"}, "media_type": "audio/wav"},
            {"type": "image", "source": {"kind": "file_id", "id": "f1",
                                         "affinity": {"provider_id": "p", "endpoint_id": "e"}},
             "media_type": "image/png"},
            {"type": "image", "source": {"kind": "object", "handle": "h", "owner": "o", "payload_ref": "r"}},
            {"type": "tool_result", "call_id": "c1", "output": "out", "is_error": False},
        ]})
        self.assertEqual(m.content, "a\nb")
        self.assertEqual([part_values(p) for p in m.content_parts], [
            {"type": "text", "text": "a"},
            {"type": "image", "source_kind": "url", "url": "https://x/y.png", "detail": "low"},
            {"type": "text", "text": "b"},
            {"type": "audio", "source_kind": "base64", "source_data": "AAAA", "media_type": "audio/wav"},
            {"type": "image", "source_kind": "fileId", "file_id": "f1", "provider_id": "p", "endpoint_id": "e",
             "media_type": "image/png"},
            {"type": "image", "source_kind": "object", "source_data": "h"},
            {"type": "tool_result", "call_id": "c1", "output": "out", "is_error": False},
        ])
        self.assertEqual(repr(m), 'ModelMessage(role="user", content="a\\nb", parts=7)')

    def test_parts_without_text(self):
        m = self.convert({"role": "user", "content": [{"type": "tool_result", "call_id": "c", "output": "",
                                                        "is_error": True}]})
        self.assertEqual((m.content, [part_values(p) for p in m.content_parts]),
                         ("", [{"type": "tool_result", "call_id": "c", "output": "", "is_error": True}]))
        m = self.convert({"role": "user", "content": []})
        self.assertEqual((m.content, m.content_parts), ("", []))


if __name__ == "__main__":
    unittest.main()
