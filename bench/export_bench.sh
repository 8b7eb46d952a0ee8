#!/usr/bin/env bash
# Measures `export` of one large file against `cp` of it followed by `sync` of the copy, the
# floor for a copy that is on disk when the command returns (export flushes its file before it
# names it). Each figure is the median of three runs, each into a fresh folder on the same file
# system as the library. Run after building (a Release build for figures):
# bench/export_bench.sh [BINARY] [MIB]      (default: build/cli/kel-photos, 1024 MiB)
# Not a test: it prints figures and checks only that the copies are identical.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$here/build/cli/kel-photos}"
mib="${2:-1024}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kel-export-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

root="$work/Pictures"
mkdir -p "$root" "$work/home"
head -c $((mib << 20)) /dev/urandom >"$root/big.mov"
sync
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_PICTURES_DIR="$root" TZ=UTC

source "$here/bench/measure.sh"

# The wall-clock seconds of one run of the command, quietly.
seconds() { measure_run "$@" 2>/dev/null | cut -d' ' -f1; }
# The median of the numbers given.
median_of() { printf '%s 0 0\n' "$@" | median | cut -d' ' -f1; }

# Each command starts alike: its earlier output removed and everything flushed.
fresh() {
  rm -rf "$work/cp.mov" "$work/export"
  sync
}

cp_runs=()
export_runs=()
for run in 1 2 3; do
  fresh
  cp_runs+=("$(seconds sh -c 'cp "$1" "$2" && sync "$2"' sh "$root/big.mov" "$work/cp.mov")")
  fresh
  export_runs+=("$(seconds "$binary" export big/0 "$work/export")")
  cmp "$root/big.mov" "$work/export/big.mov"
done
fresh

cp_median=$(median_of "${cp_runs[@]}")
export_median=$(median_of "${export_runs[@]}")
echo "export of a $mib MiB file, median of 3 runs (seconds)"
printf 'cp, then sync:  %.3f   (runs: %s)\n' "$cp_median" "${cp_runs[*]}"
printf 'export:         %.3f   (runs: %s)\n' "$export_median" "${export_runs[*]}"
printf 'ratio:          %.2fx  (goal: at most 1.10x)\n' "$(echo "$export_median / $cp_median" | bc -l)"
