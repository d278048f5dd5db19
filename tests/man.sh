#!/bin/sh
# The man page must lint clean, and every example in it must print what
# the page says it prints.
. "$(dirname "$0")/lib.sh"
bin=$1 page=$2 examples=$3
command -v mandoc >/dev/null || missing "mandoc (Debian package mandoc)"

# Style messages about cross-references depend on which pages this
# machine has installed, not on the page itself.
lint=$(mandoc -T lint -W style "$page" 2>&1 | grep -v -e 'referenced manual not found' -e 'outdated mandoc.db')
if [ -n "$lint" ]; then
	echo "$lint"
	exit 1
fi

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
ln -s "$bin" "$tmp/bin/unprompt"
cp "$examples/session.txt" "$tmp/session.log"

# In each literal display, a line "$ command" is run and the lines up to
# the next command or the end of the display are its expected output.
# Undo roff's escaping of the backslash first.
sed 's/\\e/\\/g' "$page" | awk -v dir="$tmp" '
	/^\.Bd -literal/ { inblock = 1; next }
	/^\.Ed/ { inblock = 0; next }
	!inblock { next }
	/^\$ / { n++; print substr($0, 3) > (dir "/cmd" n); printf "" > (dir "/want" n); next }
	n { print > (dir "/want" n) }
	END { print n > (dir "/count") }'

count=$(cat "$tmp/count")
[ "$count" -gt 0 ] || { echo "no examples found"; exit 1; }
status=0
i=1
while [ "$i" -le "$count" ]; do
	(cd "$tmp" && PATH="$tmp/bin:$PATH" sh "cmd$i") >"$tmp/got$i" 2>&1
	if ! cmp -s "$tmp/got$i" "$tmp/want$i"; then
		printf "example: %s\n" "$(cat "$tmp/cmd$i")"
		diff "$tmp/want$i" "$tmp/got$i"
		status=1
	fi
	i=$((i + 1))
done
# The last example writes its result to a file.
cmp -s "$tmp/session.txt" "$examples/session.clean.txt" || { echo "session.txt differs"; status=1; }
echo "$count examples checked"
exit $status
