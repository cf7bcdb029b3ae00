#!/bin/sh
# Conversion benchmark: a generated scene of the given size to .glb, timed
# beside cp of the same bytes, then back to a scene, which must give the
# original's normal form.  The first conversion is the one with a budget:
# under 3 s for 100 MB on one core (the program runs on one thread).
#
#   convert_bench.sh SCNGEN SCNWORLD SCNTEST [MEGABYTES]
set -eu
scngen=$1
scnworld=$2
scntest=$3
mb=${4:-100}

work=$(mktemp -d "${TMPDIR:-/tmp}/convbench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$scngen" "$work/input.scn" "$mb"

# seconds and peak RSS in kB of one command
timed() {
    /usr/bin/time -f '%e %U %M' -o "$work/time" "$@" >"$work/stdout"
    cat "$work/time"
}

report() {
    # label seconds user_seconds rss_kb bytes
    awk -v label="$1" -v s="$2" -v u="$3" -v kb="$4" -v bytes="$5" 'BEGIN {
        mb = bytes / 1e6
        if (s < 0.01) s = 0.01
        printf "%-16s %8.1f MB in %6.2f s (%5.2f s user) = %7.1f MB/s, peak RSS %7.1f MB\n",
               label, mb, s, u, mb / s, kb * 1024 / 1e6
    }'
}

bytes=$(wc -c <"$work/input.scn")
report "cp" $(timed cp "$work/input.scn" "$work/copy.scn") "$bytes"
report "scn -> glb" $(timed "$scnworld" convert "$work/input.scn" "$work/out.glb") "$bytes"
report "glb -> scn" $(timed "$scnworld" convert "$work/out.glb" "$work/back.scn") "$(wc -c <"$work/out.glb")"
"$scntest" "$work/input.scn" "$work/a.scn"
"$scntest" "$work/back.scn" "$work/b.scn"
if cmp -s "$work/a.scn" "$work/b.scn"; then
    echo "scn -> glb -> scn gives the same normal form: yes"
else
    echo "scn -> glb -> scn gives the same normal form: NO" >&2
    exit 1
fi
