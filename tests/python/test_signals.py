"""RuntimeSignal and SignalRouter."""

import unittest

import taloncrest._kernel as k


def sig(urgency="normal", summary="s", **kw):
    return k.RuntimeSignal("custom", urgency, summary, **kw)


class RuntimeSignalTests(unittest.TestCase):
    def test_constructor_defaults_ids_and_repr(self):
        s = k.RuntimeSignal("cron", "high", 'a"b')
        self.assertEqual(
            (s.source, s.urgency, s.summary, s.signal_type, s.payload, s.dedupe_key, s.recipient,
             s.deadline_ms, s.coalesce_key, s.coalesced_count, s.timestamp_ms),
            ("cron", "high", 'a"b', "event", "null", None, None, None, None, 1, 0.0))
        self.assertEqual(repr(s), 'RuntimeSignal(urgency="high", summary="a\\"b")')
        self.assertEqual(len(s.id), 36)
        self.assertEqual(s.id[14], "4")
        self.assertIn(s.id[19], "89ab")
        self.assertNotEqual(s.id, k.RuntimeSignal("cron", "high", 'a"b').id)
        self.assertEqual(k.RuntimeSignal.__text_signature__,
                         '(source, urgency, summary, signal_type="event", payload="null", dedupe_key=None, '
                         'timestamp_ms=0.0, recipient=None, deadline_ms=None, coalesce_key=None, '
                         'coalesced_count=1)')

    def test_coalesced_count_zero_is_one_only_at_construction(self):
        s = sig(coalesced_count=0)
        self.assertEqual(s.coalesced_count, 1)
        s.coalesced_count = 0
        self.assertEqual(s.coalesced_count, 0)
        r = k.SignalRouter(4)
        r.ingest(s, "done")
        self.assertEqual(r.next().coalesced_count, 1)

    def test_argument_errors(self):
        with self.assertRaises(TypeError):
            sig(timestamp_ms=None)
        with self.assertRaises(OverflowError):
            sig(coalesced_count=4294967296)
        with self.assertRaises(AttributeError) as cm:
            del sig().summary
        self.assertEqual(str(cm.exception), "can't delete attribute")


class SignalRouterTests(unittest.TestCase):
    def test_dispositions_by_urgency_and_lifecycle(self):
        cases = [("low", "ready", "observe", 0), ("normal", "running", "queue", 1),
                 ("normal", "ready", "run", 0), ("high", "suspended", "interrupt", 0),
                 ("critical", "running", "interrupt_now", 0), ("low", "done", "queue", 1),
                 ("NORMAL", "running", "queue", 1), ("", "ready", "run", 0)]
        for urgency, lifecycle, expected, depth in cases:
            r = k.SignalRouter(4)
            self.assertEqual(r.ingest(sig(urgency), lifecycle), expected, (urgency, lifecycle))
            self.assertEqual(r.depth(), depth)

    def test_unknown_lifecycle_is_refused_unquoted(self):
        r = k.SignalRouter(4)
        for bad in ("Ready", " ready", "pending"):
            with self.assertRaises(ValueError) as cm:
                r.ingest(sig(), bad)
            self.assertEqual(str(cm.exception), f"invalid task lifecycle {bad}; expected ready|running|suspended|done")
        self.assertEqual(r.depth(), 0)
        with self.assertRaises(TypeError):
            r.ingest("not a signal", "ready")
        with self.assertRaises(OverflowError):
            k.SignalRouter(-1)

    def test_capacity_zero_drops_only_what_would_be_held(self):
        r = k.SignalRouter(0)
        self.assertEqual(r.ingest(sig("low"), "done"), "dropped")
        self.assertEqual(r.ingest(sig("critical"), "running"), "interrupt_now")
        self.assertEqual(r.depth(), 0)

    def test_round_trip_normalises_names_times_and_payload(self):
        r = k.SignalRouter(8)
        s = k.RuntimeSignal("Cron", "critical", "x", signal_type="Alert",
                            payload=' { "b" : 1 , "a" : [ 1 , 2 ] } ', timestamp_ms=12.9,
                            deadline_ms=None, recipient="me", dedupe_key="d", coalesce_key="c")
        r.ingest(s, "done")
        s.summary = "changed after ingest"
        out = r.next()
        self.assertIsNot(out, s)
        self.assertEqual((out.id, out.source, out.signal_type, out.urgency, out.summary),
                         (s.id, "custom", "event", "critical", "x"))
        self.assertEqual(out.payload, '{"a":[1,2],"b":1}')
        self.assertEqual((out.timestamp_ms, out.deadline_ms), (12.0, None))
        self.assertEqual((out.recipient, out.dedupe_key, out.coalesce_key), ("me", "d", "c"))
        self.assertIsNone(r.next())
        for ts, expected in ((-5.0, 0.0), (float("nan"), 0.0), (float("inf"), 18446744073709551615.0)):
            r.ingest(sig(timestamp_ms=ts, deadline_ms=ts), "done")
            got = r.next()
            self.assertEqual((got.timestamp_ms, got.deadline_ms), (expected, expected))
        deep = "[" * 127 + "]" * 127
        for payload, expected in (("not json", "null"), ('{"a":1,"a":2}', '{"a":2}'), ("1.5", "1.5"),
                                  (deep, deep), ("[" + deep + "]", "null"), ("1e400", "null"),
                                  ("18446744073709551615", "18446744073709551615")):
            r.ingest(sig(payload=payload), "done")
            self.assertEqual(r.next().payload, expected)

    def test_dedupe_keys_are_remembered_until_cleared(self):
        r = k.SignalRouter(1)
        s = sig(dedupe_key="k")
        self.assertEqual(r.ingest(s, "done"), "queue")
        self.assertEqual(r.ingest(s, "done"), "ignore")
        r.next()
        self.assertEqual(r.ingest(s, "ready"), "ignore")  # still remembered after next()
        r.clear_dedup()
        self.assertEqual(r.ingest(s, "ready"), "run")
        # Dropped leaves its key unremembered.
        r.ingest(sig("high"), "done")
        dropped = sig("low", dedupe_key="k2")
        self.assertEqual(r.ingest(dropped, "done"), "dropped")
        r.next()
        self.assertEqual(r.ingest(dropped, "done"), "queue")

    def test_coalescing_and_displacement(self):
        r = k.SignalRouter(2)
        first = sig("low", "first", coalesce_key="c", timestamp_ms=5, payload="[1]")
        self.assertEqual(r.ingest(first, "done"), "queue")
        self.assertEqual(r.ingest(sig("high", "second", coalesce_key="c", timestamp_ms=1), "done"), "queue")
        self.assertEqual(r.depth(), 1)
        merged = r.next()
        self.assertEqual((merged.id, merged.summary, merged.payload, merged.timestamp_ms, merged.urgency,
                          merged.coalesced_count), (first.id, "first", "[1]", 5.0, "high", 2))

        # One low signal ingested twice (the same id) fills the queue; a normal one displaces
        # exactly one of the two entries.
        low = sig("low", "twice", timestamp_ms=3)
        r.ingest(low, "done")
        r.ingest(low, "done")
        self.assertEqual(r.ingest(sig("normal", "n"), "done"), "queue")
        self.assertEqual(r.depth(), 2)
        self.assertEqual(r.ingest(sig("low", "equal"), "done"), "dropped")
        self.assertEqual([r.next().summary, r.next().summary], ["n", "twice"])

    def test_pop_order(self):
        r = k.SignalRouter(8)
        for urgency, ts in (("low", 1), ("high", 9), ("normal", 1), ("high", 3), ("critical", 20)):
            r.ingest(sig(urgency, f"{urgency}{ts}", timestamp_ms=ts), "done")
        self.assertEqual([r.next().summary for _ in range(5)], ["critical20", "high3", "high9", "normal1", "low1"])

    def test_registration(self):
        self.assertEqual(k.SignalRouter.__text_signature__, "(max_queue_size)")
        self.assertEqual(k.SignalRouter.ingest.__doc__,
                         'Ingest a signal. Returns disposition string:\n"ignore" | "observe" | "queue" | "run" | '
                         '"interrupt" | "interrupt_now" | "dropped"')
        self.assertEqual(k.SignalRouter.next.__doc__, "Pull the next queued signal (highest priority first).")
        self.assertFalse(hasattr(k.SignalRouter(1), "max_queue_size"))
        with self.assertRaises(TypeError):
            class Sub(k.SignalRouter):
                pass


if __name__ == "__main__":
    unittest.main()
