#!/bin/sh
# Round-trip benchmark: generates a scene of the given size, runs scntest on
# it and on its own output, checks that the second pass changes nothing, and
# reports throughput and peak memory of each pass.
#
#   roundtrip_bench.sh SCNGEN SCNTEST [MEGABYTES]
set -eu
scngen=$1
scntest=$2
mb=${3:-100}

work=$(mktemp -d "${TMPDIR:-/tmp}/scnbench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$scngen" "$work/input.scn" "$mb"

# One timed pass: prints seconds, peak RSS in kB and the input size in bytes.
pass() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$scntest" "$1" "$2" >"$work/stdout"
    set -- "$1" "$2" $(cat "$work/time")
    echo "$3 $4 $(wc -c <"$1")"
}

report() {
    # label seconds rss_kb bytes
    awk -v label="$1" -v s="$2" -v kb="$3" -v bytes="$4" 'BEGIN {
        mb = bytes / 1e6
        if (s < 0.01) s = 0.01
        printf "%-13s %8.1f MB in %6.2f s = %7.1f MB/s, peak RSS %7.1f MB (%.2f x input)\n",
               label, mb, s, mb / s, kb * 1024 / 1e6, kb * 1024 / bytes
    }'
}

report "first pass" $(pass "$work/input.scn" "$work/once.scn")
report "second pass" $(pass "$work/once.scn" "$work/twice.scn")
if cmp -s "$work/once.scn" "$work/twice.scn"; then
    echo "second pass output identical to first: yes"
else
    echo "second pass output identical to first: NO" >&2
    exit 1
fi
