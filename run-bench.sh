#!/usr/bin/env bash
# Builds Pagewright and starts it on the emulated bench: an emulated adapter
# with a W25X40 flash chip, so that every menu key can be tried without
# hardware. Each model keeps its memory in an image of its own,
# scratch/<MODEL>.bin (scratch/W25X40.bin, scratch/W25Q128.bin, ...), so what
# was written into a chip is still there next time. Further options go to
# pagewright-sim (for example --chip W25Q80; see --help); an --image option
# given there (a name relative to scratch/) replaces the model's image.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/tools/prerequisites.sh"
pagewright_check_prerequisites || exit 1

# The model the options name, as pagewright-sim takes it (--chip MODEL or
# --chip=MODEL, the last one counting), and whether they name an image.
model=W25X40
image_given=false
previous=
for argument in "$@"; do
    case "$previous" in
        --chip) model="$argument" ;;
    esac
    case "$argument" in
        --chip=*) model="${argument#--chip=}" ;;
        --image | --image=*) image_given=true ;;
    esac
    previous="$argument"
done

cmake -S "$here" -B "$here/build-run" -DPAGEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$here/build-run" -j"$(nproc)" --target pagewright pagewright-sim >/dev/null

mkdir -p "$here/scratch"
cd "$here/scratch"
[ -f spicfg.txt ] || cp "$here/examples/spicfg.txt" spicfg.txt
# The programs read the installed parts catalogue; until one is installed,
# the sources' copy in the working folder names the parts.
[ -f parts.txt ] || [ -f /usr/local/share/pagewright/parts.txt ] || [ -f /usr/share/pagewright/parts.txt ] ||
    cp "$here/data/parts.txt" parts.txt
if $image_given; then
    exec "$here/build-run/pagewright-sim" "$@"
fi
case "$model" in
    '' | */* | .*) exec "$here/build-run/pagewright-sim" "$@" ;;  # not a model: the bench says why
esac
sim="$here/build-run/pagewright-sim"
chips="$("$sim" --list-chips)"
# The bench takes a model's name in any case; its image is named as the
# model list spells it, so that w25q128 and W25Q128 share scratch/W25Q128.bin.
listed="$(awk -v model="$model" 'toupper($1) == toupper(model) { print $1 }' <<<"$chips")"
model="${listed:-$model}"
if [ ! -e "$model.bin" ] && [ -e chip.bin ] && grep -q "^$model " <<<"$chips"; then
    # Earlier versions kept one image, scratch/chip.bin, for whatever model
    # ran first; it is left as it is.
    echo "run-bench.sh: scratch/$model.bin starts erased; the earlier scratch/chip.bin is" \
         "left as it is (rename it to scratch/<MODEL>.bin to use it again)" >&2
fi
exec "$sim" --image "$model.bin" "$@"
