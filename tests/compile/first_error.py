#!/usr/bin/env python3
"""Compiles one unit and checks that the compiler refuses it and that its first error line
matches a pattern (or, with no pattern, that it compiles), with at most --errors error lines.

  first_error.py --pattern REGEX [--errors N] [--add-member HEADER:STRUCT:NAME] -- COMPILER ARGS...

--add-member copies HEADER (a path below the first -I folder) into a temporary folder placed
first on the include path, with `int NAME = 0;` added as STRUCT's last member, so that the
unit sees a real struct with one member more than its table lists."""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def add_member(include_root, header, struct, name, overlay):
    with open(os.path.join(include_root, header), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(f"struct {struct} {{"))
    end = next(i for i in range(start, len(lines)) if lines[i] == "};")
    lines.insert(end, f"  int {name} = 0;")
    target = os.path.join(overlay, header)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pattern", default="")
    parser.add_argument("--errors", type=int, default=1)
    parser.add_argument("--add-member", default="")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = [c for c in args.command if c != "--"]
    with tempfile.TemporaryDirectory() as overlay:
        if args.add_member:
            header, struct, name = args.add_member.split(":")
            include_root = next(c[2:] for c in command if c.startswith("-I"))
            add_member(include_root, header, struct, name, overlay)
            command = [command[0], "-I" + overlay] + command[1:]
        done = subprocess.run(command, capture_output=True, text=True)
    output = done.stdout + done.stderr
    errors = [line for line in output.splitlines() if re.search(r"\berror\b", line) and ": error:" in line]
    if not args.pattern:
        if done.returncode != 0:
            sys.exit(f"the unit should compile:\n{output}")
        print("compiles")
        return
    if done.returncode == 0:
        sys.exit("the unit should not compile")
    if not errors or not re.search(args.pattern, errors[0]):
        sys.exit(f"the first error line does not match {args.pattern!r}:\n{output}")
    if len(errors) > args.errors:
        sys.exit(f"{len(errors)} error lines, at most {args.errors} expected:\n{output}")
    print(errors[0])


if __name__ == "__main__":
    main()
