"""Message, content and session classes, and the quoted form of their representations."""

import unittest

import taloncrest._kernel as k


class QuotedForm(unittest.TestCase):
    def test_escapes(self):
        cases = [
            ('say "hi"', r'"say \"hi\""'),
            ("a\\b", r'"a\\b"'),
            ("\t\r\n\0", r'"\t\r\n\0"'),
            ("e\u0301", r'"e\u{301}"'),  # grapheme extend
            ("a\u200bb", r'"a\u{200b}b"'),  # Cf
            ("a\u00a0b", r'"a\u{a0}b"'),  # Zs other than the space
            ("\x01\x7f\x85", r'"\u{1}\u{7f}\u{85}"'),  # Cc
            ("\u2028\u2029", r'"\u{2028}\u{2029}"'),  # Zl, Zp
            ("\ue000\U000e0001", r'"\u{e000}\u{e0001}"'),  # Co, Cf
            ("\U0010ffff", r'"\u{10ffff}"'),  # Cn
            ("é ' 日本 😀", "\"é ' 日本 😀\""),
            ("", '""'),
        ]
        for text, shown in cases:
            with self.subTest(text=text):
                self.assertEqual(repr(k.ToolCall(text, "n", "{}")), f"ToolCall(id={shown}, name=\"n\")")


class ModelMessageTests(unittest.TestCase):
    def test_defaults_and_repr(self):
        m = k.ModelMessage("user", "hi")
        self.assertEqual((m.tool_calls, m.content_parts), ([], None))
        self.assertEqual(repr(m), 'ModelMessage(role="user", content="hi")')
        m = k.ModelMessage("user", "hi", tool_calls=None, content_parts=[])
        self.assertEqual((m.tool_calls, m.content_parts), ([], []))
        self.assertEqual(repr(m), 'ModelMessage(role="user", content="hi", parts=0)')
        m.content_parts = [k.ContentPartObj.text_part("a"), k.ContentPartObj("x")]
        self.assertEqual(repr(m), 'ModelMessage(role="user", content="hi", parts=2)')
        m.content_parts = None
        self.assertIsNone(m.content_parts)

    def test_the_message_holds_copies(self):
        call = k.ToolCall("c1", "search", '{"q": 1}')
        parts = [k.ContentPartObj.text_part("a")]
        m = k.ModelMessage("assistant", "", tool_calls=(call,), content_parts=parts)
        call.name = "renamed"
        parts[0].text = "changed"
        m.tool_calls.append(call)
        m.content_parts[0].text = "changed"
        self.assertEqual([(c.id, c.name, c.arguments) for c in m.tool_calls], [("c1", "search", '{"q": 1}')])
        self.assertEqual(m.content_parts[0].text, "a")
        self.assertIsNot(m.tool_calls, m.tool_calls)
        self.assertIsNot(m.tool_calls[0], m.tool_calls[0])

    def test_tool_calls_are_read_only(self):
        m = k.ModelMessage("user", "hi")
        with self.assertRaises(AttributeError):
            m.tool_calls = []
        with self.assertRaises(AttributeError):
            del m.tool_calls

    def test_lists_refused(self):
        for given, text in [
            ("ab", "Can't extract `str` to `Vec`"),
            ((c for c in []), "'generator' object cannot be converted to 'Sequence'"),
            ({}, "'dict' object cannot be converted to 'Sequence'"),
            ([k.ContentPartObj("x")], "'ContentPartObj' object cannot be converted to 'ToolCall'"),
        ]:
            with self.subTest(text=text):
                with self.assertRaises(TypeError) as cm:
                    k.ModelMessage("u", "c", tool_calls=given)
                self.assertEqual(str(cm.exception), "argument 'tool_calls': " + text)


class ContentPartTests(unittest.TestCase):
    FIELDS = ["type", "text", "url", "source_kind", "source_data", "media_type", "detail", "call_id",
              "output", "is_error", "file_id", "provider_id", "endpoint_id"]

    def values(self, part):
        return {f: getattr(part, f) for f in self.FIELDS if getattr(part, f) is not None}

    def test_constructors(self):
        self.assertEqual(self.values(k.ContentPartObj("anything")), {"type": "anything"})
        self.assertEqual(self.values(k.ContentPartObj.text_part("")), {"type": "text", "text": ""})
        image = k.ContentPartObj.image_url("https://x/y.png")
        self.assertEqual(self.values(image), {"type": "image", "url": "https://x/y.png", "source_kind": "url"})
        self.assertEqual(repr(image), 'ContentPart(type="image")')
        self.assertEqual(k.ContentPartObj.image_url("u", detail="low").detail, "low")
        self.assertEqual(k.ContentPartObj.text_part.__text_signature__, "(text)")
        with self.assertRaises(TypeError) as cm:
            k.ContentPartObj(3)
        self.assertTrue(str(cm.exception).startswith("argument 'type': "))
        with self.assertRaises(TypeError) as cm:
            k.ContentPartObj.text_part(None)
        self.assertTrue(str(cm.exception).startswith("argument 'text': "))

    def test_attributes(self):
        part = k.ContentPartObj("tool_result", call_id="c", output="o", is_error=False)
        self.assertIs(part.is_error, False)
        part.is_error = None
        self.assertIsNone(part.is_error)
        with self.assertRaises(TypeError):
            part.is_error = 1
        with self.assertRaises(AttributeError) as cm:
            del part.url
        self.assertEqual(str(cm.exception), "can't delete attribute")
        self.assertEqual(k.ContentPartObj.source_kind.__doc__,
                         "Durable source discriminator for non-URL media (`base64`, `fileId`, or `object`).")
        self.assertEqual(k.ContentPartObj.source_data.__doc__,
                         'Durable base64 payload when `source_kind == "base64"`.')


class ToolCallTests(unittest.TestCase):
    def test_anything_is_kept(self):
        call = k.ToolCall('id"1', "n", "not json")
        self.assertEqual(call.arguments, "not json")
        self.assertEqual(repr(call), r'ToolCall(id="id\"1", name="n")')
        self.assertEqual(k.ToolCall.arguments.__doc__, "Arguments encoded as a JSON string. Python: `json.dumps(args)`.")


class SessionDataTests(unittest.TestCase):
    def test_defaults_and_conversions(self):
        s = k.SessionData("s", "a", [])
        self.assertEqual((s.messages, s.metadata, s.created_at_ms, s.updated_at_ms), ([], "null", 0.0, 0.0))
        self.assertEqual(repr(s), 'SessionData(session_id="s", agent_id="a")')
        s = k.SessionData("s", "a", [k.ModelMessage("user", "hi")], created_at_ms=5, updated_at_ms=-1.5)
        self.assertIsInstance(s.created_at_ms, float)
        self.assertEqual((s.created_at_ms, s.updated_at_ms), (5.0, -1.5))
        self.assertEqual(k.SessionData.metadata.__doc__, "JSON-encoded metadata blob.")
        for kwargs, text in [
            ({"metadata": None}, "argument 'metadata': 'NoneType' object cannot be converted to 'PyString'"),
            ({"created_at_ms": None}, "argument 'created_at_ms': must be real number, not NoneType"),
        ]:
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(TypeError) as cm:
                    k.SessionData("s", "a", [], **kwargs)
                self.assertEqual(str(cm.exception), text)
        with self.assertRaises(TypeError) as cm:
            k.SessionData("s", "a", "x")
        self.assertEqual(str(cm.exception), "argument 'messages': Can't extract `str` to `Vec`")
        with self.assertRaises(TypeError) as cm:
            s.messages = None
        self.assertEqual(str(cm.exception), "argument 'messages': 'NoneType' object cannot be converted to 'Sequence'")

    def test_messages_are_deep_copies(self):
        m = k.ModelMessage("user", "hi", tool_calls=[k.ToolCall("c", "n", "{}")])
        s = k.SessionData("s", "a", [m])
        m.content = "changed"
        read = s.messages[0]
        read.content = "changed too"
        self.assertEqual(s.messages[0].content, "hi")
        self.assertEqual(s.messages[0].tool_calls[0].id, "c")


if __name__ == "__main__":
    unittest.main()
