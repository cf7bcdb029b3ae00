#!/bin/sh
# Compares two builds of scntest, scn2wld and wld2scn byte for byte: every
# output file (the PLG files too), standard output, standard error and exit
# status, over every fixture under tests/data/ and examples/, scenes from
# scngen with several seeds and sizes, and mutated copies of all of these.
#
#   bench/compare.sh [REF]            REF (default 4540805) built in a
#                                     temporary worktree against this tree,
#                                     built in ./build
#   bench/compare.sh OLD_BIN NEW_BIN  two directories holding the programs
#
# CASES (default 2400) sets the number of generated and mutated inputs.
# Prints the cases that differ and ends with status 1 when any does.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cases=${CASES:-2400}
work=$(mktemp -d "${TMPDIR:-/tmp}/scncompare.XXXXXX")
worktree=""
cleanup() {
    if [ -n "$worktree" ]; then git -C "$here" worktree remove --force "$worktree" >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

build_tree() {  # build_tree SOURCE BUILD
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$2" -j2 --target scntest scn2wld wld2scn scngen >/dev/null
}

if [ $# -eq 2 ]; then
    old=$(cd "$1" && pwd)
    new=$(cd "$2" && pwd)
else
    ref=${1:-4540805}
    worktree=$work/ref
    git -C "$here" worktree add --detach "$worktree" "$ref" >/dev/null 2>&1
    echo "building $ref"
    build_tree "$worktree" "$work/ref-build"
    echo "building this tree"
    build_tree "$here" "$here/build"
    old=$work/ref-build/bin
    new=$here/build/bin
fi
for tool in scntest scn2wld wld2scn; do
    for bin in "$old" "$new"; do
        [ -x "$bin/$tool" ] || { echo "compare.sh: $bin/$tool missing" >&2; exit 2; }
    done
done
scngen=$new/scngen
[ -x "$scngen" ] || scngen=$here/build/bin/scngen

# ---- The corpus: one directory per case, with main.scn or main.wld ----
corpus=$work/corpus
mkdir -p "$corpus"
n=0
add_case() {  # add_case DIR-TO-COPY MAIN-FILE-NAME
    n=$((n + 1))
    mkdir -p "$corpus/$n"
    find "$1" -maxdepth 1 -type f -exec cp {} "$corpus/$n/" \;
    echo "$2" >"$corpus/$n/.main"
}
for dir in $(find "$here/tests/data" "$here/examples" -type d | sort); do
    for f in $(find "$dir" -maxdepth 1 -type f \( -name '*.scn' -o -name '*.wld' \) | sort); do
        add_case "$dir" "$(basename "$f")"
    done
done
fixtures=$n
echo "$fixtures fixtures"

seed=1
generated=0
for size in 0.0005 0.002 0.01 0.05 0.2; do
    for s in $(seq 1 40); do
        n=$((n + 1)); generated=$((generated + 1))
        mkdir -p "$corpus/$n"
        "$scngen" "$corpus/$n/main.scn" "$size" "$seed" >/dev/null
        echo main.scn >"$corpus/$n/.main"
        seed=$((seed + 1))
    done
done
echo "$generated generated scenes"

# Mutated copies: the main file or one of the files beside it gets a few
# byte-level edits (cuts, copies, flips, inserted format words and bytes).
mutants=$((cases - generated))
[ "$mutants" -gt 0 ] || mutants=0
python3 - "$corpus" "$n" "$mutants" <<'PY'
import os, random, shutil, sys
corpus, count, mutants = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261225)
inserts = [b"{", b"}", b"{ }", b"\"", b"\\", b"//", b"\n", b"\r\n", b"\x1a", b"\x00", b"\x01",
           b"\xe9", b" ", b"0", b"-1", b"0x", b"0x7FFFFFFF", b"99999999999", b"1e40", b"-0",
           b"nan", b"TRUE", b"FALSE", b"Count { 3 }", b"Count { -2 }", b"Identifier { 1 }",
           b"Include { main.scn }", b"Base_facet { 1 }", b"Facet { }", b"Vertex { }",
           b"Attached_to { 1 }", b"Unknown_tag { 1 }", b"Shape {", b"Object {",
           b"include main.wld\n", b"object a,b 1 2 3 0 0 0 x.plg\n", b"surfacedef s 0x1234\n",
           b"polyobj 3 1 0 0 0 1 0 0 0 1 0\n", b"light 1 2 3\n", b"#", b"*", b",", b"=", b";",
           b"attach a b\n", b"position a 1 2 3\n", b"camera 1 0 0 0 0 0 0\n"]
sources = [str(i) for i in range(1, count + 1)]
for m in range(mutants):
    src = os.path.join(corpus, rng.choice(sources))
    dst = os.path.join(corpus, str(count + 1 + m))
    shutil.copytree(src, dst)
    main = open(os.path.join(dst, ".main")).read().strip()
    files = sorted(f for f in os.listdir(dst) if not f.startswith(".") and os.path.isfile(os.path.join(dst, f)))
    target = main if rng.random() < 0.7 or len(files) < 2 else rng.choice(files)
    path = os.path.join(dst, target)
    data = bytearray(open(path, "rb").read())
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(6)
        at = rng.randint(0, len(data))
        if op == 0 and data:  # cut
            del data[at:at + rng.randint(1, 40)]
        elif op == 1 and data:  # copy a piece elsewhere
            a = rng.randint(0, len(data) - 1)
            data[at:at] = data[a:a + rng.randint(1, 200)]
        elif op == 2 and data:  # flip a byte
            data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif op == 3:
            data[at:at] = rng.choice(inserts)
        elif op == 4:  # truncate
            del data[at:]
        else:  # a number replaced by an extreme one
            data[at:at] = rng.choice([b" 32767 ", b" -32768 ", b" 65536 ", b" 4294967296 ", b" 1e-45 "])
    open(path, "wb").write(bytes(data))
PY
total=$(ls "$corpus" | wc -l)
echo "$total cases in all"

# ---- Runs: each program in a directory of its own, outputs collected ----
run_one() {  # run_one BIN CASE OUT TOOL ARGS...
    bin=$1 case=$2 out=$3 tool=$4
    shift 4
    mkdir -p "$out"
    cp -R "$case"/. "$out/"
    (cd "$out" && timeout 60 "$bin/$tool" "$@" >.stdout 2>.stderr; echo $? >.status) || true
    # Inputs that did not change are not kept.
    for f in $(ls -A "$case"); do
        if cmp -s "$case/$f" "$out/$f"; then rm -f "$out/$f"; fi
    done
}

run_all() {  # run_all BIN RESULTS
    for c in $(ls "$corpus" | sort -n); do
        case=$corpus/$c
        main=$(cat "$case/.main")
        case $main in
        *.scn)
            run_one "$1" "$case" "$2/$c/scntest" scntest "$main" out.scn
            run_one "$1" "$case" "$2/$c/scn2wld" scn2wld "$main" out.wld
            # The world written, read back.
            if [ -f "$2/$c/scn2wld/out.wld" ]; then
                mkdir -p "$2/$c/chain"
                cp -R "$2/$c/scn2wld"/. "$2/$c/chain/"
                (cd "$2/$c/chain" && timeout 60 "$1/wld2scn" out.wld back.scn >.stdout 2>.stderr; echo $? >.status) || true
            fi
            ;;
        *.wld)
            run_one "$1" "$case" "$2/$c/wld2scn" wld2scn "$main" out.scn
            ;;
        esac
    done
    # Usage errors and a missing input.
    for tool in scntest scn2wld wld2scn; do
        mkdir -p "$2/usage/$tool"
        (cd "$2/usage/$tool" && "$1/$tool" >.stdout 2>.stderr; echo $? >.status
         "$1/$tool" missing.in out.x >>.stdout 2>>.stderr; echo $? >>.status) || true
    done
}

echo "running the old programs"
run_all "$old" "$work/old"
echo "running the new programs"
run_all "$new" "$work/new"

if diff -r "$work/old" "$work/new" >"$work/diff"; then
    echo "compare.sh: $total cases, every output, message and status the same"
else
    grep -E '^(diff|Only in)' "$work/diff" | sed "s|$work/||g" | head -50
    echo "compare.sh: $(grep -cE '^(diff|Only in)' "$work/diff") differences" >&2
    exit 1
fi
