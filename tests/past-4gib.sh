#!/bin/sh
# More than 4 GiB in and out through pipes: every byte must come through,
# so no counter or offset may be 32 bits wide.
. "$(dirname "$0")/lib.sh"
bin=$1
# A 186-byte block: three 60-byte output lines and a prompt line.
line=$(printf '%059d' 0 | tr 0 x)
block=$(printf '%s\n%s\n%s\n> cmd' "$line" "$line" "$line")
blocks=24000000  # 4.46 GB in, 4.32 GB out
got=$(yes "$block" | head -c $((blocks * 186)) | "$bin" | wc -c)
want=$((blocks * 180))
[ "$got" -eq "$want" ] || { echo "got $got output bytes, want $want"; exit 1; }
