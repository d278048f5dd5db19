#!/bin/sh
# No jump of an engine's code (each engine's skim function)
# crosses or ends at a 32-byte edge, where Intel processors from Skylake
# to Cascade Lake, with their jump erratum mended, decode the loop around
# it slowly: the build pads them away.  And it calls nothing but memchr:
# its scan and windows are inlined whole, which GCC declines without a
# word where a function of the engine's target region would go into one
# compiled for less, and clang where a region's method is not small.
# Clang's builds (macOS's) call SSSE3's pack, packcalled, the one rare
# path left out of line for them.  Fails when the engines are gone from
# the symbols, too, since then it would test nothing.
#
#   jumps.sh --require-all=ON|OFF BINARY...
. "$(dirname "$0")/lib.sh"
command -v objdump >/dev/null || missing "objdump (Debian package binutils)"
status=0
for bin in "$@"; do
	allowed='memchr|__asan_|__ubsan_|__sanitizer_|__gcov_'
	if readelf -p .comment "$bin" 2>/dev/null | grep -q clang; then
		allowed="$allowed|packcalled"
	fi
	objdump -d --no-show-raw-insn "$bin" | awk -v bin="$bin" -v allowed="$allowed" '
		function hex(s,  n, i) {
			n = 0
			for (i = 1; i <= length(s); i++)
				n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
			return n
		}
		# A function header: "0000000000002710 <name>:".
		/^[0-9a-f]+ <.*>:$/ {
			inside = $2 ~ /skimEv>:$/
			if (inside) { engines++; name = substr($2, 2, length($2) - 3) }
			last = ""
			next
		}
		!inside { next }
		/^ *[0-9a-f]+:/ {
			at = hex(substr($1, 1, length($1) - 1))
			# The jump before ends where this instruction starts.
			edge = int(at / 32) * 32
			if (last != "" && edge > last) {
				printf "%s: %s: the jump at %s reaches a 32-byte edge\n", bin, name, lasthex > "/dev/stderr"
				bad++
			}
			# Besides memchr, only the runtimes of the sanitizers and of coverage,
			# in the builds instrumented for them, and the rare path of clang builds.
			if ($2 ~ /^call/ && $0 !~ allowed) {
				printf "%s: %s: the call at %s leaves the engine: %s\n", bin, name, substr($1, 1, length($1) - 1), $NF > "/dev/stderr"
				bad++
			}
			jumps += $2 ~ /^j/
			last = $2 ~ /^j/ ? at : ""
			lasthex = substr($1, 1, length($1) - 1)
		}
		END {
			if (!engines) { print bin ": no engine code (no skim function) to look at" > "/dev/stderr"; exit 1 }
			printf "%s: %d engines, %d jumps, %d at an edge or calls out\n", bin, engines, jumps, bad
			exit bad > 0
		}' || status=1
done
exit $status
