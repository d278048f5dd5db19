#!/bin/sh
# The shipped sample transcript must clean to exactly the shipped result.
. "$(dirname "$0")/lib.sh"
bin=$1 dir=$2
"$bin" < "$dir/session.txt" | cmp - "$dir/session.clean.txt"
