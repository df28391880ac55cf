"""Reference cases for the canonical writer and the digests, computed with Python's own
json and hashlib modules (and, for floats, an independent rendering of the canonical float
rule from repr()'s shortest digits).

Prints one case per line, every field hex-encoded so no byte needs escaping:
  J <loose JSON text> <canonical text>      json.dumps(sort_keys, compact, ensure_ascii=False)
  F <binary64 bits, 16 hex digits> <canonical float text>
  D <bytes> <sha256 hex digest>
  R <record bytes, loosely written> <the same record's canonical bytes>
"""
import base64
import hashlib
import json
import pathlib
import random
import struct
import sys
from decimal import Decimal

EXACT = 2**53 - 1


def hx(b: bytes) -> str:
    return b.hex() or "-"


def rand_char(rng):
    r = rng.random()
    if r < 0.5:
        return chr(rng.randrange(0x20, 0x7F))
    if r < 0.65:
        return rng.choice('"\\/\b\f\n\r\t\x00\x1f\x7f')
    if r < 0.75:
        return chr(rng.randrange(0x00, 0x20))
    if r < 0.9:
        return chr(rng.choice([rng.randrange(0x80, 0x800), rng.randrange(0x800, 0xD800),
                               rng.randrange(0xE000, 0x10000)]))
    return chr(rng.randrange(0x10000, 0x110000))


def rand_str(rng):
    return "".join(rand_char(rng) for _ in range(rng.randrange(0, 12)))


def rand_int(rng):
    return rng.choice([0, 1, -1, EXACT, -EXACT, rng.randrange(-EXACT, EXACT + 1),
                       rng.randrange(-1000, 1000), rng.randrange(0, 2**32)])


def rand_value(rng, depth):
    kinds = ["null", "bool", "int", "str"] + (["list", "dict"] * 2 if depth < 6 else [])
    k = rng.choice(kinds)
    if k == "null":
        return None
    if k == "bool":
        return rng.random() < 0.5
    if k == "int":
        return rand_int(rng)
    if k == "str":
        return rand_str(rng)
    if k == "list":
        return [rand_value(rng, depth + 1) for _ in range(rng.randrange(0, 6))]
    return {rand_str(rng): rand_value(rng, depth + 1) for _ in range(rng.randrange(0, 6))}


def canonical_float(x: float) -> str:
    if x == int(x) and abs(x) <= EXACT:
        return str(int(x))
    sign = "-" if x < 0 else ""
    t = Decimal(repr(abs(x))).as_tuple()
    digits = "".join(map(str, t.digits)).lstrip("0")
    exp_last = t.exponent
    stripped = digits.rstrip("0")
    exp_last += len(digits) - len(stripped)
    digits = stripped
    n = len(digits)
    m = exp_last + n - 1  # decimal exponent of the first digit
    if -5 <= m <= 15:
        if m < 0:
            return sign + "0." + "0" * (-m - 1) + digits
        if m < n - 1:
            return sign + digits[: m + 1] + "." + digits[m + 1:]
        return sign + digits + "0" * (m - n + 1) + ".0"
    mant = digits[0] + ("." + digits[1:] if n > 1 else "")
    return sign + mant + "e" + ("+" if m > 0 else "-") + str(abs(m))


def rand_float(rng):
    r = rng.random()
    if r < 0.3:
        while True:
            (x,) = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))
            if x == x and abs(x) != float("inf"):
                return x
    if r < 0.6:
        return rng.uniform(-1, 1) * 10.0 ** rng.randrange(-30, 30)
    if r < 0.8:
        return float(rng.randrange(-2**60, 2**60))
    return rng.choice([3.0, 0.1, -0.0, 1e16, 1e-6, 1e-5, 2.0**53, 9.5e15, 5e-324, 12345678901234567.0,
                       1e15, 1e-7, 1.2e-6, 0.000123, 1000000000000000.5, 1.5e300, -1.5, 1.7976931348623157e308])


def canonical(v) -> bytes:
    return json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def sha(b: bytes) -> str:
    return "sha256:" + hashlib.sha256(b).hexdigest()


def rand_id(rng):
    return "".join(rng.choice("abcdefgh-:0123\u00e9\u2028\"\\") for _ in range(rng.randrange(1, 20)))


GENESIS_CONFIG = json.loads(
    (pathlib.Path(__file__).resolve().parent.parent / "config" / "default_config.golden.json").read_text("utf-8"))


def records(rng, count):
    """A chain of journal records, digests computed here."""
    prev = None
    op = rand_id(rng)
    for step in range(count):
        if step == 0:
            # A genesis record carries a resolved configuration that reads back.
            payload = {"kind": "configure_operation", "config": GENESIS_CONFIG}
        else:
            payload = {"kind": rng.choice(["start_operation", "host_control"]), "payload": rand_value(rng, 3)}
        ci = canonical({"operation_id": op, "input_id": rand_id(rng), "observed_at_ms": str(rng.randrange(2**64)),
                        "input": payload})
        body = {"operation_id": op, "input_id": rand_id(rng), "step_seq": str(step), "previous_record_digest": prev,
                "canonical_input": {"encoding": "base64", "data": base64.b64encode(ci).decode()},
                "input_digest": sha(ci), "step_digest": sha(rng.randbytes(8))}
        body["record_digest"] = sha(canonical(body))
        items = list(body.items())
        rng.shuffle(items)
        loose = json.dumps(dict(items), indent=rng.choice([None, 2]), ensure_ascii=rng.random() < 0.5)
        yield loose.encode("utf-8"), canonical(body)
        prev = body["record_digest"]


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
    out = []
    for _ in range(400):
        v = rand_value(rng, 0)
        loose = json.dumps(v, ensure_ascii=rng.random() < 0.5, indent=rng.choice([None, 1, 2]))
        canon = json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        out.append("J %s %s" % (hx(loose.encode("utf-8")), hx(canon.encode("utf-8"))))
    for _ in range(400):
        x = rand_float(rng)
        out.append("F %s %s" % (struct.pack(">d", x).hex(), hx(canonical_float(x).encode())))
    sizes = [0, 1, 55, 56, 63, 64, 65, 1000, 4096, 100000] + [rng.randrange(0, 3000) for _ in range(40)]
    for n in sizes:
        b = rng.getrandbits(8 * n).to_bytes(n, "little") if n else b""
        out.append("D %s %s" % (hx(b), hashlib.sha256(b).hexdigest()))
    for loose, canon in records(rng, 30):
        out.append("R %s %s" % (hx(loose), hx(canon)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
