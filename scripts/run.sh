#!/usr/bin/env bash
# Builds the programs (release) and starts the dedicated server with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$root/build/run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDRAVIK_TESTS=OFF -DDRAVIK_BENCH=OFF >/dev/null
cmake --build "$root/build/run" -j"$(nproc)" >/dev/null
# --sample: run in a sample game folder (a generated level "sample" in a pak), written once.
if [ "${1:-}" = "--sample" ]; then
  shift
  sample="$root/build/run/sample"
  [ -f "$sample/base/pak0.pak" ] || "$root/build/run/dvsample" "$sample" >/dev/null
  cd "$sample"
fi
if [ -x "$root/build/run/Dravik-ded" ]; then
  exec "$root/build/run/Dravik-ded" "$@"
fi
echo "Dravik-ded is not built yet; built so far:"
find "$root/build/run" -maxdepth 1 -type f -perm -u+x -printf '  %f\n'
find "$root/build/run" -maxdepth 1 -name '*.a' -printf '  %f\n'
