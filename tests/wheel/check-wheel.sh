#!/bin/sh
# check-wheel.sh SOURCE_DIR BUILD_DIR SCRATCH
# Builds the wheel of SOURCE_DIR with the module of the CMake folder BUILD_DIR into SCRATCH,
# checks its name and contents, installs it into a fresh virtual environment of every CPython
# 3.11+ found here and runs smoke.py there from SCRATCH; then installs the source tree with
# pip the same way and runs smoke.py again.
set -eu
src=$1
build=$2
scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch/dist"
unset PYTHONPATH PYTHONHOME
export TALONCREST_BUILD_DIR="$build" PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

quietly() {
  log="$scratch/last.log"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "check-wheel: failed: $*" >&2
    exit 1
  fi
}

quietly /usr/bin/python3 -m build --wheel --no-isolation --outdir "$scratch/dist" "$src"
/usr/bin/python3 - "$scratch/dist" "$src/README.md" <<'PY'
import pathlib, sys, zipfile
from email.parser import Parser
wheels = sorted(pathlib.Path(sys.argv[1]).glob("*.whl"))
names = [w.name for w in wheels]
if len(wheels) != 1 or not names[0].startswith("taloncrest-") or "-cp311-abi3-linux_" not in names[0]:
    sys.exit(f"check-wheel: expected one cp311-abi3 wheel, got {names}")
# The module is packed stripped: the wheel stays under 8 MB whatever the build folder's type.
size = wheels[0].stat().st_size
if size >= 8 * 1024 * 1024:
    sys.exit(f"check-wheel: the wheel has {size} bytes, at least 8 MB")
archive = zipfile.ZipFile(wheels[0])
files = sorted(n for n in archive.namelist() if ".dist-info/" not in n)
expected = ["taloncrest/__init__.py", "taloncrest/_kernel.abi3.so", "taloncrest/_kernel.pyi", "taloncrest/py.typed"]
if files != expected:
    sys.exit(f"check-wheel: the wheel holds {files}, expected {expected}")
# The README is the long description.
(metadata,) = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
message = Parser().parsestr(archive.read(metadata).decode())
readme = pathlib.Path(sys.argv[2]).read_text()
if message["Description-Content-Type"] != "text/markdown" or message.get_payload().strip() != readme.strip():
    sys.exit("check-wheel: the wheel's long description is not the README")
PY
wheel=$(ls "$scratch"/dist/*.whl)

# Every CPython 3.11 or later: the system one, those on PATH, those pyenv keeps.
candidates="/usr/bin/python3 $(command -v python3 || true)"
for n in 11 12 13 14 15 16; do candidates="$candidates $(command -v python3.$n || true)"; done
if command -v pyenv >/dev/null 2>&1; then
  for p in "$(pyenv root)"/versions/*/bin/python3; do [ -x "$p" ] && candidates="$candidates $p"; done
fi
seen=""
count=0
for candidate in $candidates; do
  real=$("$candidate" -c 'import sys
if sys.implementation.name == "cpython" and sys.version_info >= (3, 11): print(sys.executable)' 2>/dev/null) || continue
  [ -n "$real" ] || continue
  real=$(readlink -f "$real")
  case " $seen " in *" $real "*) continue ;; esac
  seen="$seen $real"
  count=$((count + 1))
  venv="$scratch/venv-$count"
  echo "check-wheel: $real"
  quietly "$real" -m venv "$venv"
  quietly "$venv/bin/python" -m pip install --no-index --no-deps "$wheel"
  (cd "$scratch" && "$venv/bin/python" "$here/smoke.py")
done
[ "$count" -gt 0 ] || { echo "check-wheel: no CPython 3.11+ found" >&2; exit 1; }

# pip from the source tree, with the system's setuptools and wheel.
echo "check-wheel: pip install of the source tree"
quietly /usr/bin/python3 -m venv --system-site-packages "$scratch/venv-pip"
quietly "$scratch/venv-pip/bin/python" -m pip install --no-index --no-build-isolation "$src"
(cd "$scratch" && "$scratch/venv-pip/bin/python" "$here/smoke.py")
