#!/bin/bash
# Time unprompt against cat (the I/O limit) and grep -v, on real R session
# transcripts and on generated ones, after checking its output against
# the test suite's model of the filter, and measure its peak memory.
#
#   bench/run.sh [MiB per input, default 512] [rounds, default 5]
#
# SHAPES="real realistic" limits the inputs timed; PEAK=0 skips the peak
# memory runs.  The real inputs come from R (Debian package r-base-core):
# real is R running the help-page examples
# and demos of the packages installed with it, help is a session that
# shows each of their help pages, titles and bold in BS overstrike.  Each
# is made once and kept in the build directory, and repeated to the input
# size.
#
# Timings are medians over alternating rounds of hyperfine runs, printed
# as ratios; absolute times on a shared machine mean little.
set -euo pipefail

size_mib=${1:-512}
rounds=${2:-5}
shapes=${SHAPES:-real help realistic short long strip}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}

# The tools it needs, by their Debian packages: it installs nothing.
missing=
command -v hyperfine >/dev/null || missing="$missing hyperfine"
[ -x /usr/bin/time ] || missing="$missing time"
command -v python3 >/dev/null || missing="$missing python3"
case " $shapes " in *" real "* | *" help "*) command -v R >/dev/null || missing="$missing r-base-core" ;; esac
if [ -n "$missing" ]; then
	echo "bench/run.sh: missing the Debian packages:$missing" >&2
	echo "bash .ci/deps installs the packages of the project's builds, tests and bench; apt-get install them here" >&2
	exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target bench-tools >/dev/null
up=$build/unprompt gen=$build/unprompt-gen ref=$build/unprompt-ref floor=$build/unprompt-floor
novec=$build/unprompt-novector
# The engines this processor runs, best first, each run on its own by the
# one-engine host.
one=$build/unprompt-engine
engines=($("$one"))
[ ${#engines[@]} -gt 0 ] || { echo "$one lists no engine" >&2; exit 1; }

# The R transcripts, one package at a time; a package whose examples
# crash R gives what it wrote before the crash.
# corpus SHAPE SCRIPT R-ARGS...: the transcript file of SHAPE, made if missing.
corpus() {
	local file=$build/$1-transcripts.txt script=$2
	shift 2
	if [ ! -s "$file" ]; then
		echo "Running R for the $(basename "$file" -transcripts.txt) input (a few minutes, once)..." >&2
		local lib pkg scratch
		lib=$(R --vanilla --quiet --no-echo -e 'cat(.Library)')
		# Examples write files of their own: in a folder of their own.
		scratch=$(mktemp -d)
		for pkg in $(ls "$lib"); do
			[ -f "$lib/$pkg/DESCRIPTION" ] || continue
			case $pkg in tcltk | translations) continue ;; esac
			(cd "$scratch" && timeout 300 R --vanilla --quiet "$@" -f "$root/bench/$script" --args "$pkg" 2>/dev/null) || true
		done >"$file.tmp"
		rm -rf "$scratch"
		mv "$file.tmp" "$file"
	fi
	echo "$file"
}
case " $shapes " in *" real "*) real_corpus=$(corpus real real.R) ;; esac
case " $shapes " in *" help "*) help_corpus=$(corpus help help.R --no-echo) ;; esac

# Inputs and outputs live on tmpfs, so the disk does not enter the timings.
work=$(mktemp -d "${TMPDIR_BENCH:-/dev/shm}/unprompt-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# median: hyperfine JSON files -> "command<TAB>median wall time", in
# seconds, over all runs.
median() {
	python3 - "$@" <<'EOF'
import json, statistics, sys
times = {}
for f in sys.argv[1:]:
    for r in json.load(open(f))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
for cmd, ts in times.items():
    print(f"{cmd}\t{statistics.median(ts)}")
EOF
}

# time_alternating NAME CMD...: rounds of hyperfine, each running every
# command a few times, so that drifts in machine load hit all of them.
time_alternating() {
	local name=$1
	shift
	local files=()
	for r in $(seq "$rounds"); do
		hyperfine --style none --warmup 1 --runs 3 --export-json "$work/$name.$r.json" "$@" >/dev/null 2>&1
		files+=("$work/$name.$r.json")
	done
	median "${files[@]}" >"$work/$name.medians"
}

get() { awk -F'\t' -v c="$2" '$1 == c { print $2 }' "$work/$1.medians"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

# make_input SHAPE FILE
make_input() {
	if [ "$1" = real ] || [ "$1" = help ]; then
		local from=${real_corpus:-}
		[ "$1" = help ] && from=${help_corpus:-}
		python3 - "$from" "$2" $((size_mib << 20)) <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[3])
with open(sys.argv[2], "wb") as f:
    while size > 0:
        f.write(data[:size])
        size -= len(data)
EOF
	else
		"$gen" $((size_mib << 20)) "$1" >"$2"
	fi
}

ext=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | tr ' ' '\n' | grep -x -e avx2 -e 'avx512[a-z0-9_]*' | sort | tr '\n' ' ' || true)
echo "Inputs: $size_mib MiB each, $rounds rounds; ratios of median wall times."
echo "Processor: $(uname -m), vector extensions: ${ext:-neither AVX2 nor AVX-512}"
echo
head="| input | prompt lines | comment lines |"
rule="|---|---|---|"
# The engines to /dev/null against the read-plus-copy floor (blocks of
# the tool's size read, copied and written), and that floor against cat.
for e in "${engines[@]}"; do
	head="$head $e / floor, to /dev/null |"
	rule="$rule---|"
done
echo "$head no vector code / floor, to /dev/null | floor / cat, to /dev/null | unprompt / rw, to a tmpfs file | rw / cat, to a tmpfs file | unprompt / grep -v, to a tmpfs file | no vector code / rw, to a tmpfs file |"
echo "$rule---|---|---|---|---|---|"
for shape in $shapes; do
	in=$work/$shape.txt
	make_input "$shape" "$in"
	"$up" <"$in" >"$work/clean.txt"
	if ! "$ref" <"$in" | cmp -s - "$work/clean.txt"; then
		echo "unprompt and the reference filter differ on the $shape input" >&2
		exit 1
	fi
	"$novec" <"$in" | cmp -s - "$work/clean.txt" || { echo "the build without vector code differs" >&2; exit 1; }
	for e in "${engines[@]}"; do
		"$one" "$e" <"$in" | cmp -s - "$work/clean.txt" || { echo "the $e engine differs" >&2; exit 1; }
	done
	mix=$(LC_ALL=C awk '{ n++ } /^[>+]/ { p++ } /^[>+] #/ { c++ } END { printf "%.0f%% | %.0f%%", 100 * p / n, 100 * c / n }' "$in")
	size=$(stat -c %s "$in")
	c_cat="cat < $in > /dev/null"
	c_novec="$novec < $in > /dev/null"
	c_copy="$floor $size $size copy < $in > /dev/null"
	cmds=("$c_cat" "$c_copy" "$c_novec")
	for e in "${engines[@]}"; do
		cmds+=("$one $e < $in > /dev/null")
	done
	c_catf="cat < $in > $work/out.cat"
	# A plain read/write copier with unprompt's block: the floor of any
	# filter that writes a file, since cat copies inside the kernel there.
	c_rw="$floor $size $size < $in > $work/out.rw"
	c_grep="LC_ALL=C grep -v '^[>+]' < $in > $work/out.grep"
	c_file="$up < $in > $work/out.unprompt"
	c_novecf="$novec < $in > $work/out.novector"
	cmds+=("$c_catf" "$c_rw" "$c_grep" "$c_file" "$c_novecf")
	time_alternating "$shape" "${cmds[@]}"
	row="| $shape | $mix |"
	for e in "${engines[@]}"; do
		row="$row $(ratio "$(get "$shape" "$one $e < $in > /dev/null")" "$(get "$shape" "$c_copy")") |"
	done
	row="$row $(ratio "$(get "$shape" "$c_novec")" "$(get "$shape" "$c_copy")") |"
	row="$row $(ratio "$(get "$shape" "$c_copy")" "$(get "$shape" "$c_cat")") |"
	row="$row $(ratio "$(get "$shape" "$c_file")" "$(get "$shape" "$c_rw")") |"
	row="$row $(ratio "$(get "$shape" "$c_rw")" "$(get "$shape" "$c_catf")") |"
	row="$row $(ratio "$(get "$shape" "$c_file")" "$(get "$shape" "$c_grep")") |"
	row="$row $(ratio "$(get "$shape" "$c_novecf")" "$(get "$shape" "$c_rw")") |"
	echo "$row"
	rm -f "$in" "$work"/out.* "$work/clean.txt"
done

# Instructions per input byte on aarch64, where it cannot be timed here:
# each engine of NEON's table (the first is the one the tool runs), that
# one built by clang as well, as macOS builds it, the
# build without vector code, and the byte loop alone (the fast path's one
# call taken out), each counted under qemu-aarch64 by bench/insncount.c,
# on IPB_MIB MiB of each input.  tests/insns.sh bounds the same counts,
# on 2 MiB, for x86-64 under qemu too.
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null && [ "${IPB:-1}" != 0 ]; then
	ipb_mib=${IPB_MIB:-16}
	src=$root/cmd/unprompt.cpp
	cc -O2 -shared -fPIC -o "$work/insncount.so" "$root/bench/insncount.c"
	flags="-O2 -std=c++17 -static"
	aarch64-linux-gnu-g++ $flags -o "$work/a64-engine" "$root/bench/engine.cpp"
	a64_clang=
	if command -v clang++ >/dev/null && command -v ld.lld >/dev/null; then
		clang++ --target=aarch64-linux-gnu -fuse-ld=lld $flags -o "$work/a64-clang" "$root/bench/engine.cpp"
		a64_clang=$work/a64-clang
	fi
	aarch64-linux-gnu-g++ $flags -DUNPROMPT_PORTABLE -o "$work/a64-plain" "$src"
	[ "$(grep -c '^		skim();$' "$src")" = 1 ] || { echo "no single call of skim to take out" >&2; exit 1; }
	sed 's/^		skim();$//' "$src" >"$work/byteloop.cpp"
	aarch64-linux-gnu-g++ $flags -o "$work/a64-byteloop" "$work/byteloop.cpp"
	a64_engines=($(qemu-aarch64 "$work/a64-engine"))
	[ ${#a64_engines[@]} -gt 0 ] || { echo "the aarch64 build lists no engine" >&2; exit 1; }
	# count PROGRAM [ARG]: its instructions a byte on $in, whose output
	# must be the reference filter's.
	count() {
		qemu-aarch64 -plugin "$work/insncount.so" -d plugin -D "$work/count.log" "$@" <"$in" >"$work/out.a64"
		cmp -s "$work/out.a64" "$work/clean.txt" || { echo "$* differs from the reference on $in" >&2; exit 1; }
		awk -v n="$(stat -c %s "$in")" '/^insns / { printf "%.2f", $2 / n }' "$work/count.log"
	}
	echo
	echo "Guest instructions per input byte on aarch64 ($ipb_mib MiB of each input, qemu-aarch64):"
	echo
	head="| input |"
	rule="|---|"
	for e in "${a64_engines[@]}"; do
		[ "$e" = "${a64_engines[0]}" ] && head="$head $e (the tool's) |" || head="$head $e |"
		rule="$rule---|"
	done
	if [ -n "$a64_clang" ]; then
		head="$head ${a64_engines[0]}, by clang |"
		rule="$rule---|"
	fi
	echo "$head no vector code | byte loop alone |"
	echo "$rule---|---|"
	for shape in $shapes; do
		in=$work/$shape.txt
		size_mib=$ipb_mib make_input "$shape" "$in"
		"$ref" <"$in" >"$work/clean.txt"
		row="| $shape |"
		# Assignments, so that a count that fails ends the script.
		for e in "${a64_engines[@]}"; do
			n=$(count "$work/a64-engine" "$e")
			row="$row $n |"
		done
		if [ -n "$a64_clang" ]; then
			n=$(count "$a64_clang" "${a64_engines[0]}")
			row="$row $n |"
		fi
		n=$(count "$work/a64-plain")
		row="$row $n |"
		n=$(count "$work/a64-byteloop")
		echo "$row $n |"
		rm -f "$in" "$work/clean.txt" "$work/out.a64"
	done
fi

# Every engine in one process, its reads from memory: the figures that
# the choices between variants of the code rest on.
echo
echo "In process, milliseconds (and GB/s) for ${size_mib} MiB of each input, fastest of $rounds alternating rounds:"
echo
inputs=()
[ -n "${real_corpus:-}" ] && inputs+=("real=$real_corpus")
[ -n "${help_corpus:-}" ] && inputs+=("help=$help_corpus")
"$build/unprompt-inprocess" --mib="$size_mib" --rounds="$rounds" "${inputs[@]}"

[ "${PEAK:-1}" = 0 ] && exit 0
echo
echo "Peak resident memory (GNU time, KiB):"
echo
peak() { /usr/bin/time -f %M "$up" 2>&1 >/dev/null | tail -1; }
empty=$(peak </dev/null)
line=$(head -c 1073741824 /dev/zero | tr '\0' a | peak)
short=$("$gen" 1073741824 short | peak)
echo "| input | peak KiB | over empty input (target < 1024) |"
echo "|---|---|---|"
echo "| empty | $empty | 0 |"
echo "| 1 GiB, one line | $line | $((line - empty)) |"
echo "| 1 GiB, short lines | $short | $((short - empty)) |"
