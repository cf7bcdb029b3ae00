#!/bin/sh
# Times the three programs on generated inputs at two sizes, each beside cp
# of the same bytes in the same run, and prints one table:
#   MB/s (input bytes over the fastest run), the ratio to cp, peak memory
#   (and its ratio to the input), and the growth: how much longer the large
#   input takes than the small one, against how much larger it is.
#
#   programs_bench.sh BIN_DIR [MEGABYTES] [RUNS]
#
# BIN_DIR holds scntest, scn2wld, wld2scn, scngen, wld2scngen, scnread and
# benchrun.
# MEGABYTES (100) is the small scene for scntest, whose large one is ten
# times as big, and the large scene for scn2wld, whose small one is a tenth.
set -eu
bin=$(cd "$1" && pwd)
mb=${2:-100}
runs=${3:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/programs_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# time [-f] DIR COMMAND...: "seconds peak_kb cpu_seconds"; -f runs each
# time in a fresh empty directory DIR/freshN (benchrun -f).
time_it() {
    fresh=
    if [ "$1" = -f ]; then
        fresh=-f
        shift
    fi
    dir=$1
    shift
    # The files earlier rows wrote are put on disk first, so that no row
    # is timed beside the kernel writing back another's output.
    sync
    set -- $("$bin/benchrun" $fresh "$runs" "$dir" "$@")
    if [ "$3" -ne 0 ] && [ "$3" -ne 1 ]; then
        echo "programs_bench: exit status $3" >&2
        exit 1
    fi
    echo "$1 $2 $4"
}

bytes_of() { cat "$@" | wc -c; }

printf '%-8s %-18s %8s %8s %7s %8s %6s %8s %7s %s\n' program input MB seconds "cpu s" MB/s "x cp" "peak MB" "x input" growth
# row PROGRAM LABEL BYTES SECONDS PEAK_KB CP_SECONDS CPU_SECONDS [PREVIOUS_BYTES PREVIOUS_SECONDS]
# The growth compares processor times, which other work on the machine
# disturbs less.
row() {
    awk -v p="$1" -v l="$2" -v b="$3" -v s="$4" -v kb="$5" -v c="$6" -v u="$7" -v pb="${8:-}" -v ps="${9:-}" 'BEGIN {
        if (s < 0.0001) s = 0.0001
        if (c < 0.0001) c = 0.0001
        if (u < 0.0001) u = 0.0001
        growth = ""
        if (pb != "") growth = sprintf("%.1fx the time for %.1fx the input", u / ps, b / pb)
        printf "%-8s %-18s %8.1f %8.3f %7.3f %8.1f %6.1f %8.1f %7.2f %s\n", p, l, b / 1e6, s, u, b / 1e6 / s, s / c,
               kb * 1024 / 1e6, kb * 1024 / b, growth
    }'
}

# scntest at MEGABYTES and ten times that, each run and each cp writing a
# new file in a fresh directory, and the same scenes only read (scnread:
# the scene reader without the writer).  Then the smaller again over the
# output of the run before, which the rename replaces (the file system
# frees the old file in that run).
previous_bytes= previous_seconds= previous_read_seconds=
for size in "$mb" $((mb * 10)); do
    d=$work/scntest_$size
    mkdir -p "$d"
    "$bin/scngen" "$d/in.scn" "$size"
    b=$(bytes_of "$d/in.scn")
    set -- $(time_it -f "$d" "$bin/scntest" ../in.scn out.scn)
    s=$1 kb=$2 u=$3
    mv "$d/fresh1/out.scn" "$d/out.scn"
    rm -rf "$d"/fresh*
    set -- $(time_it "$d" "$bin/scnread" in.scn)
    rs=$1 rkb=$2 ru=$3
    set -- $(time_it -f "$d" cp ../in.scn copy.scn)
    c=$1
    rm -rf "$d"/fresh*
    row scntest "$size MB scene" "$b" "$s" "$kb" "$c" "$u" $previous_bytes $previous_seconds
    row "(read)" "$size MB scene" "$b" "$rs" "$rkb" "$c" "$ru" $previous_bytes $previous_read_seconds
    if [ "$size" = "$mb" ]; then
        set -- $(time_it "$d" "$bin/scntest" in.scn out.scn)
        row scntest "$size MB, replacing" "$b" "$1" "$2" "$c" "$3"
    fi
    previous_bytes=$b previous_seconds=$u previous_read_seconds=$ru
    rm -rf "$d"
done

# scn2wld at a tenth of MEGABYTES and MEGABYTES, each run writing into a
# fresh directory; PLG files per second too.  Then the larger again over
# the files of the run before, which the rename of each output replaces
# (the file system frees the old files in that run).
previous_bytes= previous_seconds=
for size in $((mb / 10)) "$mb"; do
    d=$work/scn2wld_$size
    mkdir -p "$d"
    "$bin/scngen" "$d/in.scn" "$size"
    b=$(bytes_of "$d/in.scn")
    set -- $(time_it -f "$d" "$bin/scn2wld" ../in.scn out.wld)
    s=$1 kb=$2 u=$3
    plg=$(ls "$d/fresh1" | grep -c '\.plg$' || true)
    set -- $(time_it "$d" cp in.scn copy.scn)
    c=$1
    row scn2wld "$size MB scene" "$b" "$s" "$kb" "$c" "$u" $previous_bytes $previous_seconds
    awk -v n="$plg" -v s="$s" 'BEGIN { printf "%-8s %-18s %d PLG files, %.0f files/s\n", "", "", n, n / s }'
    previous_bytes=$b previous_seconds=$u
    if [ "$size" = "$mb" ]; then
        set -- $(time_it "$d/fresh1" "$bin/scn2wld" ../in.scn out.wld)
        row scn2wld "$size MB, replacing" "$b" "$1" "$2" "$c" "$3"
        awk -v n="$plg" -v s="$1" 'BEGIN { printf "%-8s %-18s %d PLG files, %.0f files/s\n", "", "", n, n / s }'
    fi
    rm -rf "$d"
done

# wld2scn on three kinds of world, each at two sizes, each run writing a
# new file in a fresh directory; the largest shape again over the output of
# the run before.
for kind in "objects 10000 100000" "shape 100000 1000000" "names 1000 10000"; do
    set -- $kind
    mode=$1 large=$3
    previous_bytes= previous_seconds=
    for count in $2 $3; do
        d=$work/wld2scn_${mode}_$count
        mkdir -p "$d" "$d.copy"
        "$bin/wld2scngen" "$mode" "$d" "$count"
        b=$(bytes_of "$d"/*)
        set -- $(time_it "$d" sh -c "cp * '$d.copy/'")
        c=$1
        set -- $(time_it -f "$d" "$bin/wld2scn" ../world.wld out.scn)
        row wld2scn "$mode $count" "$b" "$1" "$2" "$c" "$3" $previous_bytes $previous_seconds
        previous_bytes=$b previous_seconds=$3
        if [ "$mode" = shape ] && [ "$count" = "$large" ]; then
            set -- $(time_it "$d/fresh1" "$bin/wld2scn" ../world.wld out.scn)
            row wld2scn "shape, replacing" "$b" "$1" "$2" "$c" "$3"
        fi
        rm -rf "$d" "$d.copy"
    done
done
