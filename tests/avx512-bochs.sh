#!/bin/sh
# The AVX-512 engine on any x86-64 machine: Bochs emulates an Ice Lake
# processor, which has AVX-512 BW and VBMI2, and boots a small Linux whose
# init runs the engine test, which must run avx512 there and first checks
# the emulator's compress instruction.  It reports on the emulated serial
# port.  A build for coverage sends its counts back the same way.
#
#   avx512-bochs.sh --require-all=ON|OFF ENGINE-TEST WORKDIR SHARE BUILD [KERNEL]
#
# SHARE k runs every k-th input of each of the engine test's sweeps but
# the byte table, and every 4k-th of its costly sweeps (the emulator is
# slow), as the test says.  Counts a coverage build sends back are
# unpacked in WORKDIR/counts, under the path they were written to, and
# only those of files under BUILD are kept there, for tests/coverage.sh:
# they do not replace the build's own, which hold the counts of the same
# program's other runs.  Needs the Debian packages bochs, bochsbios,
# vgabios, bochs-term, busybox-static, isolinux, syslinux-common, xorriso
# and cpio, and a kernel: the cloud flavour's image, unpacked to
# /var/cache/unprompt by .ci/deps (or named by KERNEL).  Where any is
# missing this is a skip, or where the build requires all tools
# (UNPROMPT_REQUIRE_ALL) a failure.
. "$(dirname "$0")/lib.sh"
engines=$1 work=$2 share=$3 build=$4 kernel=$5

missing=
for tool in bochs script xorriso cpio gzip; do
	command -v $tool >/dev/null || missing="$missing $tool"
done
busybox=/bin/busybox
isolinux=/usr/lib/ISOLINUX/isolinux.bin
ldlinux=/usr/lib/syslinux/modules/bios/ldlinux.c32
bios=/usr/share/bochs/BIOS-bochs-latest
vgabios=/usr/share/vgabios/vgabios.bin
[ -n "$kernel" ] || kernel=$(ls /var/cache/unprompt/vmlinuz-* 2>/dev/null | head -1)
for f in $busybox $isolinux $ldlinux $bios $vgabios $kernel; do
	[ -f "$f" ] || missing="$missing $f"
done
[ -n "$kernel" ] || missing="$missing kernel"
[ -f /usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_term_gui.so ] || missing="$missing bochs-term"
[ -z "$missing" ] || missing "$missing (bash .ci/deps installs them)"

rm -rf "$work"
mkdir -p "$work/root/bin" "$work/root/proc" "$work/root/dev" "$work/iso/isolinux" || exit 1
cp "$busybox" "$work/root/bin/busybox"
for applet in sh mount sleep poweroff find tar base64; do
	ln -s busybox "$work/root/bin/$applet"
done
cp "$engines" "$work/root/engines"
cat >"$work/root/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t devtmpfs dev /dev
/engines --must-run=avx512 --share=SHARE
echo "guest: exit $?"
# A build for coverage leaves its counts where it was built: they go out
# on the console too.
counts=$(find / -xdev -name '*.gcda')
if [ -n "$counts" ]; then
	echo "gcda-begin"
	tar cf - $counts 2>/dev/null | base64
	echo "gcda-end"
fi
sleep 2
poweroff -f
EOF
sed -i "s/=SHARE\$/=$share/" "$work/root/init"
chmod +x "$work/root/init"
(cd "$work/root" && find . | cpio -o -H newc 2>/dev/null | gzip -1) >"$work/iso/initrd.gz" || exit 1
cp "$kernel" "$work/iso/vmlinuz"
cp "$isolinux" "$ldlinux" "$work/iso/isolinux/"
# Bochs reports PKRU without its XSAVE area, and FSRM with fast strings
# off: the kernel is told to use neither.
cat >"$work/iso/isolinux/isolinux.cfg" <<'EOF'
default guest
prompt 0
label guest
  kernel /vmlinuz
  initrd /initrd.gz
  append console=ttyS0 nokaslr quiet clearcpuid=pku,xsaves,xsavec,fsrm
EOF
xorriso -as mkisofs -quiet -o "$work/boot.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
	-no-emul-boot -boot-load-size 4 -boot-info-table "$work/iso" >"$work/xorriso.log" 2>&1 ||
	{ cat "$work/xorriso.log"; exit 1; }

cat >"$work/bochsrc" <<EOF
megs: 512
cpu: model=corei7_icelake_u, ips=200000000
romimage: file=$bios
vgaromimage: file=$vgabios
ata0-master: type=cdrom, path=$work/boot.iso, status=inserted
boot: cdrom
com1: enabled=1, mode=file, dev=$work/serial.txt
display_library: term
log: $work/bochs.log
panic: action=fatal
error: action=report
info: action=ignore
debug: action=ignore
clock: sync=none, time0=local
EOF
# Debian's Bochs has a debugger, which waits for a command at start, and
# no display without a terminal: it gets "c" and a pseudo-terminal.
echo c >"$work/rc"
(cd "$work" && timeout -k 30 1500 script -qfec "bochs -q -f bochsrc -rc rc" /dev/null \
	</dev/null >"$work/terminal.log" 2>&1)
rc=$?

# The serial console ends its lines with CR LF.
tr -d '\r' <"$work/serial.txt" >"$work/serial.log" 2>/dev/null
# What the guest said, up to the counts of a coverage build.
sed -n '/^gcda-begin$/q;p' "$work/serial.log"
result=$(grep -a '^guest: exit [0-9]*$' "$work/serial.log" | awk '{ print $3 }')
if [ -z "$result" ]; then
	echo "no result from the guest (bochs and timeout exit $rc); the end of its serial output:"
	tail -c 2000 "$work/serial.log"
	exit 1
fi
if grep -a -q '^gcda-end$' "$work/serial.log"; then
	# What the guest sends is unpacked here, never into /: tar keeps its
	# members inside the folder, and only counts of objects in the build
	# are kept.
	mkdir -p "$work/counts"
	sed -n '/^gcda-begin$/,/^gcda-end$/p' "$work/serial.log" | sed '1d;$d' | base64 -d |
		tar xf - -C "$work/counts" --no-same-owner ||
		{ echo "the coverage counts from the guest do not unpack"; exit 1; }
	build=$(cd "$build" && pwd -P)
	(cd "$work/counts" && find . -type f) | while read -r f; do
		dest=${f#.}
		case "$dest" in
		*..*) ;;
		"$build"/*.gcda) continue ;;
		esac
		echo "ignored counts from the guest for $dest, outside the build"
		rm -f "$work/counts/$f"
	done
	echo "coverage counts of the guest's run are in $work/counts"
fi
case $result in
0) ;;
77) grep -a -q '^skip: the emulator' "$work/serial.log" && exit 77; exit 1 ;;
*) exit 1 ;;
esac
