#!/bin/sh
# cpack -G DEB builds a package holding /usr/bin/unprompt, the compressed
# man page, the copyright file and the changelog, with dependencies found
# by dpkg-shlibdeps; lintian finds no error and no warning in it, and the
# binary unpacked from it works.
. "$(dirname "$0")/lib.sh"
build=$1 examples=$2
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
	command -v $tool >/dev/null || missing "$tool (Debian packages dpkg-dev, lintian)"
done
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }
deb=$(ls "$tmp"/*.deb) || exit 1
status=0
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/unprompt ./usr/share/man/man1/unprompt.1.gz ./usr/share/doc/unprompt/copyright \
	./usr/share/doc/unprompt/changelog.gz; do
	echo "$contents" | grep -q " $f\$" || { echo "package lacks $f"; status=1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libc6 (>=' || { echo "Depends: '$depends', want libc6 from shlibdeps"; status=1; }
[ "$(dpkg-deb -f "$deb" Package)" = unprompt ] || status=1
dpkg-deb -f "$deb" Description | grep -q 'session transcript' || { echo "no description"; status=1; }
# The maintainer address is a placeholder until there is a real one.
lintian "$deb" >"$tmp/lintian" 2>&1
cat "$tmp/lintian"
if grep '^[EW]: ' "$tmp/lintian" | grep -v -e 'mail-host' -e 'maintainer-address' | grep -q .; then
	echo "lintian reports errors or warnings"
	status=1
fi
dpkg-deb -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/unprompt" <"$examples/session.txt" | cmp - "$examples/session.clean.txt" || status=1
exit $status
