#!/bin/sh
# cmake --install into a temporary prefix gives a working binary and a
# man page where man(1) looks for it: from the suite's build, and from
# one that built the tool alone, as the README's first line does.
build=$1 examples=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/usr" >/dev/null || exit 1
"$tmp/usr/bin/unprompt" <"$examples/session.txt" | cmp - "$examples/session.clean.txt" || exit 1
page=$(find "$tmp/usr" -path '*/man1/unprompt.1.gz')
[ -n "$page" ] || { echo "no man page installed:"; find "$tmp"; exit 1; }
gzip -dc "$page" | grep -q '^\.Nm unprompt$' || { echo "installed man page is not ours"; exit 1; }
cmake -S "$examples/.." -B "$tmp/alone" -DBUILD_TESTING=OFF >/dev/null || exit 1
cmake --build "$tmp/alone" --target unprompt >/dev/null || exit 1
cmake --install "$tmp/alone" --prefix "$tmp/alone-usr" >/dev/null || { echo "no install after building the tool alone"; exit 1; }
[ -f "$tmp/alone-usr/share/man/man1/unprompt.1.gz" ] || { echo "no man page installed after building the tool alone"; exit 1; }
