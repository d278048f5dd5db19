#!/bin/sh
# Each engine takes at most the instructions a byte that the table below
# allows, on each of a fixed set of inputs: counted under qemu's TCG by
# bench/insncount.c, which gives the same count at every run, so that a
# fast path that does work beside its own (a store that falls through to
# the next way of storing, a step that decides again what it decided)
# fails a test, where a timing on a shared machine would not show it.
#
#   insns.sh --require-all=ON|OFF UNPROMPT GEN SAMPLE DIR QEMU-AARCH64 QEMU-X86_64
#
# DIR holds what tests/insns.cmake builds: the plugin, insncount.so, and
# bench/engine.cpp for each processor with its table of engines
# (aarch64, x86-64), the same by clang (aarch64-clang, x86-64-clang) and
# without vector code (aarch64-portable, x86-64-portable).  aarch64 runs
# under qemu-aarch64; x86-64 under
# qemu-x86_64 -cpu max, which has AVX2 but not AVX-512, and so runs
# every engine of the x86-64 table but avx512.  The inputs are
# the four shapes of GEN (bench/gen.cpp) and the SAMPLE transcript
# repeated, 2 MiB each.  Every run must write what UNPROMPT, the tool
# built here, writes.  An engine of the table that does not run under its
# emulator fails the test, and so does one that runs there without a row.
#
# A figure is the instructions a run takes past those of the same run on
# empty input, per byte of input.  A bound is what the code took when it
# was set, and 3% more: a count over its bound fails, and so does one
# more than twice the margin below it, since such a bound would let a
# loss that large through unseen.  Either way the test prints the table
# as measured, with the margin, to paste over the one below once the
# change is meant.
. "$(dirname "$0")/lib.sh"
[ $# -eq 6 ] || { echo "usage: $0 --require-all=ON|OFF UNPROMPT GEN SAMPLE DIR QEMU-AARCH64 QEMU-X86_64" >&2; exit 2; }
tool=$1 gen=$2 sample=$3 dir=$4 qemu_aarch64=$5 qemu_x86_64=$6

# The bounds: instructions a byte, at most.  The compilers are Debian 12's
# GCC 12 (aarch64-linux-gnu-g++ and x86_64-linux-gnu-g++) and, for the
# builds named -clang, its clang 14, with the flags of the project's
# builds by other compilers (-O2).
bounds='
build         engine   realistic     short      long     strip   session
aarch64       neon         1.438     2.484     0.817     2.637     3.556
aarch64       neonscan     1.527     7.888     1.008     5.736     3.728
aarch64       portable     1.994    11.823     0.933     6.659     4.373
x86-64        avx2         1.345     3.013     0.506     2.942     3.434
x86-64        ssse3        2.460     4.203     0.982     4.110     5.044
x86-64        sse2         2.863     6.371     0.982     6.349     5.888
x86-64        portable     2.270    12.216     1.056     7.268     4.543
aarch64-clang neon         1.591     2.773     0.844     2.708     3.947
aarch64-clang neonscan     1.548     7.888     1.012     6.198     4.047
x86-64-clang  avx2         1.367     3.543     0.507     3.338     3.570
x86-64-clang  ssse3        2.409     4.635     1.009     4.532     5.323
x86-64-clang  sse2         2.969     6.147     1.009     5.972     5.998
'
margin=1.03
shapes=$(echo "$bounds" | awk 'NF { for (i = 3; i <= NF; i++) printf "%s ", $i; exit }')

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() {
	echo "insns: $*" >&2
	exit 1
}

size=2097152
for shape in $shapes; do
	case $shape in
	session)
		# The sample doubled until it holds the size, and cut there.
		cp "$sample" "$work/in" || fail "cannot read $sample"
		[ -s "$work/in" ] || fail "$sample is empty"
		while [ "$(wc -c <"$work/in")" -lt $size ]; do
			cat "$work/in" "$work/in" >"$work/twice" && mv "$work/twice" "$work/in" || exit 1
		done
		head -c $size "$work/in" >"$work/$shape.txt" || exit 1
		;;
	*) "$gen" $size "$shape" >"$work/$shape.txt" || fail "$gen cannot make the $shape input" ;;
	esac
	"$tool" <"$work/$shape.txt" >"$work/$shape.want" || fail "$tool fails on the $shape input"
done
: >"$work/empty.txt"
"$tool" <"$work/empty.txt" >"$work/empty.want" || fail "$tool fails on empty input"

# emulate BUILD ARG...: qemu for BUILD's processor, with an empty
# environment for the guest, the same at every run.
emulate() {
	case $1 in
	aarch64*) shift && env -i "$qemu_aarch64" "$@" ;;
	x86-64*) shift && env -i "$qemu_x86_64" -cpu max "$@" ;;
	*) fail "no emulator for $1" ;;
	esac
}

# run BUILD ENGINE INPUT: the guest instructions of one run of ENGINE of
# BUILD on INPUT, whose output must be what the tool writes.
run() {
	bin=$dir/$1
	[ "$2" = portable ] && bin=$dir/$1-portable
	rm -f "$work/log"
	emulate "$1" -plugin "$dir/insncount.so" -d plugin -D "$work/log" "$bin" "$2" <"$work/$3.txt" >"$work/out" ||
		fail "$1 $2 fails on the $3 input (exit $?)"
	cmp -s "$work/out" "$work/$3.want" || fail "$1 $2 writes other bytes than $tool on the $3 input"
	n=$(awk '$1 == "insns" { n = $2; k++ } END { if (k == 1) print n }' "$work/log")
	[ -n "$n" ] || fail "no instruction count from the plugin for $1 $2 on $3"
	echo "$n"
}

# Every engine the table names must run under its emulator, and every
# engine that runs there must have its row: either way an engine would
# otherwise go uncounted.
echo "$bounds" | awk 'NF && seen++ { print $1, $2 }' >"$work/rows"
for bin in aarch64 aarch64-portable aarch64-clang x86-64 x86-64-portable x86-64-clang; do
	build=${bin%-portable}
	emulate $build "$dir/$bin" </dev/null >"$work/runs" || fail "$dir/$bin cannot list its engines"
	while read -r engine; do
		grep -qx "$build $engine" "$work/rows" || fail "no bounds for the $engine engine of $bin, which runs under its emulator"
		echo "$build $engine" >>"$work/ran"
	done <"$work/runs"
done
while read -r row; do
	grep -qx "$row" "$work/ran" || fail "the $row engine does not run under its emulator"
done <"$work/rows"

echo "Instructions a byte, measured / bound, $size bytes an input:"
while read -r build engine; do
	zero=$(run "$build" "$engine" empty) || exit 1
	line="$build $engine"
	for shape in $shapes; do
		n=$(run "$build" "$engine" "$shape") || exit 1
		line="$line $(awk -v n="$n" -v z="$zero" -v s="$(wc -c <"$work/$shape.txt")" 'BEGIN { printf "%.3f", (n - z) / s }')"
	done
	echo "$line"
done <"$work/rows" >"$work/measured" || exit 1

# The table of bounds beside the measured one, cell by cell.
echo "$bounds" | awk -v margin=$margin -v measured="$work/measured" '
	NF && !head { head = $0; nf = NF; next }
	NF {
		key = $1 " " $2
		for (i = 3; i <= NF; i++) bound[key, i] = $i
		rows[++nr] = key
	}
	END {
		while ((getline line < measured) > 0) {
			split(line, f, " ")
			m[f[1] " " f[2]] = line
		}
		split(head, h, " ")
		printf "%-22s", h[1] " " h[2]
		for (i = 3; i <= nf; i++) printf " %14s", h[i]
		printf "\n"
		for (r = 1; r <= nr; r++) {
			key = rows[r]
			if (!(key in m)) { printf "%s: not measured\n", key; bad++; continue }
			split(m[key], f, " ")
			printf "%-22s", key
			for (i = 3; i <= nf; i++) {
				flag = " "
				if (f[i] > bound[key, i]) { flag = "!"; over++ }
				else if (f[i] * margin * margin < bound[key, i]) { flag = "?"; stale++ }
				printf " %6.3f/%6.3f%s", f[i], bound[key, i], flag
			}
			printf "\n"
		}
		if (over) printf "! %d over their bounds: more work a byte than when the bounds were set\n", over
		if (stale) printf "? %d bounds more than %.0f%% over the count: stale, they would let such a loss through\n", stale, (margin * margin - 1) * 100
		if (over || stale || bad) {
			printf "\nThe bounds as measured, with %.0f%% more:\n\n%-13s %-8s", (margin - 1) * 100, h[1], h[2]
			for (i = 3; i <= nf; i++) printf " %9s", h[i]
			printf "\n"
			for (r = 1; r <= nr; r++) {
				split(m[rows[r]], f, " ")
				printf "%-13s %-8s", f[1], f[2]
				for (i = 3; i <= nf; i++) printf " %9.3f", int(f[i] * margin * 1000 + 0.999) / 1000
				printf "\n"
			}
			exit 1
		}
	}'
