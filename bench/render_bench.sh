#!/bin/sh
# Render benchmark: a 640x480 picture of the example world and of a
# generated world of 100,000 polygons, each the best of several runs, beside
# cp of the same bytes.
#
#   render_bench.sh WLDGEN SCNWORLD EXAMPLE_WORLD_DIR [RUNS]
set -eu
wldgen=$1
scnworld=$2
example=$3
runs=${4:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/renderbench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$wldgen" "$work" 100000

now() { date +%s%N; }

# best RUNS COMMAND...: the shortest wall time of the runs, in milliseconds.
best() {
    n=$1
    shift
    least=""
    i=0
    while [ $i -lt "$n" ]; do
        start=$(now)
        "$@" >/dev/null
        end=$(now)
        t=$(( (end - start) / 1000 ))
        if [ -z "$least" ] || [ $t -lt "$least" ]; then least=$t; fi
        i=$((i + 1))
    done
    awk -v us="$least" 'BEGIN { printf "%.1f", us / 1000 }'
}

# bench LABEL DIR WORLD LIMIT_MS: the render and cp of the world's files.
bench() {
    label=$1
    dir=$2
    world=$3
    limit=$4
    render_ms=$(cd "$dir" && best "$runs" "$scnworld" render "$world" -o "$work/out.png" --quiet)
    files=$(cd "$dir" && ls | grep -Ei '[.](wld|plg|fig)$' | tr '\n' ' ')
    bytes=$(cd "$dir" && cat $files | wc -c)
    mkdir -p "$work/copy"
    cp_ms=$(cd "$dir" && best "$runs" cp $files "$work/copy/")
    verdict=ok
    awk -v r="$render_ms" -v l="$limit" 'BEGIN { exit !(r < l) }' || verdict="OVER $limit ms"
    printf '%-28s %8s ms  (limit %s ms: %s); cp of the same %d bytes %s ms\n' \
        "$label" "$render_ms" "$limit" "$verdict" "$bytes" "$cp_ms"
}

bench "example world, 640x480" "$example" world.wld 50
bench "100,000 polygons, 640x480" "$work" big.wld 1000
