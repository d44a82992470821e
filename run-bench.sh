#!/usr/bin/env bash
# Builds Pagewright and starts it on the emulated bench: an emulated adapter
# with a W25X40 flash chip, so that every menu key can be tried without
# hardware. Each model keeps its memory in an image of its own,
# scratch/<MODEL>.bin (scratch/W25X40.bin, scratch/W25Q128.bin, ...), so what
# was written into a chip is still there next time. Further options go to
# pagewright-sim (for example --chip W25Q80; see --help); an --image option
# given there replaces the model's image.
#
# A command (./run-bench.sh write fw.bin) runs in the folder the script is
# started from, so that its file names are the user's own; it reads
# ./spicfg.txt there when there is one, else scratch/spicfg.txt (a copy of the
# example). The menu, which reads only ./spicfg.txt, runs in the folder when
# it has a spicfg.txt and in scratch/ otherwise.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/tools/prerequisites.sh"
pagewright_check_prerequisites || exit 1

# The model the bench's options name (--chip MODEL or --chip=MODEL, the last
# one counting), whether they name an image, and where the program's own
# words begin: at the first word that is no option of the bench's.
model=W25X40
image_given=false
bench_words=0
previous=
expect_value=false
for argument in "$@"; do
    if $expect_value; then
        expect_value=false
    else
        case "$argument" in
            --chip | --image | --trace | --fault | --wiring | --trace-resolution | --trace-limit | --seed)
                expect_value=true ;;
            --chip=* | --image=* | --trace=* | --fault=* | --wiring=* | --trace-resolution=* | \
                --trace-limit=* | --seed=* | --real-time | --list-chips | --help | --version | --four-byte-mode) ;;
            *) break ;;
        esac
    fi
    case "$previous" in
        --chip) model="$argument" ;;
        --image) image_given=true ;;
    esac
    case "$argument" in
        --chip=*) model="${argument#--chip=}" ;;
        --image=*) image_given=true ;;
    esac
    previous="$argument"
    bench_words=$((bench_words + 1))
done
bench=("${@:1:bench_words}")
program_words=("${@:bench_words+1}")

cmake -S "$here" -B "$here/build-run" -DPAGEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$here/build-run" -j"$(nproc)" --target pagewright pagewright-sim >/dev/null
sim="$here/build-run/pagewright-sim"

mkdir -p "$here/scratch"
[ -f "$here/scratch/spicfg.txt" ] || cp "$here/examples/spicfg.txt" "$here/scratch/spicfg.txt"
# The parts catalogue is read beside the program (build-run/parts.txt).

# A command without a configuration of the folder's own reads the scratch
# copy; the menu goes to scratch/ for it.
config=()
if [ ! -f spicfg.txt ]; then
    if [ ${#program_words[@]} -eq 0 ]; then
        cd "$here/scratch"
    else
        config_given=false
        for word in "${program_words[@]}"; do
            case "$word" in
                --config | --config=*) config_given=true ;;
                --) break ;;
            esac
        done
        $config_given || config=(--config "$here/scratch/spicfg.txt")
    fi
fi

if $image_given; then
    exec "$sim" "${bench[@]}" "${config[@]}" "${program_words[@]}"
fi
case "$model" in
    '' | */* | .*) exec "$sim" "${bench[@]}" "${config[@]}" "${program_words[@]}" ;;  # not a model: the bench says why
esac
chips="$("$sim" --list-chips)"
# The bench takes a model's name in any case; its image is named as the
# model list spells it, so that w25q128 and W25Q128 share scratch/W25Q128.bin.
listed="$(awk -v model="$model" 'toupper($1) == toupper(model) { print $1 }' <<<"$chips")"
model="${listed:-$model}"
if [ ! -e "$here/scratch/$model.bin" ] && [ -e "$here/scratch/chip.bin" ] && grep -q "^$model " <<<"$chips"; then
    # Earlier versions kept one image, scratch/chip.bin, for whatever model
    # ran first; it is left as it is.
    echo "run-bench.sh: scratch/$model.bin starts erased; the earlier scratch/chip.bin is" \
         "left as it is (rename it to scratch/<MODEL>.bin to use it again)" >&2
fi
exec "$sim" --image "$here/scratch/$model.bin" "${bench[@]}" "${config[@]}" "${program_words[@]}"
