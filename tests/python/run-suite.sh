#!/bin/sh
# Runs the Python suite of this folder under one interpreter.
#   run-suite.sh PYTHON pytest   pytest is required
#   run-suite.sh PYTHON any      pytest when the interpreter has it, else unittest
#   run-suite.sh PYTHON stubtest mypy's stubtest: the module's type stubs against the module
# TC_PYTHON_PRELOAD, when set, is preloaded into the interpreter alone (the sanitizer runtime).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# The real interpreter, not a launcher script, so that a preload reaches only Python.
python=$("$1" -c 'import sys; print(sys.executable)')
if [ "$2" = stubtest ]; then
  set -- -m mypy.stubtest --concise taloncrest._kernel
elif "$python" -c 'import pytest' 2>/dev/null; then
  set -- -m pytest -q -p no:cacheprovider "$here"
elif [ "$2" = pytest ]; then
  echo "run-suite: $python has no pytest" >&2
  exit 1
else
  set -- -m unittest discover -s "$here" -t "$here"
fi
echo "run-suite: $python $*"
if [ -n "${TC_PYTHON_PRELOAD:-}" ]; then
  LD_PRELOAD=$TC_PYTHON_PRELOAD
  export LD_PRELOAD
fi
exec "$python" "$@"
