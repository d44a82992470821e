#!/usr/bin/env bash
# Builds Pagewright and starts it on the emulated bench: an emulated adapter
# with a W25X40 flash chip whose memory is kept in scratch/chip.bin, so that
# every menu key can be tried without hardware. Further options go to
# pagewright-sim (for example --chip W25Q80; see --help).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/tools/prerequisites.sh"
pagewright_check_prerequisites || exit 1

cmake -S "$here" -B "$here/build-run" -DPAGEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$here/build-run" -j"$(nproc)" --target pagewright pagewright-sim >/dev/null

mkdir -p "$here/scratch"
cd "$here/scratch"
[ -f spicfg.txt ] || cp "$here/examples/spicfg.txt" spicfg.txt
exec "$here/build-run/pagewright-sim" --image chip.bin "$@"
