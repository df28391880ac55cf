"""evolution_validate_json: bundles built here with hashlib and json, judged by the kernel."""

import copy
import hashlib
import json
import unittest

import taloncrest._kernel as k

EMPTY_REPORT = '{"schema":"evolution-report/v1","verdict":"pass","violations":[]}'
LISTS = ("artifacts", "artifact_sets", "proposals", "evaluations", "facts", "decisions", "activations")


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def tag(value):
    return "sha256:" + hashlib.sha256(compact(value).encode()).hexdigest()


def h(c):
    return "sha256:" + c * 64


def binding(operation_id, execution_input, cache_prefix=None):
    members = dict(operation_id=operation_id, execution_input=execution_input, context_state=h("b"),
                   context_policy=h("c"), context_plan=h("d"), rendered_snapshot=h("e"), prompt_measurement=h("f"),
                   provider_route=h("0"), cache_prefix=cache_prefix)
    out = {"digest": tag(members)}
    out.update(members)
    if cache_prefix is None:
        del out["cache_prefix"]
    return out


def with_digest(body, **members):
    return dict(digest=tag(body), **members)


def valid_bundle():
    """Every digest computed here from the record's own members, in its own order."""
    manifest = dict(kind="skill", payload_digest=h("1"), parents=[], toolchain_digest=h("2"), scope="base \u00e9")
    base = dict(digest=tag(manifest), manifest=manifest)
    manifest2 = dict(manifest, parents=[base["digest"]], scope="candidate")
    cand = dict(digest=tag(manifest2), manifest=manifest2)
    sets = []
    for art in (base, cand):
        refs = [dict(kind="skill", digest=art["digest"])]
        sets.append(dict(digest=tag(refs), artifacts=refs))
    proposal_body = dict(base_artifact_set=sets[0]["digest"], candidate_artifact_set=sets[1]["digest"],
                         objective="line\nbreak \"quoted\" \x01", change_manifest=h("3"), proposer="", constraints=[])
    proposal = with_digest(proposal_body, **proposal_body)
    contexts = [binding("op-1", h("a"), h("9")), binding("op-2", h("a"))]
    run_body = dict(proposal=proposal["digest"], baseline_artifact_set=sets[0]["digest"],
                    candidate_artifact_set=sets[1]["digest"], evaluator=h("4"), dataset=h("5"),
                    operation_ids=["op-1", "op-2"], contexts=contexts,
                    evidence_refs=[h(c) for c in "abcdef09"])
    run = with_digest(run_body, **run_body)
    fact_body = dict(evaluation=run["digest"],
                     metrics=[dict(name="latency", baseline="10", candidate="8", improved=True)],
                     gates=[dict(name="safety", required=True, passed=True)], replay_passed=True)
    fact = with_digest(fact_body, **fact_body)
    decision_body = dict(proposal=proposal["digest"], evaluation_facts=[fact["digest"]], policy=h("6"),
                         outcome="promote", selected_artifact_set=sets[1]["digest"])
    decision = with_digest(decision_body, **decision_body)
    activation = dict(digest=tag(["op-live", sets[1]["digest"], decision["digest"]]), operation_id="op-live",
                      artifact_set=sets[1]["digest"], promotion_decision=decision["digest"])
    return dict(artifacts=[base, cand], artifact_sets=sets, proposals=[proposal], evaluations=[run], facts=[fact],
                decisions=[decision], activations=[activation])


def report(bundle):
    return json.loads(k.evolution_validate_json(json.dumps(bundle)))


class EvolutionValidateJsonTests(unittest.TestCase):
    def test_empty_bundle_in_both_forms(self):
        empty = {name: [] for name in LISTS}
        self.assertEqual(k.evolution_validate_json(json.dumps(empty)), EMPTY_REPORT)
        self.assertEqual(k.evolution_validate_json("[[],[],[],[],[],[],[]]"), EMPTY_REPORT)

    def test_digests_agree_with_an_independent_writer(self):
        bundle = valid_bundle()
        self.assertEqual(report(bundle), json.loads(EMPTY_REPORT))
        # The same bundle in array form, each record as the values of its members.
        arrays = [[list(r.values()) if name not in ("artifacts",) else [r["digest"], list(r["manifest"].values())]
                   for r in bundle[name]] for name in LISTS]
        self.assertEqual(k.evolution_validate_json(json.dumps(arrays)), EMPTY_REPORT)

    def test_a_wrong_digest_fails_with_e1(self):
        bundle = valid_bundle()
        bundle["artifacts"][0]["manifest"]["scope"] = "changed"
        got = report(bundle)
        self.assertEqual(got["verdict"], "fail")
        self.assertEqual(got["violations"],
                         [{"code": "E1", "detail": "artifact %s digest mismatch" % bundle["artifacts"][0]["digest"]}])

    def test_detail_texts_are_escaped_in_the_report(self):
        bundle = copy.deepcopy(valid_bundle())
        run = bundle["evaluations"][0]
        ctx = run["contexts"][1]
        ctx["operation_id"] = 'op "\\\n\x02 \u00fc'
        members = {k_: v for k_, v in ctx.items() if k_ != "digest"}
        members["cache_prefix"] = None
        ctx["digest"] = tag(members)
        text = k.evolution_validate_json(json.dumps(bundle))
        self.assertIn('references an unknown operation op \\"\\\\\\n\\u0002 \u00fc"', text)
        # The run's own digest no longer matches either.
        self.assertEqual([v["code"] for v in json.loads(text)["violations"]], ["E1", "E5", "E5"])
        self.assertEqual(json.loads(text)["violations"][1]["detail"],
                         "evaluation context %s references an unknown operation %s" % (ctx["digest"], ctx["operation_id"]))

    def test_unreadable_bundles_raise_value_error(self):
        cases = [
            ("", "invalid evolution bundle: EOF while parsing a value at line 1 column 0"),
            ("[[],[],[],[],[],[],[]] 1", "invalid evolution bundle: trailing characters at line 1 column 24"),
            (json.dumps({name: [] for name in LISTS[:-1]}), "invalid evolution bundle: missing field `activations`"),
            (json.dumps(dict({name: [] for name in LISTS}, proposals=[{"digest": "sha256:xyz"}])),
             "invalid evolution bundle: invalid content digest: sha256:xyz at line 1"),
        ]
        for text, message in cases:
            with self.assertRaises(ValueError) as caught:
                k.evolution_validate_json(text)
            self.assertEqual(len(caught.exception.args), 1)
            self.assertTrue(caught.exception.args[0].startswith(message), caught.exception.args[0])

    def test_argument_conversion(self):
        with self.assertRaises(TypeError) as caught:
            k.evolution_validate_json(7)
        self.assertEqual(str(caught.exception), "argument 'request': 'int' object cannot be converted to 'PyString'")
        self.assertEqual(k.evolution_validate_json(request="[[],[],[],[],[],[],[]]"), EMPTY_REPORT)
        self.assertEqual(k.evolution_validate_json.__text_signature__, "(request)")
        self.assertIn("E1\u2013E8", k.evolution_validate_json.__doc__)


if __name__ == "__main__":
    unittest.main()
