"""memory_authority_json: write admission and recall bookkeeping without an operation."""

import json
import unittest

import taloncrest._kernel as k

U64_MAX = 2**64 - 1


def ask(request):
    return k.memory_authority_json(json.dumps(request))


def check_write(name, size, policy=None):
    request = {"op": "check_write", "name": name, "content_bytes": size}
    if policy is not None:
        request["policy"] = policy
    return ask(request)


def derive(recalls, threshold=None, recalled_at=1700):
    request = {"op": "derive_recall", "recalled_at": recalled_at,
               "recalls": [{"record_id": r, "recall_count": n, "pinned": p} for r, n, p in recalls]}
    if threshold is not None:
        # The threshold travels as a decimal string, like every u64 of a memory policy.
        request["policy"] = {"promotion_recall_threshold": str(threshold)}
    return ask(request)


class MemoryAuthority(unittest.TestCase):
    def test_registration(self):
        fn = k.memory_authority_json
        self.assertEqual(fn.__text_signature__, "(request)")
        self.assertEqual(fn.__doc__,
                         "\u00a722.13 memory authority for a host with no live operation: write admission and the "
                         "recall\nlifecycle, answered by the same kernel functions the in-operation paths use.")
        self.assertIn("memory_authority_json", k.__all__)

    def test_check_write(self):
        admitted = '{"admitted":true}'

        def refused(text):
            return json.dumps({"admitted": False, "error": text}, separators=(",", ":"))

        cases = [
            (("notes", 10), admitted),
            (("notes", 10000), admitted),
            (("notes", 10001), refused("memory content exceeds 10000 bytes")),
            (("n" * 100, 0), admitted),
            (("\u00e9" * 100, 0), admitted),  # characters, not bytes
            (("n" * 101, 0), refused("memory name exceeds 100 characters")),
            (("   ", 10), refused("memory name must not be empty")),
            (("\u3000\t\n", 10), refused("memory name must not be empty")),
            (("", 10**6), refused("memory name must not be empty")),
            (("", 10**6, {"validation_enabled": False}), admitted),
            (("n" * 500, 4294967295, {"validation_enabled": False}), admitted),
            (("abc", 10, {"max_name_length": 2}), refused("memory name exceeds 2 characters")),
            (("ab", 11, {"max_content_bytes": 10}), refused("memory content exceeds 10 bytes")),
            (('say "hi"\\', 11, {"max_content_bytes": 10}), refused("memory content exceeds 10 bytes")),
        ]
        for args, answer in cases:
            with self.subTest(args=args):
                self.assertEqual(check_write(*args), answer)

    def test_derive_recall(self):
        cases = [
            (([],), {"recalls": [], "promotions": []}),
            (([("m1", 2, False)],), {"recalls": [{"record_id": "m1", "recall_count": 3, "last_recalled_at": 1700}],
                                     "promotions": []}),
            (([("m1", 2, False)], 3), {"recalls": [{"record_id": "m1", "recall_count": 3, "last_recalled_at": 1700}],
                                       "promotions": [{"record_id": "m1", "recall_count": 3}]}),
            (([("m1", 2, True)], 3), {"recalls": [{"record_id": "m1", "recall_count": 3, "last_recalled_at": 1700}],
                                      "promotions": []}),
            (([("m1", 3, False)], 3), {"recalls": [{"record_id": "m1", "recall_count": 4, "last_recalled_at": 1700}],
                                       "promotions": []}),
            (([("a", 0, False), ("b", 5, False), ("a", 9, False)], 1),
             {"recalls": [{"record_id": "a", "recall_count": 1, "last_recalled_at": 1700},
                          {"record_id": "b", "recall_count": 6, "last_recalled_at": 1700}],
              "promotions": [{"record_id": "a", "recall_count": 1}]}),
            (([("m", U64_MAX, False)], None, U64_MAX),
             {"recalls": [{"record_id": "m", "recall_count": U64_MAX, "last_recalled_at": U64_MAX}],
              "promotions": []}),
        ]
        for args, answer in cases:
            with self.subTest(args=args):
                text = derive(*args)
                self.assertEqual(text, json.dumps(answer, separators=(",", ":")))

    def test_refusals(self):
        write = {"op": "check_write", "name": "n", "content_bytes": 1}
        recall = {"op": "derive_recall", "recalled_at": 1, "recalls": []}
        top_k = "memory_policy.retrieval_top_k must be positive"
        threshold = ("memory_policy.promotion_recall_threshold must be positive; omit it to disable promotion "
                     "suggestions")
        zero_limits = ("memory_policy validation is enabled but max_content_bytes / max_name_length is zero, "
                       "which rejects every write")
        cases = [
            (dict(write, policy={"retrieval_top_k": 0}), top_k),
            (dict(recall, policy={"retrieval_top_k": 0}), top_k),
            (dict(write, policy={"promotion_recall_threshold": "0"}), threshold),
            (dict(recall, policy={"promotion_recall_threshold": "0"}), threshold),
            (dict(write, policy={"max_content_bytes": 0}), zero_limits),
        ]
        for request, text in cases:
            with self.subTest(request=request):
                with self.assertRaises(ValueError) as cm:
                    ask(request)
                self.assertEqual(cm.exception.args, (text,))
        # With validation off the zero limits are no refusal.
        self.assertEqual(ask(dict(write, policy={"max_content_bytes": 0, "validation_enabled": False})),
                         '{"admitted":true}')

    def test_unreadable_requests(self):
        for text in ['{"op":"forget"}', '{"op":"check_write","name":"n"}', "", "[]",
                     '{"op":"check_write","name":"n","content_bytes":4294967296}',
                     '{"op":"check_write","name":"n","content_bytes":1} x',
                     '{"op":"check_write","name":"n","content_bytes":1,"name":"m"}',
                     '{"op":"derive_recall","recalled_at":-1,"recalls":[]}',
                     '{"op":"derive_recall","recalled_at":1,"recalls":[],"policy":{"promotion_recall_threshold":3}}',
                     "[" * 100000]:
            with self.subTest(text=text[:60]):
                with self.assertRaises(ValueError) as cm:
                    k.memory_authority_json(text)
                (message,) = cm.exception.args
                self.assertTrue(message.startswith("invalid memory authority request: "), message)
                self.assertRegex(message, r" at line \d+ column \d+$")
        with self.assertRaises(ValueError) as cm:
            k.memory_authority_json('{"op":"forget"}')
        self.assertEqual(str(cm.exception), "invalid memory authority request: unknown variant `forget`, expected "
                                            "`check_write` or `derive_recall` at line 1 column 14")

    def test_argument_errors(self):
        with self.assertRaises(TypeError) as cm:
            k.memory_authority_json(5)
        self.assertEqual(str(cm.exception), "argument 'request': 'int' object cannot be converted to 'PyString'")
        with self.assertRaises(TypeError) as cm:
            k.memory_authority_json()
        self.assertEqual(str(cm.exception), "memory_authority_json() missing 1 required positional argument: 'request'")
        self.assertEqual(k.memory_authority_json(request='{"op":"check_write","name":"n","content_bytes":1}'),
                         '{"admitted":true}')


if __name__ == "__main__":
    unittest.main()
