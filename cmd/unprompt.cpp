// unprompt: clean the captured transcript of an interactive session.
//
// Lines that echo what was typed begin with the prompt byte '>' or the
// continuation byte '+' and are dropped.  A comment line, the prompt byte,
// one space and '#', passes the text behind the '#'; every other line
// passes whole.  Inside passed text three control bytes act: ACK turns
// strip mode on, BEL turns it off, and BS turns it off and, standing right
// behind a comment's '#', joins the comment onto the output line before.
// In strip mode a passed line loses its leading spaces and its double
// quotes.
//
// The newline that ends a passed line is held back and written only when
// more passed text follows.  That is what lets a later comment join the
// line before it, and it is why the end of input writes one newline of its
// own: the one still held, or the one a last line without newline lacked.
//
// The work is done in one pass over fixed buffers, so lines of any length
// pass in constant memory.  The byte-at-a-time logic of eatline,
// passthrough and main, which comes first, is the whole definition of the
// filter.  The fast path behind it, skim, does the same on whole runs of
// a buffer at once, and hands back to the byte logic whatever it cannot
// decide from the bytes in the buffer.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <unistd.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#endif

// The vector code: on x86-64 an SSE2 scan (SSE2 is part of it), and AVX2
// scans and AVX2 and AVX-512 windows, compiled in for their targets and
// chosen at run time; on little-endian aarch64, where NEON is always
// there, NEON scans and windows.  Every other processor, and any build with
// UNPROMPT_PORTABLE, runs plain C++.  A test build with UNPROMPT_SIMDE
// runs the NEON code on any processor through SIMDe's portable NEON, so
// that it can run natively under the sanitizers.
#if defined(UNPROMPT_SIMDE)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#define UNPROMPT_NEON 1
#elif !defined(UNPROMPT_PORTABLE) && defined(__GNUC__)
#if defined(__x86_64__)
#include <immintrin.h>
#define UNPROMPT_X86 1
#elif defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define UNPROMPT_NEON 1
#endif
#endif

// The size of a read, 128 KiB unless a build asks for another; the
// build takes its tests' block size from this line.
#ifndef UNPROMPT_BUFSZ
#define UNPROMPT_BUFSZ 131072
#endif

// The filter state; the routines pass the current byte to each other in c.
int c;       // current input byte 0..255, or EOF
int strip;   // strip mode: drop leading spaces and double quotes
int holdnl;  // a passed line's newline has been read and not yet written

// Kept in the binary, unreferenced, for what(1).
[[gnu::used]] static const char whatssi[] =
    "@(#)unprompt.cpp version 3.9 created 10/30/92 ";

namespace {

enum : int { ACK = 0x06, BEL = 0x07, BS = 0x08 };

constexpr std::size_t bufsz = UNPROMPT_BUFSZ;

unsigned char ibuf[bufsz];
const unsigned char *ip = ibuf;  // next unread byte
const unsigned char *ie = ibuf;  // end of the bytes read
// The last newline of the block in ibuf, for the fast path to find
// once a block: null until it has looked, ibuf where there is none.
const unsigned char *lastnl;

// The output buffer holds a little more than an input block: a block never
// gives more output than its own bytes and one held newline, and fill
// flushes it before every read, so the output of a block always fits.
// Neither put nor the fast path checks for room: the 64 bytes more are
// what a store of the fast path may write past the bytes it keeps.
constexpr std::size_t obufsz = bufsz + 64;
unsigned char obuf[obufsz];
unsigned char *op = obuf;  // end of the bytes waiting to be written

bool ended;  // the end of input, or a read error, has been met
int rerr;    // errno of the read error that ended the input, if any

// The one way to fail: a line on stderr and exit status 1 (77 only where a
// test build cannot run the engine it was built for).
[[noreturn]] void die(const char *what, const char *why, int status = 1)
{
	char msg[256];
	std::size_t n = 0;
	const char *parts[] = {"unprompt: ", what, ": ", why};
	for (const char *s : parts)
		for (; *s && n < sizeof msg - 1; s++)
			msg[n++] = *s;
	msg[n++] = '\n';
	// Nothing can be done if stderr itself fails.
	if (write(2, msg, n) < 0) {
	}
	std::exit(status);
}

#if defined(_WIN32)
// The C runtime opens the standard descriptors in text mode, which would
// add a CR to every newline written, drop the CR of every CR LF read and
// end the input at a Ctrl-Z byte.  Transcripts are bytes: all three are
// switched to binary before anything is read or written.
void binarymode()
{
	_setmode(0, _O_BINARY);
	_setmode(1, _O_BINARY);
	_setmode(2, _O_BINARY);
}

// Pipes and files block there, so nothing ever needs a wait.
enum : short { POLLIN, POLLOUT };
void await(int, short) {}

// The runtime reports a write to a pipe whose reader has gone as EINVAL,
// and what Windows said of it is not always left to ask: EINVAL from a
// write to a pipe is that, and nothing else.
int writeerrno()
{
	const int e = errno;
	const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(1));
	return e == EINVAL && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE ? EPIPE : e;
}
#else
void binarymode() {}

// Sleep until fd is ready instead of spinning on a non-blocking descriptor.
void await(int fd, short events)
{
	struct pollfd p = {fd, events, 0};
	while (poll(&p, 1, -1) < 0 && errno == EINTR) {
	}
}

int writeerrno()
{
	return errno;
}
#endif

// Write all pending output, continuing short writes.
void flush()
{
	const unsigned char *p = obuf;
	while (p < op) {
		const auto n = write(1, p, static_cast<unsigned>(op - p));
		const int err = n < 0 ? writeerrno() : EIO;
		if (n > 0)
			p += n;
		else if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK))
			await(1, POLLOUT);
		else if (n == 0 || err != EINTR)
			die("write error", std::strerror(err));
	}
	op = obuf;
}

// Refill the input buffer and return its first byte, or EOF.  Pending
// output goes out first, so that a live pipeline sees every line as soon
// as it can be written rather than when the next block arrives.  A read
// error ends the input like the end of input does; main reports it once
// the output is complete.
int fill()
{
	if (ended)
		return EOF;
	flush();
	for (;;) {
		const auto n = read(0, ibuf, static_cast<unsigned>(bufsz));
		if (n > 0) {
			ip = ibuf + 1;
			ie = ibuf + n;
			lastnl = nullptr;
			return ibuf[0];
		}
		if (n == 0)
			break;
		if (errno == EAGAIN || errno == EWOULDBLOCK)
			await(0, POLLIN);
		else if (errno != EINTR) {
			rerr = errno;
			break;
		}
	}
	ended = true;
	ip = ie = ibuf;
	return EOF;
}

inline int get()
{
	return ip < ie ? *ip++ : fill();
}

// No check for room: fill flushes obuf before every read, and a block
// gives no more output than its bytes and the newline held from before.
inline void put(int b)
{
	*op++ = static_cast<unsigned char>(b);
}

// Discard the rest of the line, its newline included: what is buffered of
// it goes in one search.
void eatline()
{
	while (c != '\n' && c != EOF) {
		if (const void *nl = std::memchr(ip, '\n', static_cast<std::size_t>(ie - ip))) {
			ip = static_cast<const unsigned char *>(nl) + 1;
			c = '\n';
			return;
		}
		ip = ie;
		c = get();
	}
}

void skim();  // the fast path, below main

// Copy one piece of passed text, starting with the byte in c: write the
// newline owed to the previous passed line, hold back this line's own, and
// obey strip mode and the control bytes.
void passthrough()
{
	if (holdnl)
		put('\n');
	holdnl = 0;
	if (strip)
		while (c == ' ')
			c = get();
	for (;;) {
		switch (c) {
		case ACK:
			strip = 1;
			eatline();
			return;
		case BEL:
			strip = 0;
			eatline();
			return;
		case BS:
			strip = 0;
			break;
		case '\n':
			holdnl = 1;
			return;
		case EOF:
			return;
		case '"':
			if (!strip)
				put(c);
			break;
		default:
			put(c);
			break;
		}
		skim();
		c = get();
	}
}

void testhooks(int argc, char **argv);  // nothing, but in test builds

}  // namespace

// Classify each line by its first bytes: a prompt line is dropped, a
// comment line passes the text behind its "#", a text line passes whole.
int main(int argc, char **argv)
{
	binarymode();
	testhooks(argc, argv);
	strip = 0;
	holdnl = 0;
	while ((c = get()) != EOF) {
		if (c != '>' && c != '+') {
			passthrough();
			continue;
		}
		if ((c = get()) != ' ' || (c = get()) != '#') {
			eatline();
			continue;
		}
		if ((c = get()) == BS)
			holdnl = 0;
		passthrough();
	}
	put('\n');
	flush();
	// A deferred write error can still surface when the output is closed.
	if (close(1) < 0 && errno != EINTR)
		die("write error", std::strerror(errno));
	if (rerr)
		die("read error", std::strerror(rerr));
	return 0;
}

// The fast path.  Everything below does what the byte loop above would do,
// on whole runs of the input buffer, and is reached only through skim,
// which hands the buffer to the engine this processor runs best.  In
// reading order: skimwith, the fast path of one engine; the scan between
// windows, copyrun; the windows, written once over a backend; the code of
// each processor family, in a block of its own; the engine table.
namespace {

// An engine: a scan, and windows where the processor has the vectors for
// them.  Its name says both, as "windows+scan".
struct engine {
	const char *name;
	const char *needs;  // the processor features it needs, as the compiler names them
	bool runs;          // this processor has all of them
	void (*skim)();     // skimwith, for this engine
};
extern const engine *const eng;  // the one chosen, at the end of the file

// The first eight bytes at p as a number, the first byte lowest, on
// either byte order; compilers make one load of it, with a byte swap on a
// big-endian processor.  Written out, not as a loop, which GCC does not
// always merge.
[[maybe_unused]] inline std::uint64_t word(const unsigned char *p)
{
	using u = std::uint64_t;
	return u(p[0]) | u(p[1]) << 8 | u(p[2]) << 16 | u(p[3]) << 24 | u(p[4]) << 32 | u(p[5]) << 40 | u(p[6]) << 48 |
	       u(p[7]) << 56;
}

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// The top bit of each byte of w that is below k, for k up to 0x80, and of
// no other: exact, since with each top bit kept out of the sum no byte
// carries into the next.
inline std::uint64_t below(std::uint64_t w, unsigned k)
{
	return ~(((w & ~highs) + ones * (0x80 - k)) | w) & highs;
}

// The top bits of the bytes of w that are b.
[[maybe_unused]] inline std::uint64_t bytes(std::uint64_t w, unsigned char b)
{
	return below(w ^ ones * b, 1);
}

// The lowest set bit of x, 64 for none; the highest, for x not zero.
inline unsigned ctz64(std::uint64_t x)
{
#if defined(__GNUC__)
	return x ? static_cast<unsigned>(__builtin_ctzll(x)) : 64;
#else
	unsigned n = 0;
	for (; n < 64 && !(x >> n & 1); n++) {
	}
	return n;
#endif
}

[[maybe_unused]] inline unsigned top64(std::uint64_t x)
{
#if defined(__GNUC__)
	return 63 - static_cast<unsigned>(__builtin_clzll(x));
#else
	unsigned n = 63;
	for (; !(x >> n & 1); n--) {
	}
	return n;
#endif
}

// ACK, BEL and BS are the bytes 0, 1 or 2 above ACK, compared unsigned:
// every scan and window tests them so, the vector ones lane by lane.
constexpr unsigned ctlspan = BS - ACK;

inline bool control(unsigned b)
{
	return b - ACK <= ctlspan;
}

// Whether a newline in front of next has to wait for skim to decide it:
// the line behind it opens with a prompt byte, or in strip mode with
// spaces to drop.  Behind any other newline is passed text, and passing
// it begins by writing the held newline, so the scans copy that newline at
// once.
template <bool stripping>
inline bool held(unsigned char next)
{
	return next == '>' || next == '+' || (stripping && next == ' ');
}

// Windows stop where they must decide nothing for a while.
constexpr int restafterstop = 16;

template <class S, bool stripping>
const unsigned char *copyrun(const unsigned char *p, const unsigned char *e, unsigned char *&out);
template <class S> const unsigned char *findnl(const unsigned char *p, const unsigned char *e);
template <class S> const unsigned char *findlastnl(const unsigned char *b, const unsigned char *e);
template <class V, bool stripping>
const unsigned char *windows(const unsigned char *p, const unsigned char *e, const unsigned char *lastnl,
                             unsigned char *&out);

// The first non-space at or after p, or e if the spaces run to the end.
inline const unsigned char *spaces(const unsigned char *p, const unsigned char *e)
{
	while (p < e && *p == ' ')
		p++;
	return p;
}

// For an engine without windows.
struct nowindows;

// The fast path of passthrough, for an engine: its scan S and its window
// backend W.  Called inside passed text with no newline held, it does
// what the byte loop, eatline and main would do with the buffered input
// for as long as the outcome does not hang on bytes not yet read, and it
// leaves ip at the first byte that needs the byte loop: a control byte,
// or a newline whose fate it cannot tell from the buffer.  At a newline in
// front of a prompt line it skips that line and goes on at the prompt
// line's own newline, which then stands for the held one.
//
// It stores without checking for room: fill flushes obuf before every
// read, and a block gives no more output than its own bytes and the one
// newline held from before it, while obuf holds 64 bytes more than a
// block, the most that a store writes past the bytes it keeps.
template <class S, class W>
[[gnu::always_inline]] inline void skimwith()
{
	const unsigned char *p = ip;
	const unsigned char *const e = ie;
	unsigned char *o = op;
	bool stripping = strip;  // a local copy, which stores through o cannot alias
	constexpr bool windowed = !std::is_same_v<W, nowindows>;
	int rest = 0;  // decisions to leave to the scan before windows again
	for (;;) {
		// Where windows keep stopping at once (on lines of a few bytes,
		// or a control byte in every window) their cost is all loss:
		// give them a rest.  They need the block's last newline, looked
		// for once a block, but not from inside a line longer than a
		// window: in a block that is all one line there is none, and the
		// scan alone is faster there.
		if constexpr (windowed)
			if (--rest < 0 && (lastnl || e - p < 128 || findnl<S>(p, p + 64))) {
				if (!lastnl) {
					const unsigned char *nl = findlastnl<S>(ibuf, e);
					lastnl = nl ? nl : ibuf;
				}
				const unsigned char *q =
				    stripping ? windows<W, true>(p, e, lastnl, o) : windows<W, false>(p, e, lastnl, o);
				rest = q == p ? restafterstop : 0;
				p = q;
			}
		p = stripping ? copyrun<S, true>(p, e, o) : copyrun<S, false>(p, e, o);
		if (p == e)
			break;
		if (*p == '"') {  // strip mode drops it
			p++;
			continue;
		}
		if (*p != '\n' || e - p < 2)
			break;
		if (p[1] == ' ') {  // strip mode: the next line's leading spaces go
			const unsigned char *q = spaces(p + 2, e);
			if (q == e)
				break;
			*o++ = '\n';
			p = q;
			continue;
		}
		// The prefix and the byte behind it must have been read: past
		// the end of a short read lie bytes of the block before.
		if (e - p < 5)
			break;
		if (p[2] == ' ' && p[3] == '#') {  // a comment line
			if (p[4] == BS) {  // joined: the held newline is dropped
				stripping = false;
				p += 5;
				continue;
			}
			const unsigned char *q = stripping ? spaces(p + 4, e) : p + 4;
			if (q == e)
				break;
			*o++ = '\n';
			p = q;
			continue;
		}
		const unsigned char *q = findnl<S>(p + 2, e);
		if (!q)
			break;
		p = q;
	}
	ip = p;
	op = o;
	strip = stripping;
}

// The scans.  A vector scan S gives
//   width, bits     the bytes it looks at a step, and the bits a byte in
//                   its masks, lowest byte first;
//   newlines(p)     the mask of the newlines among the width bytes at p;
//   stops<stripping>(p, o)  the mask of the bytes among them that stop
//                   copyrun: control bytes, a newline that held picks, in
//                   strip mode a double quote; it stores the bytes at o
//                   first, and reads width + 1 bytes.
// Each gives them from its processor's vector operations, which its
// windows use too.  The portable scan, words, has none of this:
// vector = false.

// The two steps of every vector scan, spelled once and expanded in each
// scan, inside its own target region, from its vector operations: load,
// store, eq, bor, band, control and mask.  A template shared by all would
// be compiled outside every region, where clang lets no AVX vector pass.
#define SCAN_STEPS                                                                                 \
	static std::uint64_t newlines(const unsigned char *p) { return mask(eq(load(p), '\n')); }   \
	template <bool stripping>                                                                  \
	static std::uint64_t stops(const unsigned char *p, unsigned char *o)                       \
	{                                                                                          \
		const vec v = load(p), w = load(p + 1);                                                \
		store(o, v);                                                                           \
		vec stop = control(v), next = bor(eq(w, '>'), eq(w, '+'));                             \
		if constexpr (stripping) {                                                             \
			stop = bor(stop, eq(v, '"'));                                                      \
			next = bor(next, eq(w, ' '));                                                      \
		}                                                                                      \
		return mask(bor(stop, band(eq(v, '\n'), next)));                                       \
	}

// Copy bytes from p to o up to the first one that needs a decision, and
// return where that is: ACK or BEL, a BS or a double quote in strip mode,
// or a newline whose successor held picks or is not in the buffer.  A
// newline followed by anything else is copied: the line behind it is
// passed text too.  Outside strip mode a BS only has to vanish.
//
// The scans store a step before they test it: what lands behind the
// stopping point is overwritten later, and the store stays inside obuf,
// since more bytes than a step are left.  Where a scan stops, the byte
// loop behind it stops at the same byte.
template <class S, bool stripping>
[[gnu::always_inline]] inline const unsigned char *copyrun(const unsigned char *p, const unsigned char *e,
                                                           unsigned char *&out)
{
	unsigned char *o = out;  // a local, which the stores through it cannot alias
	if constexpr (S::vector) {
		while (e - p > std::ptrdiff_t(S::width)) {
			if (const std::uint64_t m = S::template stops<stripping>(p, o)) {
				const unsigned k = ctz64(m) / S::bits;
				o += k;
				p += k;
				if (stripping || *p != BS)
					break;
				p++;
			} else {
				p += S::width;
				o += S::width;
			}
		}
	} else {
		// Two words at a time.  The bytes that may stop the scan, those
		// below 0x0B, where newlines and control bytes lie (and in strip
		// mode the double quotes), are found exactly; those of the first
		// word that has any are then decided in turn: tab, NUL and the
		// like are ordinary bytes, and newlines in front of passed text
		// are copied already.
		auto suspects = [](std::uint64_t w) { return below(w, 0x0B) | (stripping ? bytes(w, '"') : 0); };
		while (e - p > 16) {
			std::uint64_t m = suspects(word(p));
			const std::uint64_t next = suspects(word(p + 8));
			std::memcpy(o, p, 16);
			if (!m) {
				p += 8;
				o += 8;
				if (!next) {
					p += 8;
					o += 8;
					continue;
				}
				m = next;
			}
			unsigned k = 0;
			for (; m; m &= m - 1) {
				k = ctz64(m) / 8;
				const unsigned b = p[k];
				if (b == '\n' ? held<stripping>(p[k + 1]) : control(b) || b == '"')
					break;
			}
			if (!m) {
				p += 8;
				o += 8;
				continue;
			}
			o += k;
			p += k;
			if (stripping || *p != BS)
				break;
			p++;
		}
	}
	for (; p < e; p++) {
		const unsigned b = *p;
		if (b == BS && !stripping)
			continue;
		if (control(b) || (b == '"' && stripping))
			break;
		if (b == '\n' && (p + 1 == e || held<stripping>(p[1])))
			break;
		*o++ = static_cast<unsigned char>(b);
	}
	out = o;
	return p;
}

// The first newline in [p, e), or null.  Prompt lines are short, so an
// inline loop beats a call to memchr.
template <class S>
[[gnu::always_inline]] inline const unsigned char *findnl(const unsigned char *p, const unsigned char *e)
{
	if constexpr (S::vector) {
		for (; e - p >= std::ptrdiff_t(S::width); p += S::width)
			if (const std::uint64_t m = S::newlines(p))
				return p + ctz64(m) / S::bits;
	} else {
		for (; e - p >= 8; p += 8)
			if (const std::uint64_t m = bytes(word(p), '\n'))
				return p + ctz64(m) / 8;
	}
	for (; p < e; p++)
		if (*p == '\n')
			return p;
	return nullptr;
}

// The last newline in [b, e), or null, searched from the end, since
// lines of text mostly end near the end of a block.  Inside a line longer
// than a block there is none, and the whole block is read for nothing, at
// the scan's speed.
template <class S>
[[gnu::always_inline]] inline const unsigned char *findlastnl(const unsigned char *b, const unsigned char *e)
{
	if constexpr (S::vector) {
		for (; e - b >= std::ptrdiff_t(S::width); e -= S::width)
			if (const std::uint64_t m = S::newlines(e - S::width))
				return e - S::width + top64(m) / S::bits;
	} else {
		for (; e - b >= 8; e -= 8)
			if (const std::uint64_t m = bytes(word(e - 8), '\n'))
				return e - 8 + top64(m) / 8;
	}
	while (e > b)
		if (*--e == '\n')
			return e;
	return nullptr;
}

// The windows: the filter on 64 bytes of input at a time, as bit masks
// with bit i for byte i of the window, and one step that stores the kept
// bytes.  It is written once, over a backend V.  A backend must give
//   V(p)            the 64 bytes at p, loaded;
//   eq(b, k)        the mask of the bytes equal to b, k bytes on (bit i
//                   for byte p[i + k]), for k up to 4;
//   store(keep, o)  the bytes under keep, packed at o, returning their
//                   end; it may write 64 bytes at o, and read up to 128
//                   bytes from p;
// and may give, faster, what backend<V> builds from eq:
//   either(a, b, k) eq(a, k) | eq(b, k);
//   ctl()           the control bytes;
//   quiet()         false where the window holds a control byte or has
//                   a '#' three bytes on; it may say false more often.
template <class V>
struct backend {
	[[gnu::always_inline]] std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		return self().eq(a, k) | self().eq(b, k);
	}
	[[gnu::always_inline]] std::uint64_t ctl() const { return self().eq(ACK) | self().eq(BEL) | self().eq(BS); }
	[[gnu::always_inline]] bool quiet() const { return !(ctl() | self().eq('#', 3)); }

private:
	const V &self() const { return static_cast<const V &>(*this); }
};

// Whether keep is one run of bytes, or none, from its lowest bit: most
// windows are, and backends copy those whole.
[[maybe_unused]] inline bool onerun(std::uint64_t keep, unsigned &from)
{
	from = ctz64(keep);
	const std::uint64_t run = from < 64 ? keep >> from : 0;
	return !(run & (run + 1));
}

// For each mask of eight bytes, the byte shuffle that packs those it keeps.
struct packs {
	std::uint64_t at[256];
	constexpr packs() : at()
	{
		for (unsigned m = 0; m < 256; m++)
			for (unsigned i = 0, k = 0; i < 8; i++)
				if (m >> i & 1)
					at[m] |= std::uint64_t(i) << 8 * k++;
	}
};
[[maybe_unused]] constexpr packs pack;

// A comment whose newline lies in the last three bytes of a window has
// its prefix reach past it: the window stops there.
constexpr unsigned prefixroom = 64 - 3;

// The masks, with the names below:
//   n        the newlines;
//   prompts  the newlines in front of a line that opens with '>' or '+';
//   com      those of prompts in front of a comment line, whose prefix
//            "> #", the three bytes behind the newline, is dropped;
//   join     those of com whose comment is joined, its text opening with
//            BS: that newline, the held one, and the BS go too;
//   st       the rest of prompts: the newlines in front of a prompt line;
//   d = (~n + (st << 1)) ^ ~n  each prompt line from its first byte
//            through its newline: the carry from each start runs over the
//            non-newlines and stops at the first newline;
//   in strip mode, the spaces that open a passed line, found as d is (the
//   carry from each line start runs over the spaces), and the double
//   quotes; outside it, the BS bytes, which only vanish.
// Of a run of prompt lines, the newline in front of the first stays, as
// the held newline, and their own go.  A window stops early only where the
// byte-wise path must decide: at ACK or BEL kept, at a BS kept in strip
// mode (which it ends), at a joined comment behind a prompt line (its
// held newline is the one in front of the prompt line) or in strip mode,
// and at a comment whose prefix reaches past the window.  It stops at the
// byte itself, or at the newline of the last prompt line skipped, which
// then stands for the held one.
template <class V, bool stripping>
[[gnu::always_inline]] inline const unsigned char *windows(const unsigned char *p, const unsigned char *e,
                                                           const unsigned char *lastnl, unsigned char *&out)
{
	unsigned char *o = out;    // a local, which the stores through it cannot alias
	std::uint64_t carry = 0;   // a prompt line runs on into the window at p
	std::uint64_t opens = 0;   // a passed line opens at p
	std::uint64_t lead = 0;    // its opening spaces run on into the window at p
	// Each window reads up to 128 bytes ahead, and a line it leaves
	// unfinished must end at a newline still in the buffer.
	for (std::ptrdiff_t left = std::min(e - p - 64, lastnl - p); left >= 64; left -= 64) {
		const V v(p);
		const std::uint64_t n = v.eq('\n');
		const std::uint64_t prompts = n & v.either('>', '+', 1);
		// Most windows hold neither a control byte nor a comment, which
		// has its '#' three bytes behind the newline in front of it.
		const bool quiet = v.quiet();
		std::uint64_t ctl = 0, com = 0, join = 0, bs = 0;
		if (!quiet) {
			ctl = v.ctl();
			if (prompts) {  // overstruck text has control bytes but no prompt
				com = prompts & v.eq(' ', 2) & v.eq('#', 3);
				join = com & v.eq(BS, 4);
			}
			if constexpr (!stripping)
				bs = v.eq(BS);
		}
		const std::uint64_t st = prompts & ~com;
		const std::uint64_t a = ~n;
		const std::uint64_t sum = a + (st << 1 | carry);
		const std::uint64_t d = sum ^ a;
		// The newlines in com lie at least four bytes apart, so the
		// products are exact: bits 1 to 3, and bits 0 and 4, behind each.
		std::uint64_t drop = d | com * 14 | join * 17 | bs;
		std::uint64_t nextopens = 0, nextlead = 0;
		if constexpr (stripping) {
			// Lines open behind their newline (a prompt line opens with no
			// space), comments behind the '#': one at bit 60 opens its
			// text in the next window.
			const std::uint64_t b = v.eq(' ');
			const std::uint64_t x = b & (n << 1 | com << 4 | opens);
			std::uint64_t run = b + x;
			nextlead = run < b;
			run += lead;
			nextlead |= run < lead;
			drop |= ((run ^ b) & b) | v.eq('"');
			nextopens = n >> 63 | (com >> (prefixroom - 1) & 1);
		}
		// The window is kept up to where it stops: k, or 64 for no stop.
		std::uint64_t keep = ~drop;
		unsigned k = 64;
		if (!quiet) {
			const std::uint64_t joins = stripping ? join : join & d;
			k = ctz64((ctl & keep) | joins | (com & ~std::uint64_t(0) << prefixroom));
			if (k < 64)
				keep &= (std::uint64_t(1) << k) - 1;
		}
		o = v.store(keep, o);
		if (k < 64) {
			// At the newline of a prompt line, give back the held
			// newline, the last byte kept.
			o -= d >> k & 1;
			out = o;
			return p + k;
		}
		carry = (sum < a) | st >> 63;
		opens = nextopens;
		lead = nextlead;
		p += 64;
	}
	if (carry) {
		// A prompt line runs on past the last window: give back the
		// newline in front of it, the last byte kept, and let the prompt
		// line's own newline stand for the held one, as skimwith does.
		o--;
		p = static_cast<const unsigned char *>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
	}
	// A line's opening spaces end at the latest at the newline the loop
	// stopped short of.
	if (opens | lead)
		while (*p == ' ')
			p++;
	out = o;
	return p;
}

// The code of each processor family: its scans, its window backends, and
// an entry point for each of its engines, whose target is the region the
// entry lies in.  A region's target reaches every function defined in it,
// and the templates above are inlined into its entry points.
#define STR(...) #__VA_ARGS__
#define XSTR(...) STR(__VA_ARGS__)
#if defined(__clang__)
#define TARGET_BEGIN(list) _Pragma(XSTR(clang attribute push(__attribute__((target(list))), apply_to = function)))
#define TARGET_END _Pragma("clang attribute pop")
#else
#define TARGET_BEGIN(list) _Pragma("GCC push_options") _Pragma(XSTR(GCC target(list)))
#define TARGET_END _Pragma("GCC pop_options")
#endif

#if defined(UNPROMPT_X86)
// ---- x86-64 ----
// The features each engine is compiled for and needs to run, written
// once: as a target, as a run-time check, and as the table's list.
#define AVX2_FEATURES(f) f(avx2) f(bmi) f(popcnt)
#define AVX512_FEATURES(f) f(avx512f) f(avx512bw) f(avx512vbmi2) f(bmi) f(popcnt)
#if defined(__clang__)
#define TARGET_LIST(feature) "," #feature
#else
#define TARGET_LIST(feature) , #feature
#endif
#define CPU_HAS(feature) &&__builtin_cpu_supports(#feature)
#define NAME_LIST(feature) " " #feature

// SSE2, which every x86-64 has: the sixteen-byte scan of the engine
// without windows.
struct sse2 {
	using vec = __m128i;
	static constexpr bool vector = true;
	static constexpr unsigned width = 16, bits = 1;

	static vec load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const vec *>(p)); }
	static void store(unsigned char *o, vec v) { _mm_storeu_si128(reinterpret_cast<vec *>(o), v); }
	static vec eq(vec v, char b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(b)); }
	static vec bor(vec a, vec b) { return _mm_or_si128(a, b); }
	static vec band(vec a, vec b) { return _mm_and_si128(a, b); }
	static vec control(vec v)
	{
		const vec t = _mm_sub_epi8(v, _mm_set1_epi8(ACK));
		return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(ctlspan)), t);
	}
	static std::uint64_t mask(vec m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }

	SCAN_STEPS
};

void sse2skim()
{
	skimwith<sse2, nowindows>();
}

TARGET_BEGIN("sse2" AVX2_FEATURES(TARGET_LIST))
// AVX2: the scan 32 bytes at a step; the window as two 32-byte halves,
// whose compares each give half a mask, and the kept bytes packed eight
// at a time by a byte shuffle.
struct avx2scan {
	using vec = __m256i;
	static constexpr bool vector = true;
	static constexpr unsigned width = 32, bits = 1;

	static vec load(const unsigned char *p) { return _mm256_loadu_si256(reinterpret_cast<const vec *>(p)); }
	static void store(unsigned char *o, vec v) { _mm256_storeu_si256(reinterpret_cast<vec *>(o), v); }
	static vec eq(vec v, char b) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(b)); }
	static vec bor(vec a, vec b) { return _mm256_or_si256(a, b); }
	static vec band(vec a, vec b) { return _mm256_and_si256(a, b); }
	static vec control(vec v)
	{
		const vec t = _mm256_sub_epi8(v, _mm256_set1_epi8(ACK));
		return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(ctlspan)), t);
	}
	static std::uint64_t mask(vec m) { return std::uint32_t(_mm256_movemask_epi8(m)); }

	SCAN_STEPS
};

class avx2 : public backend<avx2> {
	using s = avx2scan;
	const unsigned char *p;
	__m256i lo, hi;

	static std::uint64_t mask(__m256i l, __m256i h) { return s::mask(l) | s::mask(h) << 32; }

public:
	explicit avx2(const unsigned char *q) : p(q), lo(s::load(q)), hi(s::load(q + 32)) {}
	std::uint64_t eq(unsigned char b, unsigned k = 0) const
	{
		const char c = static_cast<char>(b);
		return k ? mask(s::eq(s::load(p + k), c), s::eq(s::load(p + k + 32), c)) : mask(s::eq(lo, c), s::eq(hi, c));
	}
	std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		const __m256i l = s::load(p + k), h = s::load(p + k + 32);
		const char x = static_cast<char>(a), y = static_cast<char>(b);
		return mask(s::bor(s::eq(l, x), s::eq(l, y)), s::bor(s::eq(h, x), s::eq(h, y)));
	}
	std::uint64_t ctl() const { return mask(s::control(lo), s::control(hi)); }
	bool quiet() const
	{
		const __m256i bad = s::bor(s::bor(s::control(lo), s::control(hi)),
		                           s::bor(s::eq(s::load(p + 3), '#'), s::eq(s::load(p + 35), '#')));
		return _mm256_testz_si256(bad, bad);
	}
	unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		unsigned from;
		if (onerun(keep, from)) {
			s::store(o, s::load(p + from));
			s::store(o + 32, s::load(p + from + 32));
			return o + __builtin_popcountll(keep);
		}
#pragma GCC unroll 8
		for (int i = 0; i < 64; i += 8) {
			const unsigned m = keep >> i & 0xff;
			const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i));
			const __m128i t = _mm_cvtsi64_si128(static_cast<long long>(pack.at[m]));
			_mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(x, t));
			o += __builtin_popcount(m);
		}
		return o;
	}
};

void avx2skim()
{
	skimwith<avx2scan, avx2>();
}
TARGET_END

TARGET_BEGIN("sse2" AVX512_FEATURES(TARGET_LIST))
// AVX-512: a compare gives a mask at once, and one compress instruction
// stores the kept bytes of a window that keeps more than one run.  The
// scan is AVX2's, which every processor with AVX-512 has.
class avx512 : public backend<avx512> {
	const unsigned char *p;

	__m512i at(unsigned k) const { return _mm512_loadu_si512(p + k); }

public:
	explicit avx512(const unsigned char *q) : p(q) {}
	std::uint64_t eq(unsigned char b, unsigned k = 0) const
	{
		return _mm512_cmpeq_epi8_mask(at(k), _mm512_set1_epi8(static_cast<char>(b)));
	}
	unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		unsigned from;
		const __m512i x = onerun(keep, from) ? at(from) : _mm512_maskz_compress_epi8(keep, at(0));
		_mm512_storeu_si512(o, x);
		return o + __builtin_popcountll(keep);
	}
};

void avx512skim()
{
	skimwith<avx2scan, avx512>();
}
TARGET_END

#define UNPROMPT_ENGINES                                                                                            \
	{"avx512+avx2", AVX512_FEATURES(NAME_LIST), (__builtin_cpu_init(), true AVX512_FEATURES(CPU_HAS)), avx512skim}, \
	    {"avx2+avx2", AVX2_FEATURES(NAME_LIST), (__builtin_cpu_init(), true AVX2_FEATURES(CPU_HAS)), avx2skim},     \
	    {"portable+sse2", "", true, sse2skim},
#endif

#if defined(UNPROMPT_NEON)
// ---- NEON: every little-endian aarch64, and test builds through SIMDe ----
// NEON has no movemask.  A scan narrows each 16-bit lane of a compare by
// a 4-bit shift, which gives four bits a byte, in order, in 64 bits; a
// window ANDs each compare with one bit a byte and folds the four vectors
// into its 64-bit mask by pairwise additions.
struct neonscan {
	using vec = uint8x16_t;
	static constexpr bool vector = true;
	static constexpr unsigned width = 16, bits = 4;

	static vec load(const unsigned char *p) { return vld1q_u8(p); }
	static void store(unsigned char *o, vec v) { vst1q_u8(o, v); }
	static vec eq(vec v, char b) { return vceqq_u8(v, vdupq_n_u8(static_cast<unsigned char>(b))); }
	static vec bor(vec a, vec b) { return vorrq_u8(a, b); }
	static vec band(vec a, vec b) { return vandq_u8(a, b); }
	static vec control(vec v) { return vcleq_u8(vsubq_u8(v, vdupq_n_u8(ACK)), vdupq_n_u8(ctlspan)); }
	static std::uint64_t mask(vec m)
	{
		return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
	}

	SCAN_STEPS
};

class neon : public backend<neon> {
	const unsigned char *p;
	uint8x16_t v[4];

	static std::uint64_t mask(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d)
	{
		const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
		const uint8x16_t ab = vpaddq_u8(vandq_u8(a, bit), vandq_u8(b, bit));
		const uint8x16_t cd = vpaddq_u8(vandq_u8(c, bit), vandq_u8(d, bit));
		const uint8x16_t all = vpaddq_u8(ab, cd);
		return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(all, all)), 0);
	}
	// The mask of f over the window, k bytes on.
	template <class F> std::uint64_t each(unsigned k, F f) const
	{
		auto at = [&](int i) { return k ? vld1q_u8(p + k + 16 * i) : v[i]; };
		return mask(f(at(0)), f(at(1)), f(at(2)), f(at(3)));
	}

public:
	explicit neon(const unsigned char *q) : p(q), v{vld1q_u8(q), vld1q_u8(q + 16), vld1q_u8(q + 32), vld1q_u8(q + 48)}
	{
	}
	std::uint64_t eq(unsigned char b, unsigned k = 0) const
	{
		return each(k, [b](uint8x16_t x) { return vceqq_u8(x, vdupq_n_u8(b)); });
	}
	std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		return each(k, [a, b](uint8x16_t x) { return vorrq_u8(vceqq_u8(x, vdupq_n_u8(a)), vceqq_u8(x, vdupq_n_u8(b))); });
	}
	std::uint64_t ctl() const { return each(0, neonscan::control); }
	bool quiet() const
	{
		const uint8x16_t hash = vdupq_n_u8('#');
		const uint8x16_t ctl = vorrq_u8(vorrq_u8(neonscan::control(v[0]), neonscan::control(v[1])),
		                                vorrq_u8(neonscan::control(v[2]), neonscan::control(v[3])));
		const uint8x16_t h = vorrq_u8(vorrq_u8(vceqq_u8(vld1q_u8(p + 3), hash), vceqq_u8(vld1q_u8(p + 19), hash)),
		                              vorrq_u8(vceqq_u8(vld1q_u8(p + 35), hash), vceqq_u8(vld1q_u8(p + 51), hash)));
		return vmaxvq_u8(vorrq_u8(ctl, h)) == 0;
	}
	unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		unsigned from;
		if (onerun(keep, from)) {
#pragma GCC unroll 4
			for (int i = 0; i < 4; i++)
				vst1q_u8(o + 16 * i, vld1q_u8(p + from + 16 * i));
			return o + __builtin_popcountll(keep);
		}
		std::uint8_t kept[8];  // bytes kept of each eight
		vst1_u8(kept, vcnt_u8(vcreate_u8(keep)));
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++) {
			vst1_u8(o, vtbl1_u8(vld1_u8(p + 8 * i), vcreate_u8(pack.at[keep >> 8 * i & 0xff])));
			o += kept[i];
		}
		return o;
	}
};

void neonskim()
{
	skimwith<neonscan, neon>();
}

void neonscanskim()
{
	skimwith<neonscan, nowindows>();
}

#define UNPROMPT_ENGINES {"neon+neon", "", true, neonskim}, {"portable+neon", "", true, neonscanskim},
#endif

#if !defined(UNPROMPT_ENGINES)
// ---- Any other processor, and builds without vector code ----
// Two plain 64-bit words at a time, which on words beats windows built of
// them.
struct words {
	static constexpr bool vector = false;
};

void wordskim()
{
	skimwith<words, nowindows>();
}

#define UNPROMPT_ENGINES {"portable+words", "", true, wordskim},
#endif

// ---- The engines, best first ----
const engine engines[] = {UNPROMPT_ENGINES};

// The engine this processor runs: the first it can, or in test builds the
// one named by UNPROMPT_ENGINE, or none if it cannot run that one.
const engine *choose()
{
#ifdef UNPROMPT_ENGINE
	for (const engine &g : engines)
		if (std::strcmp(g.name, UNPROMPT_ENGINE) == 0)
			return g.runs ? &g : nullptr;
	return nullptr;
#else
	const engine *g = engines;
	while (!g->runs)  // the last runs everywhere
		g++;
	return g;
#endif
}

const engine *const eng = choose();

void skim()
{
	eng->skim();
}

#if defined(UNPROMPT_ENGINE) && !defined(UNPROMPT_TESTHOOKS)
#define UNPROMPT_TESTHOOKS 1
#endif

#ifdef UNPROMPT_TESTHOOKS
void putstr(const char *s)
{
	while (*s)
		put(*s++);
}
#endif

// Test builds only (UNPROMPT_TESTHOOKS, and every build forced to an
// engine with UNPROMPT_ENGINE): the suite asks which engine a binary runs
// (--engine) and which it could (--engines, a line a row: the name and
// what it needs) before it trusts its results, and a build forced to an
// engine this processor cannot run exits 77, a skip.  The shipped build
// has none of this and ignores its arguments.
void testhooks([[maybe_unused]] int argc, [[maybe_unused]] char **argv)
{
#ifdef UNPROMPT_TESTHOOKS
	const bool list = argc > 1 && std::strcmp(argv[1], "--engines") == 0;
	const bool tell = argc > 1 && std::strcmp(argv[1], "--engine") == 0;
	if (list) {
		for (const engine &g : engines) {
			putstr(g.name);
			putstr(g.needs);
			put('\n');
		}
#ifdef UNPROMPT_ENGINE
	} else if (!eng) {
		die("engine " UNPROMPT_ENGINE, "cannot run on this processor", 77);
#endif
	} else if (tell) {
		putstr(eng->name);
		put('\n');
	} else {
		return;
	}
	flush();
	if (close(1) < 0)
		die("write error", std::strerror(errno));
	std::exit(0);
#endif
}

}  // namespace
