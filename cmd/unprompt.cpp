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
#include <utility>

#include <unistd.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#elif !defined(UNPROMPT_EMBED)
#include <poll.h>
#endif

// The vector code: on x86-64 an SSE2 scan and SSE2 windows (SSE2 is part
// of it), and SSSE3, AVX2 and AVX-512 windows and an AVX2 scan, compiled
// in for their targets and chosen at run time; on little-endian aarch64,
// where NEON is always there, NEON scans and windows.  Every other
// processor, and any build with UNPROMPT_PORTABLE, runs plain C++.  A
// test build with UNPROMPT_SIMDE runs the NEON code on any processor
// through SIMDe's portable NEON, so that it can run natively under the
// sanitizers.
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

// A program may include this file with UNPROMPT_EMBED, to run the filter
// without a process of its own: the engine test, the fuzzer, the R
// package and the bench do.  It calls unprompt(), the filter from a fresh
// state to the end of its input, and gives the four calls its I/O goes
// through, as the tool's own below do on descriptors 0 and 1:
//   long readin(unsigned char *b, std::size_t n)  up to n bytes into b:
//        how many, 0 at the end of the input, -1 with errno on an error;
//   long writeout(const unsigned char *b, std::size_t n)  some of the n
//        bytes at b: how many, or -1 with errno; 0 is an error too;
//   int closeout()  the output is complete: 0, or -1 with errno;
//   [[noreturn]] void die(const char *what, const char *why)  the run
//        failed: it must not return, and unprompt() does not either.
// Neither read nor write may say EAGAIN, which only a descriptor can
// wait out; EINTR is retried.  Before the call the program may set which
// engine runs (eng) and where the input buffer lies (ibuf).  It may also
// count what each path decides, with UNPROMPT_TALLY(what, bytes); a test
// build requires the fast path's share that way.  The shipped build
// counts nothing.
#if !defined(UNPROMPT_TALLY)
#define UNPROMPT_TALLY(what, n) ((void)0)
#endif
// And it may check, with UNPROMPT_ASSERT(condition), what the fast path
// relies on; the shipped build checks nothing.
#if !defined(UNPROMPT_ASSERT)
#define UNPROMPT_ASSERT(condition) ((void)0)
#endif

// The filter state; the routines pass the current byte to each other in c.
int c;       // current input byte 0..255, or EOF
int strip;   // strip mode: drop leading spaces and double quotes
int holdnl;  // a passed line's newline has been read and not yet written

// Kept in the binary, unreferenced, for what(1).
[[gnu::used]] static const char whatssi[] = "@(#)unprompt.cpp version 3.9 created 10/30/92 ";

namespace {

enum : int { ACK = 0x06, BEL = 0x07, BS = 0x08 };

constexpr std::size_t bufsz = UNPROMPT_BUFSZ;

// The fast path takes the input 64 bytes at a time, a window, and its
// stores may write past the bytes they keep: slack is how far.  Every
// store, of a scan or of a window, writes at most slack bytes at its
// output pointer, which each backend and scan states and the compiler
// checks where they are used.
constexpr std::size_t window = 64;
static_assert(window == 64, "a window's masks are 64-bit words, a bit a byte");
constexpr std::size_t slack = window;
// A window reads at most reach bytes from its first, and runs only where
// the buffer holds that many.
constexpr std::size_t reach = 2 * window;

#if defined(UNPROMPT_EMBED)
// Movable, so that a test can end each read at a guard page.
unsigned char ibufat[bufsz];
unsigned char *ibuf = ibufat;
#else
unsigned char ibuf[bufsz];
#endif

// The room rule.  The output of the bytes read from a block is never more
// than those bytes and the one newline held from before the block, and
// fill flushes obuf before every read; so obuf never holds more than
// bufsz + 1 bytes, and a store of slack bytes at its end still fits.
// Nothing that writes into obuf checks for room.
constexpr std::size_t obufsz = bufsz + 1 + slack;
unsigned char obuf[obufsz];

// The state of the buffers, in one place, which each run renews whole.
struct iostate {
	const unsigned char *ip = ibuf;  // next unread byte
	const unsigned char *ie = ibuf;  // end of the bytes read
	// The last newline of the block in ibuf, or null, for the fast path
	// to find once a block, once it has looked.
	const unsigned char *lastnl = nullptr;
	bool looked = false;
	unsigned char *op = obuf;  // end of the bytes waiting to be written
	bool ended = false;        // the end of input, or a read error, has been met
	int rerr = 0;              // errno of the read error that ended the input, if any
};
iostate io;

// The one way to fail: a line on stderr and exit status 1.  A program
// that includes this file fails its own way.
#if defined(UNPROMPT_EMBED)
[[noreturn]] void die(const char *what, const char *why);
#else
[[noreturn]] void die(const char *what, const char *why)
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
	std::exit(1);
}
#endif

#if defined(_WIN32) && !defined(UNPROMPT_EMBED)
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
#elif defined(UNPROMPT_EMBED)
// A program that includes this file owns the standard descriptors and
// their modes, and its I/O calls say what failed.
enum : short { POLLIN, POLLOUT };
void await(int, short) {}
int writeerrno()
{
	return errno;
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

// The three system calls of the filter's I/O, which a program that
// includes this file gives itself.
#if defined(UNPROMPT_EMBED)
long readin(unsigned char *b, std::size_t n);
long writeout(const unsigned char *b, std::size_t n);
int closeout();
#else
long readin(unsigned char *b, std::size_t n)
{
	return read(0, b, static_cast<unsigned>(n));
}

long writeout(const unsigned char *b, std::size_t n)
{
	return write(1, b, static_cast<unsigned>(n));
}

int closeout()
{
	return close(1);
}
#endif

// Write all pending output, continuing short writes.
void flush()
{
	const unsigned char *p = obuf;
	while (p < io.op) {
		const long n = writeout(p, static_cast<std::size_t>(io.op - p));
		const int err = n < 0 ? writeerrno() : EIO;
		if (n > 0)
			p += n;
		else if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK))
			await(1, POLLOUT);
		else if (n == 0 || err != EINTR)
			die("write error", std::strerror(err));
	}
	io.op = obuf;
}

// Refill the input buffer and return its first byte, or EOF.  Pending
// output goes out first, so that a live pipeline sees every line as soon
// as it can be written rather than when the next block arrives.  A read
// error ends the input like the end of input does; main reports it once
// the output is complete.
int fill()
{
	if (io.ended)
		return EOF;
	flush();
	for (;;) {
		const long n = readin(ibuf, bufsz);
		if (n > 0) {
			io.ip = ibuf + 1;
			io.ie = ibuf + n;
			io.looked = false;
			return ibuf[0];
		}
		if (n == 0)
			break;
		if (errno == EAGAIN || errno == EWOULDBLOCK)
			await(0, POLLIN);
		else if (errno != EINTR) {
			io.rerr = errno;
			break;
		}
	}
	io.ended = true;
	io.ip = io.ie = ibuf;
	return EOF;
}

inline int get()
{
	return io.ip < io.ie ? *io.ip++ : fill();
}

// No check for room: fill flushes obuf before every read, and a block
// gives no more output than its bytes and the newline held from before.
inline void put(int b)
{
	*io.op++ = static_cast<unsigned char>(b);
}

// Discard the rest of the line, its newline included: what is buffered of
// it goes in one search.
void eatline()
{
	while (c != '\n' && c != EOF) {
		if (const void *nl = std::memchr(io.ip, '\n', static_cast<std::size_t>(io.ie - io.ip))) {
			io.ip = static_cast<const unsigned char *>(nl) + 1;
			c = '\n';
			return;
		}
		io.ip = io.ie;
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
		case BS: strip = 0; break;
		case '\n': holdnl = 1; return;
		case EOF: return;
		case '"':
			if (!strip)
				put(c);
			break;
		default: put(c); break;
		}
		skim();
		c = get();
	}
}

// The filter, the entry that main and the programs that include this file
// call: classify each line by its first bytes; a prompt line is dropped,
// a comment line passes the text behind its "#", a text line passes
// whole.  It starts from a fresh state, and returns the exit status, 0:
// every failure goes through die.
int unprompt()
{
	io = iostate();
	c = 0;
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
	if (closeout() < 0 && errno != EINTR)
		die("write error", std::strerror(errno));
	if (io.rerr)
		die("read error", std::strerror(io.rerr));
	return 0;
}

}  // namespace

#if !defined(UNPROMPT_EMBED)
int main()
{
	binarymode();
	return unprompt();
}
#endif

// The fast path.  Everything below does what the byte loop above would do,
// on whole runs of the input buffer, and is reached only through skim,
// which hands the buffer to the engine this processor runs best.  In
// reading order: skimwith, the fast path of one engine; the scan between
// windows, copyrun; the windows, written once over a backend; the code of
// each processor family, in a block of its own; the engine table.
namespace {

// An engine: a scan, and windows where the processor has the vectors for
// them.  Its name is its entry's (avx2, neonscan, portable).
struct engine {
	const char *name;
	const char *needs;  // the processor features it needs, as the kernel names them
	bool usable;        // this processor has all of them
	void (*skim)();     // skimwith, for this engine
	// What its types say its fast path is made of, for the engine test
	// to require each path's share of the work: windows or none, the
	// bytes a step of its scan takes (two words where the scan has its own
	// loop), up to how many runs of kept bytes its windows store whole,
	// and whether they give their own look-up of either of two bytes.
	struct {
		bool windows;
		unsigned scan, runs;
		bool either;
	} facts;
	// Where the engine test includes this file (UNPROMPT_SELFCHECK), the
	// self-check of its scan and windows: null where they pass, else what
	// failed.  Null in the shipped build.
	const char *(*check)(unsigned long &checks);
};

// The lowest set bit of x, 64 for none; the highest, for x not zero,
// which only the windows' gate asks for.  Every compiler the tool builds
// with (g++, clang, MinGW-w64) has GNU's builtins.
inline unsigned ctz64(std::uint64_t x)
{
	return x ? static_cast<unsigned>(__builtin_ctzll(x)) : 64;
}

[[maybe_unused]] inline unsigned top64(std::uint64_t x)
{
	return 63 - static_cast<unsigned>(__builtin_clzll(x));
}

// ACK, BEL and BS are the bytes 0, 1 or 2 above ACK, compared unsigned:
// every scan and window tests them so, the vector ones lane by lane.
constexpr unsigned ctlspan = BS - ACK;

inline bool isctl(unsigned b)
{
	return b - ACK <= ctlspan;
}

// Whether a newline in front of next has to wait for skim to decide it:
// the line behind it opens with a prompt byte, or in strip mode with
// spaces to drop.  Behind any other newline is passed text, and passing
// it begins by writing the held newline, so the scans copy that newline at
// once.
template <bool stripping>
inline bool stopnl(unsigned char next)
{
	return next == '>' || next == '+' || (stripping && next == ' ');
}

template <class S, bool stripping>
const unsigned char *copyscan(const unsigned char *p, const unsigned char *e, unsigned char *&out);
template <class S>
const unsigned char *findnl(const unsigned char *p, const unsigned char *e);
template <class S>
const unsigned char *findlastnl(const unsigned char *b, const unsigned char *e);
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
struct nowin;
template <class W>
constexpr bool windowed = !std::is_same_v<W, nowin>;

// Up to how many runs of the bytes they keep the windows of W store
// whole, as the backend says with runs; by default none.
// clang-format off
template <class W, class = void>
struct storesruns : std::integral_constant<unsigned, 0> {};
template <class W>
struct storesruns<W, std::void_t<decltype(W::runs)>> : std::integral_constant<unsigned, W::runs> {};
// clang-format on
template <class W>
constexpr unsigned runs()
{
	if constexpr (windowed<W>)
		return storesruns<W>::value;
	return 0;
}

template <class W>
struct backend;
template <class W>
constexpr bool ownseither()
{
	if constexpr (windowed<W>)
		return !std::is_same_v<decltype(&W::either), decltype(&backend<W>::either)>;
	return false;
}

// Whether windows are worth trying at p: they run only where the buffer
// holds all that a window reads, and they need the block's last newline,
// looked for once a block, but not from inside a line longer than a
// window: a block that is all one line has none, and the scan alone is
// faster there.
template <class S, class W>
[[gnu::always_inline]] inline bool windowsworth(const unsigned char *p, const unsigned char *e)
{
	if (e - p < std::ptrdiff_t(W::reads))
		return false;
	if (!io.looked) {
		if (!findnl<S>(p, p + window))
			return false;
		io.lastnl = findlastnl<S>(ibuf, e);
		io.looked = true;
	}
	return io.lastnl != nullptr;
}

// The fast path of passthrough, for an engine: its scan S and its window
// backend W.  Called inside passed text with no newline held, it does
// what the byte loop, eatline and main would do with the buffered input
// for as long as the outcome does not hang on bytes not yet read, and it
// leaves ip at the first byte that needs the byte loop: a control byte,
// or a newline whose fate it cannot tell from the buffer.  At a newline in
// front of a prompt line it skips that line and goes on at the prompt
// line's own newline, which then stands for the held one.
//
// It stores without checking for room, by the room rule at obuf.
template <class S, class W>
[[gnu::always_inline]] inline void skimwith()
{
	const unsigned char *p = io.ip;
	const unsigned char *const e = io.ie;
	unsigned char *o = io.op;
	bool stripping = strip;  // a local copy, which stores through o cannot alias
	for (;;) {
		if constexpr (windowed<W>)
			if (windowsworth<S, W>(p, e)) {
				const unsigned char *q =
				    stripping ? windows<W, true>(p, e, io.lastnl, o) : windows<W, false>(p, e, io.lastnl, o);
				UNPROMPT_TALLY(windows, q - p);
				p = q;
			}
		p = stripping ? copyscan<S, true>(p, e, o) : copyscan<S, false>(p, e, o);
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
			if (p[4] == BS) {              // joined: the held newline is dropped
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
	io.ip = p;
	io.op = o;
	strip = stripping;
}

// The scans.  A scan S gives
//   width, bits     the bytes it looks at a step, and the bits a byte in
//                   its masks, lowest byte first;
//   newlines(p)     the mask of the newlines among the width bytes at p;
//                   a scan that says lowestnl marks them all, but other
//                   bytes too above the first;
//   stops<stripping>(p, o)  a mask whose lowest bit is the first byte
//                   among them that stops copyscan: a control byte, a
//                   newline that stopnl picks, in strip mode a double
//                   quote; the vector scans mark all of them.  It stores
//                   the width bytes at o first, and reads width + 1 bytes.
// A vector scan gives them from its processor's vector operations, which
// its windows use too; the word scan from plain 64-bit words.  A scan may
// also give its own loop of steps, where that beats one step at a time:
//   steps<stripping>(p, e, o)  the loop, up to the first stop or to
//                   the last width bytes before e, moving p and o to where
//                   it ended and returning whether that is a stop.
// clang-format off
template <class S, class = void>
struct ownsteps : std::false_type {};
template <class S>
struct ownsteps<S, std::void_t<decltype(&S::template steps<true>)>> : std::true_type {};
template <class S, class = void>
struct lowestnl : std::false_type {};
template <class S>
struct lowestnl<S, std::void_t<decltype(S::lowestnl)>> : std::true_type {};
// clang-format on

template <class S>
constexpr bool isscan()
{
	static_assert(S::width * S::bits <= 64, "a step's mask is one word");
	static_assert(S::width <= slack, "a step stores no more than the slack");
	static_assert(std::is_same_v<decltype(S::newlines(ibuf)), std::uint64_t>);
	static_assert(std::is_same_v<decltype(S::template stops<true>(ibuf, obuf)), std::uint64_t>);
	return true;
}

// The two steps of every vector scan, spelled once and expanded in each
// scan, inside its own target region, from its vector operations: load,
// store, cmpeq, bor, band, cmpctl and mask.  A template shared by all would
// be compiled outside every region, where clang lets no AVX vector pass.
#define SCAN_STEPS                                                       \
	static std::uint64_t newlines(const unsigned char *p)                \
	{                                                                    \
		return mask(cmpeq(load(p), '\n'));                               \
	}                                                                    \
	template <bool stripping>                                            \
	static std::uint64_t stops(const unsigned char *p, unsigned char *o) \
	{                                                                    \
		const vec v = load(p), w = load(p + 1);                          \
		store(o, v);                                                     \
		vec stop = cmpctl(v), next = bor(cmpeq(w, '>'), cmpeq(w, '+'));  \
		if constexpr (stripping) {                                       \
			stop = bor(stop, cmpeq(v, '"'));                             \
			next = bor(next, cmpeq(w, ' '));                             \
		}                                                                \
		return mask(bor(stop, band(cmpeq(v, '\n'), next)));              \
	}

// The steps of the scan from p, its own loop or one step at a time, up
// to the first byte that stops it, where it returns true, or to the last
// width bytes before e, moving p and o alike.
template <class S, bool stripping>
[[gnu::always_inline]] inline bool steps(const unsigned char *&p, const unsigned char *e, unsigned char *&o)
{
	if constexpr (ownsteps<S>::value) {
		return S::template steps<stripping>(p, e, o);
	} else {
		while (e - p > std::ptrdiff_t(S::width)) {
			if (const std::uint64_t m = S::template stops<stripping>(p, o)) {
				const unsigned k = ctz64(m) / S::bits;
				o += k;
				p += k;
				if (stripping || *p != BS)
					return true;
				p++;
			} else {
				p += S::width;
				o += S::width;
			}
		}
		return false;
	}
}

// Copy bytes from p to o up to the first one that needs a decision, and
// return where that is: ACK or BEL, a BS or a double quote in strip mode,
// or a newline whose successor stopnl picks or is not in the buffer.  A
// newline followed by anything else is copied: the line behind it is
// passed text too.  Outside strip mode a BS only has to vanish.
//
// A scan stores a step before it tests it: what lands behind the
// stopping point is overwritten later, and the store stays inside obuf,
// since more bytes than a step are left.  Where the steps stop, the byte
// loop would stop at the same byte, and so it runs only on the bytes
// behind the last step.
template <class S, bool stripping>
[[gnu::always_inline]] inline const unsigned char *copyscan(const unsigned char *p, const unsigned char *e,
                                                            unsigned char *&out)
{
	unsigned char *o = out;  // a local, which the stores through it cannot alias
	static_assert(isscan<S>());
	[[maybe_unused]] const unsigned char *const from = p;
	const bool stopped = steps<S, stripping>(p, e, o);
	// Counted by the bytes its steps take: a scan's own loop takes two.
	UNPROMPT_TALLY(scan[(ownsteps<S>::value ? 2 : 1) * S::width], p - from);
	if (stopped) {
		out = o;
		return p;
	}
	for (; p < e; p++) {
		const unsigned b = *p;
		if (b == BS && !stripping)
			continue;
		if (isctl(b) || (b == '"' && stripping))
			break;
		if (b == '\n' && (p + 1 == e || stopnl<stripping>(p[1])))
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
	for (; e - p >= std::ptrdiff_t(S::width); p += S::width)
		if (const std::uint64_t m = S::newlines(p))
			return p + ctz64(m) / S::bits;
	for (; p < e; p++)
		if (*p == '\n')
			return p;
	return nullptr;
}

// The last newline in [b, e), or null, searched from the end, since
// lines of text mostly end near the end of a block.  Inside a line longer
// than a block there is none, and the whole block is read for nothing, at
// the scan's speed.  It reads the highest bit of a mask, which must be
// exact.
template <class S>
[[gnu::always_inline]] inline const unsigned char *findlastnl(const unsigned char *b, const unsigned char *e)
{
	static_assert(!lowestnl<S>::value, "its newlines are exact at their lowest bit alone");
	for (; e - b >= std::ptrdiff_t(S::width); e -= S::width)
		if (const std::uint64_t m = S::newlines(e - S::width))
			return e - S::width + top64(m) / S::bits;
	while (e > b)
		if (*--e == '\n')
			return e;
	return nullptr;
}

// The windows: the filter on 64 bytes of input at a time, as bit masks
// with bit i for byte i of the window, written once over a backend V.
// In plain words:
//
//   while the buffer holds all that a window reads, and the window ends
//   at or before the block's last newline:
//     newlines, and of them the prompts: those in front of a line that
//       opens with '>' or '+';
//     unless the window is plain, with no control byte and no comment:
//       the comments (prompts in front of "> #"), the joins (comments
//       whose text opens with BS) and the control bytes;
//     the spans: each prompt line but a comment's, from its first byte
//       through its newline;
//     drop the spans, the prefixes of comments and joins, and in strip
//       mode the spaces that open a line and the double quotes, outside
//       it the BS bytes;
//     stop where the byte loop must decide: at ACK or BEL kept, at a BS
//       kept in strip mode (which it ends), at a join behind a prompt
//       line or in strip mode;
//     store the bytes kept up to the stop, and return there if there is
//       one;
//   finish what runs on past the last window: a prompt line, a comment's
//   prefix, the spaces that open a line.
//
// Of a run of prompt lines, the newline in front of the first stays, as
// the held newline, and their own go; where the windows stop at the
// newline of the last prompt line skipped, that newline stands for the
// held one.
//
// A backend must give
//   V(p)            the window at p, loaded;
//   eq(b, k)        the mask of the bytes equal to b, k bytes on (bit i
//                   for byte p[i + k]), for k up to 4;
//   store(keep, o)  the bytes under keep, packed at o, returning their
//                   end;
//   reads, writes   how many bytes from p it may read, at most reach,
//                   and how many it may write at o, at most slack;
//   runs            where store copies the kept bytes of a window of up
//                   to runs runs of them whole, and packs the others
//                   another way: that many, and it counts which way it
//                   stored each window (oneruns, tworuns, shuffles);
// and may give, faster, what backend<V> builds from eq:
//   either(a, b, k) eq(a, k) | eq(b, k);
//   both(m, a, b, k)  m & eq(a, k) & eq(b, k + 1), for k up to 3, which
//                   has no default: without it, comments are found by eq
//                   alone, which the x86 compilers schedule better;
//   controls()      the control bytes;
//   plain()         true only where the window holds no control byte and
//                   no newline with a '#' three bytes behind it, so that
//                   the masks of comments and control bytes need not be
//                   made; by default never.
// The engine test checks each against byte loops, at a guard page.
template <class V>
struct backend {
	[[gnu::always_inline]] std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		UNPROMPT_TALLY(generic, 1);
		return self().eq(a, k) | self().eq(b, k);
	}
	[[gnu::always_inline]] std::uint64_t controls() const
	{
		return self().eq(ACK, 0) | self().eq(BEL, 0) | self().eq(BS, 0);
	}
	static constexpr bool plain() { return false; }

private:
	const V &self() const { return static_cast<const V &>(*this); }
};

template <class V>
constexpr bool isbackend()
{
	static_assert(std::is_base_of_v<backend<V>, V>);
	static_assert(std::is_constructible_v<V, const unsigned char *>);
	static_assert(std::is_same_v<decltype(std::declval<const V &>().eq(0, 0)), std::uint64_t>);
	static_assert(std::is_same_v<decltype(std::declval<const V &>().store(0, obuf)), unsigned char *>);
	static_assert(V::reads <= reach, "a window reads only what the buffer holds");
	static_assert(V::writes <= slack, "a store writes no more than the slack");
	return true;
}

// The runs of kept bytes in a window's mask, which stores copy whole
// where they can: the kept bits behind the first run, and whether there
// is one run (or none), or more than two.
[[maybe_unused]] inline std::uint64_t behindfirst(std::uint64_t keep)
{
	return keep & (keep + (keep & -keep));
}

[[maybe_unused]] inline bool onerun(std::uint64_t keep)
{
	return !behindfirst(keep);
}

[[maybe_unused]] inline bool threeruns(std::uint64_t keep)
{
	return behindfirst(behindfirst(keep)) != 0;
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

// What a mask carries over a window's edge: the bits that a shift or an
// addition moves past the window's last byte come in at the next
// window's first.  Every mask that reaches into the next window goes
// through one of these.  What comes in is always a mask of the window's
// first bytes, but of two sizes: a span or an opening carries one bit,
// the line that goes on, which the addition that finds its bytes starts
// from; a prefix carries the bytes of a comment's "> #" and join that
// spill over, up to four, which are dropped as they stand.
struct edge {
	std::uint64_t in = 0;   // what came in from the window before
	std::uint64_t out = 0;  // what goes on into the next

	// m moved k bytes on, for k from 1 to 63.
	[[gnu::always_inline]] std::uint64_t on(std::uint64_t m, unsigned k)
	{
		out |= m >> (64 - k);
		return m << k;
	}
	// a + b, its carry the bit that goes on: the adder's own carry,
	// which GCC, given a compare of the sum, makes again in two
	// instructions more a window.
	[[gnu::always_inline]] std::uint64_t plus(std::uint64_t a, std::uint64_t b)
	{
		std::uint64_t sum;
		out |= __builtin_add_overflow(a, b, &sum);
		return sum;
	}
	[[gnu::always_inline]] void next()
	{
		in = out;
		out = 0;
	}
};

// A window's masks, each a function of the window and of the masks
// before it.  The newlines in front of comments lie at least four bytes
// apart, so that their prefixes never meet: bits 1 to 3 behind each, and
// bits 0 and 4 behind each join.
template <class V>
[[gnu::always_inline]] inline std::uint64_t prompts(const V &v, std::uint64_t newlines)
{
	return newlines & v.either('>', '+', 1);
}

// clang-format off
template <class V, class = void>
struct givesboth : std::false_type {};
template <class V>
struct givesboth<V, std::void_t<decltype(&V::both)>> : std::true_type {};
// clang-format on

template <class V>
[[gnu::always_inline]] inline std::uint64_t comments(const V &v, std::uint64_t prompts)
{
	if constexpr (givesboth<V>::value)
		return v.both(prompts, ' ', '#', 2);
	else
		return prompts & v.eq(' ', 2) & v.eq('#', 3);
}

template <class V>
[[gnu::always_inline]] inline std::uint64_t joins(const V &v, std::uint64_t comments)
{
	return comments & v.eq(BS, 4);
}

[[maybe_unused, gnu::always_inline]] inline std::uint64_t prefixes(std::uint64_t comments, std::uint64_t joins,
                                                                   edge &prefix)
{
	return prefix.on(comments, 1) | prefix.on(comments, 2) | prefix.on(comments, 3) | joins | prefix.on(joins, 4);
}

// Each prompt line that opens at starts (the newline in front of it),
// from its first byte through its newline: the carry of the addition
// runs from each start over the bytes that are not newlines and stops at
// the first newline.
[[maybe_unused, gnu::always_inline]] inline std::uint64_t spans(std::uint64_t newlines, std::uint64_t starts,
                                                                edge &span)
{
	const std::uint64_t others = ~newlines;
	return span.plus(others, span.on(starts, 1) | span.in) ^ others;
}

// In strip mode, the spaces that open a line, found as spans are: lines
// open behind their newline, comments' text behind the '#'.  Spaces that
// run out of the window go on as a line opening at the next one's first
// byte, where no line opens otherwise: the window's last byte is a
// space, not a newline, and a comment's text that opens in the next
// window has its "> #" in front, in this one.
template <class V>
[[gnu::always_inline]] inline std::uint64_t openingspaces(const V &v, std::uint64_t newlines, std::uint64_t comments,
                                                          edge &opening)
{
	const std::uint64_t spaces = v.eq(' ', 0);
	const std::uint64_t opens = spaces & (opening.on(newlines, 1) | opening.on(comments, 4) | opening.in);
	return (opening.plus(spaces, opens) ^ spaces) & spaces;
}

template <class V, bool stripping>
[[gnu::always_inline]] inline const unsigned char *windows(const unsigned char *p, const unsigned char *e,
                                                           const unsigned char *lastnl, unsigned char *&out)
{
	static_assert(isbackend<V>());
	unsigned char *o = out;  // a local, which the stores through it cannot alias
	edge span;               // a prompt line runs on into the next window
	edge prefix;             // so does a comment's prefix, or its join
	edge opening;            // a passed line opens there, or its opening spaces go on
	// The windows left, less one: each reads only bytes in the buffer and
	// ends at or before the block's last newline, so that whatever the
	// last one leaves unfinished ends in the buffer.
	for (std::ptrdiff_t left = std::min(e - p - std::ptrdiff_t(V::reads), lastnl - p - std::ptrdiff_t(window));
	     left >= 0; left -= window, p += window) {
		const V v(p);
		const std::uint64_t newlines = v.eq('\n', 0);
		const std::uint64_t prompt = prompts(v, newlines);
		// The masks of the rest of the window, told whether it is plain
		// by a bool or by a constant.  Where clang builds, each case gets
		// code of its own, as GCC gives it of itself: clang otherwise
		// carries a plain window's zero masks through the other case's
		// code.  GCC is told by the bool, and compiles the window as it
		// would written out: split by hand, its x86 windows run short of
		// registers.  Inlined by force, which GCC would otherwise call.
		struct masks {
			std::uint64_t keep, stops, promptlines;
		};
		auto rest = [&](auto plain) __attribute__((always_inline)) {
			UNPROMPT_TALLY(plain, plain);
			std::uint64_t comment = 0, join = 0, control = 0, drop = 0;
			if (!plain) {
				if (prompt) {
					comment = comments(v, prompt);
					join = joins(v, comment);
					drop = prefixes(comment, join, prefix);
				}
				control = v.controls();
			}
			const std::uint64_t promptlines = spans(newlines, prompt & ~comment, span);
			drop |= promptlines | prefix.in;
			if constexpr (stripping)
				drop |= openingspaces(v, newlines, comment, opening) | v.eq('"', 0);
			else if (!plain)
				drop |= v.eq(BS, 0);  // which only vanishes
			// The window is kept up to where it stops, if it does.
			std::uint64_t keep = ~drop, stops = 0;
			if (!plain) {
				stops = (control & keep) | (stripping ? join : join & promptlines);
				keep &= (stops - 1) & ~stops;
			}
			return masks{keep, stops, promptlines};
		};
#if defined(__clang__)
		const masks m = v.plain() ? rest(std::true_type{}) : rest(std::false_type{});
#else
		const masks m = rest(v.plain());
#endif
		UNPROMPT_TALLY(stores, 1);
		o = v.store(m.keep, o);
		if (m.stops) {
			// At the newline of a prompt line, give back the held
			// newline, the last byte kept.
			const unsigned k = ctz64(m.stops);
			o -= m.promptlines >> k & 1;
			out = o;
			return p + k;
		}
		span.next();
		prefix.next();
		opening.next();
	}
	UNPROMPT_ASSERT(p <= lastnl || !(span.in | opening.in));
	if (span.in) {
		// A prompt line runs on past the last window: give back the
		// newline in front of it, the last byte kept, and let the prompt
		// line's own newline stand for the held one, as skimwith does.
		o--;
		p = static_cast<const unsigned char *>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
	}
	// The rest of a comment's prefix and join go, and a line's opening
	// spaces, which end at the latest at the last newline.
	p += ctz64(~prefix.in);
	if (opening.in)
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

// The entry points of an engine fn, of scan S and window backend W, for
// the target region they are in: its fast path, fn##skim, and where the
// engine test includes this file, its self-check, fn##check, which it
// defines; the table names it with CHECK.
#ifdef UNPROMPT_SELFCHECK
template <class S, class W>
const char *selfcheck(unsigned long &checks);
#define CHECK(fn) fn##check
#define CHECK_ENTRY(fn, S, W)                    \
	const char *fn##check(unsigned long &checks) \
	{                                            \
		return selfcheck<S, W>(checks);          \
	}
#else
#define CHECK(fn) nullptr
#define CHECK_ENTRY(fn, S, W)
#endif
#define ENTRY(fn, S, W)                                                                                             \
	void fn##skim()                                                                                                 \
	{                                                                                                               \
		skimwith<S, W>();                                                                                           \
	}                                                                                                               \
	constexpr decltype(engine::facts) fn##facts = {windowed<W>, (ownsteps<S>::value ? 2 : 1) * S::width, runs<W>(), \
	                                               ownseither<W>()};                                                \
	CHECK_ENTRY(fn, S, W)
// A row of the engine table: its name is the entry's, and the build takes
// the names of the engines from these rows.
#define ROW(FN, NEEDS, USABLE) {#FN, NEEDS, USABLE, FN##skim, FN##facts, CHECK(FN)},

#if defined(UNPROMPT_X86)
// ---- x86-64 ----
// The features each engine is compiled for and needs to run, written
// once, by the compiler's name and by the kernel's (in /proc/cpuinfo):
// as a target, as a run-time check, and as the table's list.
#define SSSE3_FEATURES(f) f(ssse3, ssse3) f(popcnt, popcnt)
#define AVX2_FEATURES(f) f(avx2, avx2) f(bmi, bmi1) f(popcnt, popcnt)
#define AVX512_FEATURES(f) \
	f(avx512f, avx512f) f(avx512bw, avx512bw) f(avx512vbmi2, avx512_vbmi2) f(bmi, bmi1) f(popcnt, popcnt)
#if defined(__clang__)
#define TARGET_LIST(feature, kernel) "," #feature
#else
#define TARGET_LIST(feature, kernel) , #feature
#endif
#define CPU_HAS(feature, kernel) &&__builtin_cpu_supports(#feature)
#define NAME_LIST(feature, kernel) " " #kernel

// SSE2 and AVX2 compare bytes signed, and unsigned only by two steps:
// the control bytes are found in one compare once a byte is added that
// moves ACK to -128, the least signed byte, and BS two above it.
constexpr char lowctl = static_cast<char>(0x80 - ACK), abovectl = static_cast<char>(-128 + int(ctlspan) + 1);

// SSE2, which every x86-64 has: the sixteen-byte scan of the SSE2 and
// SSSE3 engines.
struct sse2scan {
	using vec = __m128i;
	static constexpr unsigned width = 16, bits = 1;

	static vec load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const vec *>(p)); }
	static void store(unsigned char *o, vec v) { _mm_storeu_si128(reinterpret_cast<vec *>(o), v); }
	static vec cmpeq(vec v, char b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(b)); }
	static vec bor(vec a, vec b) { return _mm_or_si128(a, b); }
	static vec band(vec a, vec b) { return _mm_and_si128(a, b); }
	static vec cmpctl(vec v)
	{
		const vec t = _mm_add_epi8(v, _mm_set1_epi8(lowctl));
		return _mm_cmpgt_epi8(_mm_set1_epi8(abovectl), t);
	}
	static std::uint64_t mask(vec m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }

	SCAN_STEPS

	// Two steps a turn, one branch for both: sixteen bytes a step leave
	// the loop's own counting and branching a large share of its work.
	// The bytes too few for a turn get a step of their own.
	template <bool stripping>
	[[gnu::always_inline]] static bool steps(const unsigned char *&p, const unsigned char *e, unsigned char *&o)
	{
		static_assert(2 * width <= slack, "a turn stores no more than the slack");
		for (;;) {
			std::uint64_t m;
			if (e - p > std::ptrdiff_t(2 * width)) {
				m = stops<stripping>(p, o) | stops<stripping>(p + width, o + width) << width;
				if (!m) {
					p += 2 * width;
					o += 2 * width;
					continue;
				}
			} else if (e - p > std::ptrdiff_t(width)) {
				m = stops<stripping>(p, o);
				if (!m) {
					p += width;
					o += width;
					return false;
				}
			} else {
				return false;
			}
			const unsigned k = ctz64(m);
			o += k;
			p += k;
			if (stripping || *p != BS)
				return true;
			p++;
		}
	}
};

// The first window bytes all ones, then window zeros: loaded from
// window - n on, the blend of the first n bytes.
struct ramps {
	unsigned char at[2 * window];
	constexpr ramps() : at()
	{
		for (unsigned i = 0; i < window; i++)
			at[i] = 0xff;
	}
};
constexpr ramps ramp;

// The windows of SSE2 and SSSE3, whose vectors are sixteen bytes: the
// window as four quarters, whose compares each give a quarter of its
// mask, and the windows of one run or two stored as AVX2 stores them,
// sixteen bytes at a time, for the backend D of each.  Compiled for SSE2,
// where D's region can inline it, but not the other way round: GCC
// inlines a function only into one compiled for all it needs, and so D's
// own store and either, which need more, are D's whole.
template <class D>
class quarters : public backend<D> {
protected:
	using s = sse2scan;
	const unsigned char *p;
	__m128i v[4];
	// Whether a byte up to BS, where the control bytes lie, is in the
	// window, once plain has looked; until then, yes.  Where none is, as
	// in most windows that are not plain, the control bytes' compares are
	// spared.
	mutable std::uint64_t lows = ~std::uint64_t(0);

	// Quarter i of the window, k bytes on.
	__m128i at(unsigned k, int i) const { return k ? s::load(p + k + 16 * i) : v[i]; }
	// The mask of f over the window, k bytes on.
	template <class F>
	std::uint64_t each(unsigned k, F f) const
	{
		return s::mask(f(at(k, 0))) | s::mask(f(at(k, 1))) << 16 | s::mask(f(at(k, 2))) << 32 |
		       s::mask(f(at(k, 3))) << 48;
	}
	// The store of a window that keeps one run or two: the run copied (a
	// window that keeps nothing copies from p + 64 on), or the first run
	// loaded from where it starts and the second from where it lands
	// behind the first, blended by a ramp of the first run's length.
	void copyruns(std::uint64_t keep, unsigned char *o) const
	{
		const unsigned char *const first = p + ctz64(keep);
		if (onerun(keep)) {
			UNPROMPT_TALLY(oneruns, 1);
#pragma GCC unroll 4
			for (int i = 0; i < 4; i++)
				s::store(o + 16 * i, s::load(first + 16 * i));
			return;
		}
		UNPROMPT_TALLY(tworuns, 1);
		const std::ptrdiff_t len = p + ctz64(keep + (keep & -keep)) - first;
		const unsigned char *const second = p + ctz64(behindfirst(keep)) - len;
		const unsigned char *const blend = ramp.at + window - len;
#pragma GCC unroll 4
		for (int i = 0; i < 4; i++) {
			const __m128i r = s::load(blend + 16 * i);
			s::store(o + 16 * i,
			         s::bor(s::band(r, s::load(first + 16 * i)), _mm_andnot_si128(r, s::load(second + 16 * i))));
		}
	}

public:
	// Loads at p + k for k up to 4, and a run's copy from p + 64 at most.
	static constexpr std::size_t reads = 2 * window, writes = window;
	static constexpr unsigned runs = 2;
	explicit quarters(const unsigned char *q) : p(q), v{s::load(q), s::load(q + 16), s::load(q + 32), s::load(q + 48)}
	{
	}
	std::uint64_t eq(unsigned char b, unsigned k) const
	{
		if (!k && isctl(b) && !lows)
			return 0;
		const char c = static_cast<char>(b);
		return each(k, [c](__m128i x) { return s::cmpeq(x, c); });
	}
	std::uint64_t controls() const { return lows ? each(0, s::cmpctl) : 0; }
	// The control bytes are tested as NEON's are, coarser than the
	// contract asks, which it allows: the least of each byte's four
	// quarters, up to BS or not, in five instructions where the control
	// bytes' compares take eleven.  The '#' behind a newline in masks:
	// the newlines', which the window has made, and the '#''s, which its
	// comments take, so that a window that is not plain has made them
	// once.
	[[gnu::always_inline]] bool plain() const
	{
		const __m128i least = _mm_min_epu8(_mm_min_epu8(v[0], v[1]), _mm_min_epu8(v[2], v[3]));
		const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8(BS)), least);
		lows = s::mask(low);
		return !(lows | (eq('\n', 0) & eq('#', 3)));
	}
};

// For each mask of eight bytes, how a word of them packs those it keeps
// in three moves, as general registers do it without a byte shuffle: the
// bytes kept, and the bytes that move one, two and four places down, where
// each kept byte moves by the number of bytes dropped below it, the
// lowest bit of that number first.  A byte never lands on one that stays.
struct alignas(16) squeezes {
	std::uint64_t at[256][4];
	unsigned char kept[256];
	constexpr squeezes() : at(), kept()
	{
		for (unsigned m = 0; m < 256; m++) {
			unsigned at8[8] = {}, by[8] = {};
			for (unsigned i = 0, dropped = 0; i < 8; i++) {
				at8[i] = i;
				by[i] = dropped;
				if (m >> i & 1) {
					at[m][0] |= std::uint64_t(0xff) << 8 * i;
					kept[m]++;
				} else {
					dropped++;
				}
			}
			for (unsigned step = 0; step < 3; step++)
				for (unsigned i = 0; i < 8; i++)
					if ((m >> i & 1) && (by[i] >> step & 1)) {
						at[m][step + 1] |= std::uint64_t(0xff) << 8 * at8[i];
						at8[i] -= 1u << step;
					}
		}
	}
};
constexpr squeezes squeeze;

// SSE2, which every x86-64 has, and the only vectors of the first ones
// (AMD's K8 and K10, Intel's Pentium 4): without a byte shuffle, a window
// of more than two runs is packed a word of eight bytes at a time, and
// without popcnt the bytes kept are counted in a word.
class sse2win : public quarters<sse2win> {
	// The bytes kept, counted in a word.
	static unsigned kept(std::uint64_t keep)
	{
		keep -= keep >> 1 & 0x5555555555555555u;
		keep = (keep & 0x3333333333333333u) + (keep >> 2 & 0x3333333333333333u);
		keep = (keep + (keep >> 4)) & 0x0f0f0f0f0f0f0f0fu;
		return static_cast<unsigned>(keep * 0x0101010101010101u >> 56);
	}

public:
	using quarters::quarters;
	// Inlined by force, which only a function compiled for no more than
	// the windows' code can be: left to itself, MinGW-w64's GCC calls it.
	[[gnu::always_inline]] unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		unsigned char *const end = o + kept(keep);
		if (!threeruns(keep)) {
			copyruns(keep, o);
			return end;
		}
		UNPROMPT_TALLY(shuffles, 1);
		// Two words at a time, one to each half of a vector, whose
		// shifts move the bytes of each half alone.
#pragma GCC unroll 4
		for (unsigned i = 0; i < window; i += 16) {
			const unsigned lo = keep >> i & 0xff, hi = keep >> (i + 8) & 0xff;
			auto at = [](unsigned m, int j) { return _mm_load_si128(reinterpret_cast<const __m128i *>(squeeze.at[m]) + j); };
			const __m128i l0 = at(lo, 0), l1 = at(lo, 1), h0 = at(hi, 0), h1 = at(hi, 1);
			__m128i x = s::band(s::load(p + i), _mm_unpacklo_epi64(l0, h0)), t;
			t = s::band(x, _mm_unpackhi_epi64(l0, h0));
			x = s::bor(_mm_xor_si128(x, t), _mm_srli_epi64(t, 8));
			t = s::band(x, _mm_unpacklo_epi64(l1, h1));
			x = s::bor(_mm_xor_si128(x, t), _mm_srli_epi64(t, 16));
			t = s::band(x, _mm_unpackhi_epi64(l1, h1));
			x = s::bor(_mm_xor_si128(x, t), _mm_srli_epi64(t, 32));
			_mm_storel_epi64(reinterpret_cast<__m128i *>(o), x);
			o += squeeze.kept[lo];
			_mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_unpackhi_epi64(x, x));
			o += squeeze.kept[hi];
		}
		return end;
	}
};

ENTRY(sse2, sse2scan, sse2win)

TARGET_BEGIN("sse2" SSSE3_FEATURES(TARGET_LIST))
// The store of a window of more than two runs, which SSSE3's windows and
// AVX2's share (AVX2's region reaches SSSE3's): the bytes under keep of
// the window at p, packed at o eight at a time, each eight by the byte
// shuffle that packs them, and moved on by the count of SSE2's table,
// one load where popcnt takes two instructions.
//
// Where clang builds, unrolled only as far as the backend asks.  The
// windows are compiled outside the regions, so clang inlines a region's
// store into its entry point only later, and only where the store is
// small; else it calls the store at every window, the window stored to
// the stack for the call.  AVX2's store is inlined with the pack unrolled
// four times; SSSE3's, larger, calls the pack, unrolled whole.
template <unsigned unrolled>
[[gnu::always_inline]] inline void packeight(const unsigned char *p, std::uint64_t keep, unsigned char *o)
{
#if defined(__clang__)
#pragma clang loop unroll_count(unrolled)
#else
#pragma GCC unroll 8
#endif
	for (unsigned i = 0; i < window; i += 8) {
		const unsigned m = keep >> i & 0xff;
		const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i));
		const __m128i t = _mm_cvtsi64_si128(static_cast<long long>(pack.at[m]));
		_mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(x, t));
		o += squeeze.kept[m];
	}
}

#if defined(__clang__)
[[gnu::noinline]] void packcalled(const unsigned char *p, std::uint64_t keep, unsigned char *o)
#else
[[gnu::always_inline]] inline void packcalled(const unsigned char *p, std::uint64_t keep, unsigned char *o)
#endif
{
	packeight<8>(p, keep, o);
}

// SSSE3, which the x86-64 processors without AVX2 mostly have (Atoms
// from Silvermont on, the Celerons and Pentiums built on them, and every
// processor since Nehalem and Bulldozer): SSE2's windows, with SSSE3's
// byte shuffle to pack the windows of more than two runs and to look up
// either of two bytes, and popcnt.
class ssse3win : public quarters<ssse3win> {
	// quarters' each, compiled here, where it can inline the look-up: GCC
	// inlines a function only into one compiled for all that it needs.
	template <class F>
	std::uint64_t each(unsigned k, F f) const
	{
		return s::mask(f(at(k, 0))) | s::mask(f(at(k, 1))) << 16 | s::mask(f(at(k, 2))) << 32 |
		       s::mask(f(at(k, 3))) << 48;
	}

public:
	using quarters::quarters;
	unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		unsigned char *const end = o + __builtin_popcountll(keep);
		if (!threeruns(keep)) {
			copyruns(keep, o);
			return end;
		}
		UNPROMPT_TALLY(shuffles, 1);
		packcalled(p, keep, o);
		return end;
	}
	// Two bytes below 0x80 whose low four bits differ are found in one
	// look-up: a byte shuffle of a table indexed by those bits, holding a
	// and b at their places and at every other place a byte that differs
	// from every index there, gives back just the bytes a and b (bytes
	// from 0x80 up give zeros); a quarter of the window at a time.
	std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		if (((a ^ b) & 0xf) == 0 || (a | b) >= 0x80)
			return backend::either(a, b, k);
		alignas(16) char table[16];
		for (unsigned i = 0; i < 16; i++)
			table[i] = static_cast<char>(i == (a & 0xfu) ? a : i == (b & 0xfu) ? b : i ^ 1);
		const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i *>(table));
		return each(k, [t](__m128i x) { return _mm_cmpeq_epi8(_mm_shuffle_epi8(t, x), x); });
	}
};

ENTRY(ssse3, sse2scan, ssse3win)
TARGET_END

TARGET_BEGIN("sse2" AVX2_FEATURES(TARGET_LIST))
// AVX2: the scan 32 bytes at a step; the window as two 32-byte halves,
// whose compares each give half a mask, and the kept bytes packed eight
// at a time by a byte shuffle.
struct avx2scan {
	using vec = __m256i;
	static constexpr unsigned width = 32, bits = 1;

	static vec load(const unsigned char *p) { return _mm256_loadu_si256(reinterpret_cast<const vec *>(p)); }
	static void store(unsigned char *o, vec v) { _mm256_storeu_si256(reinterpret_cast<vec *>(o), v); }
	static vec cmpeq(vec v, char b) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(b)); }
	static vec bor(vec a, vec b) { return _mm256_or_si256(a, b); }
	static vec band(vec a, vec b) { return _mm256_and_si256(a, b); }
	static vec cmpctl(vec v)
	{
		const vec t = _mm256_add_epi8(v, _mm256_set1_epi8(lowctl));
		return _mm256_cmpgt_epi8(_mm256_set1_epi8(abovectl), t);
	}
	static std::uint64_t mask(vec m) { return std::uint32_t(_mm256_movemask_epi8(m)); }

	SCAN_STEPS
};

class avx2win : public backend<avx2win> {
	using s = avx2scan;
	const unsigned char *p;
	__m256i lo, hi;

	static std::uint64_t mask(__m256i l, __m256i h) { return s::mask(l) | s::mask(h) << s::width; }
	// Where the first run of kept bytes ends: 64 where it reaches the
	// window's end.
	static unsigned firstend(std::uint64_t keep) { return static_cast<unsigned>(_tzcnt_u64(keep + (keep & -keep))); }

public:
	// Loads at p + k for k up to 4, and a run's copy from p + 64 at most.
	static constexpr std::size_t reads = 2 * window, writes = window;
	static constexpr unsigned runs = 2;
	explicit avx2win(const unsigned char *q) : p(q), lo(s::load(q)), hi(s::load(q + s::width)) {}
	std::uint64_t eq(unsigned char b, unsigned k) const
	{
		const char c = static_cast<char>(b);
		return k ? mask(s::cmpeq(s::load(p + k), c), s::cmpeq(s::load(p + k + s::width), c))
		         : mask(s::cmpeq(lo, c), s::cmpeq(hi, c));
	}
	// The look-up of SSSE3's either, half a window at a time.
	std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		if (((a ^ b) & 0xf) == 0 || (a | b) >= 0x80)
			return backend::either(a, b, k);
		// Built here, not by a function shared with SSSE3's, which GCC
		// compiles into 0.4% more instructions in strip mode, and 1.5%
		// more time.
		alignas(16) char table[16];
		for (unsigned i = 0; i < 16; i++)
			table[i] = static_cast<char>(i == (a & 0xfu) ? a : i == (b & 0xfu) ? b : i ^ 1);
		const __m256i at = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(table)));
		const __m256i l = s::load(p + k), h = s::load(p + k + s::width);
		return mask(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(at, l), l), _mm256_cmpeq_epi8(_mm256_shuffle_epi8(at, h), h));
	}
	std::uint64_t controls() const { return mask(s::cmpctl(lo), s::cmpctl(hi)); }
	bool plain() const
	{
		const __m256i l = s::band(s::cmpeq(lo, '\n'), s::cmpeq(s::load(p + 3), '#'));
		const __m256i h = s::band(s::cmpeq(hi, '\n'), s::cmpeq(s::load(p + 3 + s::width), '#'));
		const __m256i bad = s::bor(s::bor(s::cmpctl(lo), s::cmpctl(hi)), s::bor(l, h));
		return _mm256_testz_si256(bad, bad);
	}
	// Most windows keep one run of bytes, which is copied (a window that
	// keeps nothing copies from p + 64 on), or two, with a prompt line
	// between them: the first run loaded from where it starts and the
	// second from where it lands behind the first, blended by a ramp of
	// the first run's length.  Windows of more runs are packed eight
	// bytes at a time by a byte shuffle; they are tested for first, which
	// leaves the common cases the fewest branches.
	unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		unsigned char *const end = o + __builtin_popcountll(keep);
		if (threeruns(keep)) {
			UNPROMPT_TALLY(shuffles, 1);
			packeight<4>(p, keep, o);
			return end;
		}
		const unsigned char *const first = p + _tzcnt_u64(keep);
		if (onerun(keep)) {
			UNPROMPT_TALLY(oneruns, 1);
			s::store(o, s::load(first));
			s::store(o + s::width, s::load(first + s::width));
			return end;
		}
		UNPROMPT_TALLY(tworuns, 1);
		const std::ptrdiff_t len = p + firstend(keep) - first;
		const unsigned char *const second = p + _tzcnt_u64(behindfirst(keep)) - len;
		const unsigned char *const blend = ramp.at + window - len;
		s::store(o, _mm256_blendv_epi8(s::load(second), s::load(first), s::load(blend)));
		s::store(o + s::width,
		         _mm256_blendv_epi8(s::load(second + s::width), s::load(first + s::width), s::load(blend + s::width)));
		return end;
	}
};

ENTRY(avx2, avx2scan, avx2win)
TARGET_END

TARGET_BEGIN("sse2" AVX512_FEATURES(TARGET_LIST))
// AVX-512: a compare gives a mask at once, and one compress instruction
// stores the kept bytes of a window that keeps more than one run.  The
// scan is AVX2's, which every processor with AVX-512 has.
class avx512win : public backend<avx512win> {
	const unsigned char *p;
	__m512i v;

	static __m512i all(unsigned char b) { return _mm512_set1_epi8(static_cast<char>(b)); }
	__m512i at(unsigned k) const { return k ? _mm512_loadu_si512(p + k) : v; }
	// A mask moved once into a general register, where the windows' shifts
	// and additions work on it.  Left to itself, GCC keeps the masks of a
	// comment's prefix in a mask register and moves each out again at each
	// of its shifts, a dozen moves a window on short lines; the masks a
	// plain window needs stay where GCC puts them, which times better.
	static std::uint64_t general(__mmask64 m)
	{
		std::uint64_t w = _cvtmask64_u64(m);
		asm("" : "+r"(w));
		return w;
	}

public:
	// Its bytes and four more, for the compares k bytes on.
	static constexpr std::size_t reads = window + 4, writes = window;
	explicit avx512win(const unsigned char *q) : p(q), v(_mm512_loadu_si512(q)) {}
	std::uint64_t eq(unsigned char b, unsigned k) const
	{
		const __mmask64 m = _mm512_cmpeq_epi8_mask(at(k), all(b));
		return k >= 2 ? general(m) : m;
	}
	std::uint64_t controls() const { return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, all(ACK)), all(ctlspan)); }
	bool plain() const { return !(controls() | (eq('\n', 0) & eq('#', 3))); }
	// Compress merges the window itself where it keeps every byte, as
	// it does where it keeps none.
	unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		_mm512_storeu_si512(o, _mm512_mask_compress_epi8(v, keep, v));
		return o + __builtin_popcountll(keep);
	}
};

ENTRY(avx512, avx2scan, avx512win)
TARGET_END

bool hasavx512()
{
	__builtin_cpu_init();
	return true AVX512_FEATURES(CPU_HAS);
}

bool hasavx2()
{
	__builtin_cpu_init();
	return true AVX2_FEATURES(CPU_HAS);
}

bool hasssse3()
{
	__builtin_cpu_init();
	return true SSSE3_FEATURES(CPU_HAS);
}

#define UNPROMPT_ENGINES                                 \
	ROW(avx512, AVX512_FEATURES(NAME_LIST), hasavx512()) \
	ROW(avx2, AVX2_FEATURES(NAME_LIST), hasavx2())       \
	ROW(ssse3, SSSE3_FEATURES(NAME_LIST), hasssse3())    \
	ROW(sse2, "", true)
#endif

#if defined(UNPROMPT_NEON)
// ---- NEON: every little-endian aarch64, and test builds through SIMDe ----
// NEON has no movemask.  A scan narrows each 16-bit lane of a compare by
// a 4-bit shift, which gives four bits a byte, in order, in 64 bits; a
// window loads its 64 bytes deinterleaved, four bytes in a lane, so that
// the same shift, after three selects, gives a bit a byte, in order.
struct neonscan {
	using vec = uint8x16_t;
	static constexpr unsigned width = 16, bits = 4;

	static vec load(const unsigned char *p) { return vld1q_u8(p); }
	static void store(unsigned char *o, vec v) { vst1q_u8(o, v); }
	static vec cmpeq(vec v, char b) { return vceqq_u8(v, vdupq_n_u8(static_cast<unsigned char>(b))); }
	static vec bor(vec a, vec b) { return vorrq_u8(a, b); }
	static vec band(vec a, vec b) { return vandq_u8(a, b); }
	static vec cmpctl(vec v) { return vcleq_u8(vsubq_u8(v, vdupq_n_u8(ACK)), vdupq_n_u8(ctlspan)); }
	static std::uint64_t mask(vec m)
	{
		return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
	}

	SCAN_STEPS
};

// The scan of the engine with windows, where the scan mostly runs inside
// lines longer than a window: once four steps have passed without a
// stop, steps of 64 bytes, each loaded, stored and tested in one go, run
// up to the 64 bytes that hold the next stop or a byte up to BS, which
// steps of 16 then find.  The engine without windows, which scans every
// line, keeps the steps of 16 alone, which its short lines run faster.
struct neonlongscan : neonscan {
	// Out of line, so that the steps of 16 around it compile as they
	// would without it.
	template <bool stripping>
	[[gnu::noinline]] static void longrun(const unsigned char *&p, const unsigned char *e, unsigned char *&o)
	{
		for (; e - p > std::ptrdiff_t(4 * width); p += 4 * width, o += 4 * width) {
			vec v[4], any = vdupq_n_u8(0);
#pragma GCC unroll 4
			for (int i = 0; i < 4; i++) {
				v[i] = load(p + width * i);
				store(o + width * i, v[i]);
				const vec w = load(p + 1 + width * i);
				vec stop = vdupq_n_u8(0), next = bor(cmpeq(w, '>'), cmpeq(w, '+'));
				if constexpr (stripping) {
					stop = cmpeq(v[i], '"');
					next = bor(next, cmpeq(w, ' '));
				}
				any = bor(any, bor(stop, band(cmpeq(v[i], '\n'), next)));
			}
			const vec least = vminq_u8(vminq_u8(v[0], v[1]), vminq_u8(v[2], v[3]));
			if (mask(bor(any, vcleq_u8(least, vdupq_n_u8(BS)))))
				return;
		}
	}
	template <bool stripping>
	[[gnu::always_inline]] static bool steps(const unsigned char *&p, const unsigned char *e, unsigned char *&o)
	{
		unsigned run = 0;  // steps without a stop
		while (e - p > std::ptrdiff_t(width)) {
			if (const std::uint64_t m = stops<stripping>(p, o)) {
				const unsigned k = ctz64(m) / bits;
				o += k;
				p += k;
				if (stripping || *p != BS)
					return true;
				p++;
				run = 0;
				continue;
			}
			p += width;
			o += width;
			if (++run == 4) {
				longrun<stripping>(p, e, o);
				run = 0;
			}
		}
		return false;
	}
};

// The shuffles of pack for the upper eight bytes of sixteen.
struct highpacks {
	std::uint64_t at[256];
	constexpr highpacks() : at()
	{
		for (unsigned m = 0; m < 256; m++)
			at[m] = pack.at[m] + 0x0808080808080808u;
	}
};
constexpr highpacks packhigh;

class neonwin : public backend<neonwin> {
	const unsigned char *p;
	// The window, deinterleaved, and the same four bytes on: byte 4i + j
	// in lane i of v(j), for j below 8.  So the window k bytes on, for k
	// up to 4, is v(k) to v(k + 3), which two loads give.  Eight named
	// vectors, not the structures the loads give nor an array, which GCC
	// keeps on the stack, storing and loading them at every window.
	uint8x16_t v0, v1, v2, v3, v4, v5, v6, v7;
	uint8x16_t v(unsigned j) const
	{
		const uint8x16_t *const all[] = {&v0, &v1, &v2, &v3, &v4, &v5, &v6, &v7};
		return *all[j];
	}
	// The control bytes, once controls() has found them, else all ones.
	mutable std::uint64_t ctl = ~std::uint64_t(0);

	// The mask of four compares of a deinterleaved load.  Three selects
	// gather the four bytes a lane holds into each nibble of it, bit j
	// from val[j]; narrowing each 16-bit lane by four then gives the
	// nibbles in the window's order.  Five instructions, where the
	// pairwise additions of a window loaded in order take nine.
	static std::uint64_t mask(uint8x16x4_t m)
	{
#if defined(__clang__)
		// Clang folds the three selects' constants into four ANDs and
		// three ORs; four shift-and-inserts, which it keeps, give every
		// byte's high nibble and then copy it to the low one.
		const uint8x16_t ab = vsriq_n_u8(m.val[1], m.val[0], 1);
		const uint8x16_t cd = vsriq_n_u8(m.val[3], m.val[2], 1);
		const uint8x16_t high = vsriq_n_u8(cd, ab, 2);
		const uint8x16_t all = vsriq_n_u8(high, high, 4);
#else
		const uint8x16_t ab = vbslq_u8(vdupq_n_u8(0x55), m.val[0], m.val[1]);
		const uint8x16_t cd = vbslq_u8(vdupq_n_u8(0x55), m.val[2], m.val[3]);
		const uint8x16_t all = vbslq_u8(vdupq_n_u8(0x33), ab, cd);
#endif
		return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(all), 4)), 0);
	}
	// The lanes that hold a byte up to BS, where the control bytes lie,
	// in any of the four vectors; and whether there are any.  Most
	// windows have none, and need no compare for them: there controls()
	// is zero, and once it has said so, so is a control byte's eq at the
	// window.
	uint8x16_t lows() const { return vcleq_u8(vminq_u8(vminq_u8(v0, v1), vminq_u8(v2, v3)), vdupq_n_u8(BS)); }
	static bool nonzero(uint8x16_t m) { return neonscan::mask(m) != 0; }
	bool low() const { return nonzero(lows()); }
	// The mask of f over the window, k bytes on.
	template <class F>
	std::uint64_t each(unsigned k, F f) const
	{
		return mask({{f(v(k)), f(v(k + 1)), f(v(k + 2)), f(v(k + 3))}});
	}

public:
	// Loads 64 bytes at p and at p + 4, and a run's copy from p + 64 at
	// most (where a window keeps nothing).
	static constexpr std::size_t reads = 2 * window, writes = window;
	static constexpr unsigned runs = 1;
	explicit neonwin(const unsigned char *q) : p(q)
	{
		const uint8x16x4_t w = vld4q_u8(q), on = vld4q_u8(q + 4);
		v0 = w.val[0], v1 = w.val[1], v2 = w.val[2], v3 = w.val[3];
		v4 = on.val[0], v5 = on.val[1], v6 = on.val[2], v7 = on.val[3];
	}
	std::uint64_t eq(unsigned char b, unsigned k) const
	{
		if (!k && isctl(b) && !ctl)
			return 0;
		return each(k, [b](uint8x16_t x) { return vceqq_u8(x, vdupq_n_u8(b)); });
	}
	std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		return each(k,
		            [a, b](uint8x16_t x) { return vorrq_u8(vceqq_u8(x, vdupq_n_u8(a)), vceqq_u8(x, vdupq_n_u8(b))); });
	}
	std::uint64_t both(std::uint64_t m, unsigned char a, unsigned char b, unsigned k) const
	{
		// ANDed before the fold: one fold, not two.
		auto at = [&](unsigned i) {
			return vandq_u8(vceqq_u8(v(k + i), vdupq_n_u8(a)), vceqq_u8(v(k + i + 1), vdupq_n_u8(b)));
		};
		return m & mask({{at(0), at(1), at(2), at(3)}});
	}
	std::uint64_t controls() const { return ctl = low() ? each(0, neonscan::cmpctl) : 0; }
	bool plain() const
	{
		// Coarser than the contract asks, which it allows, and cheaper:
		// no byte up to BS, and no '#' three bytes on, behind a newline
		// or not.
		auto com = [&](int i) { return vceqq_u8(v(3 + i), vdupq_n_u8('#')); };
		const uint8x16_t any = vorrq_u8(vorrq_u8(com(0), com(1)), vorrq_u8(com(2), com(3)));
		return !nonzero(vorrq_u8(any, lows()));
	}
	unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		if (onerun(keep)) {
			UNPROMPT_TALLY(oneruns, 1);
			const uint8x16x4_t run = vld1q_u8_x4(p + ctz64(keep));  // from p + 64 where it keeps none
#pragma GCC unroll 4
			for (int i = 0; i < 4; i++)
				vst1q_u8(o + 16 * i, run.val[i]);
			return o + __builtin_popcountll(keep);
		}
		UNPROMPT_TALLY(shuffles, 1);
		// Byte i of ends: the bytes kept of the first i + 1 eights.
		const std::uint64_t ends =
		    vget_lane_u64(vreinterpret_u64_u8(vcnt_u8(vcreate_u8(keep))), 0) * 0x0101010101010101u;
		const uint8x16x4_t in = vld1q_u8_x4(p);
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++) {
			const unsigned m = keep >> 8 * i & 0xff;
			const std::uint64_t at = i % 2 ? packhigh.at[m] : pack.at[m];
			vst1_u8(o + (i ? ends >> 8 * (i - 1) & 0xff : 0), vqtbl1_u8(in.val[i / 2], vcreate_u8(at)));
		}
		return o + (ends >> 56);
	}
};

ENTRY(neon, neonlongscan, neonwin)
ENTRY(neonscan, neonscan, nowin)

#define UNPROMPT_ENGINES \
	ROW(neon, "", true)  \
	ROW(neonscan, "", true)
#endif

#if !defined(UNPROMPT_ENGINES)
// ---- Any other processor, and builds without vector code ----
// The word scan: a plain 64-bit word a step, with the top bit of each
// byte in its masks.  The bytes that may stop it, those below 0x0B, where
// newlines and control bytes lie (and in strip mode the double quotes),
// are found, with now and then a byte beside them that is not one, and
// decided in turn up to the first that does: tab, NUL and the like are
// ordinary bytes, and newlines in front of passed text are copied.  Its
// loop takes two words a step, which on words beats one.  On words,
// windows would cost as much as the byte loop: there are none.
// The first eight bytes at p as a number, the first byte lowest, on
// either byte order; compilers make one load of it, with a byte swap on a
// big-endian processor.  Written out, not as a loop, which GCC does not
// always merge.
inline std::uint64_t word(const unsigned char *p)
{
	using u = std::uint64_t;
	return u(p[0]) | u(p[1]) << 8 | u(p[2]) << 16 | u(p[3]) << 24 | u(p[4]) << 32 | u(p[5]) << 40 | u(p[6]) << 48 |
	       u(p[7]) << 56;
}

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// The top bit of each byte of w that is below k, for k up to 0x80, and of
// each byte that is k right above a marked one, where the borrow of the
// subtraction runs on: so the lowest bit is exact, and a higher one only
// may be.  Three operations with an and-not, four without, where exact
// masks take five; every byte marked is tested again, and the scan's
// newlines are read at the lowest bit alone.
inline std::uint64_t below(std::uint64_t w, unsigned k)
{
	return (w - ones * k) & ~w & highs;
}

// The top bits of the bytes of w that are b, and of any b ^ 1 right above
// a marked one.
inline std::uint64_t equal(std::uint64_t w, unsigned char b)
{
	return below(w ^ ones * b, 1);
}

struct portablescan {
	static constexpr unsigned width = 8, bits = 8;
	static constexpr bool lowestnl = true;  // below's masks

	template <bool stripping>
	static std::uint64_t suspects(std::uint64_t w)
	{
		return below(w, 0x0B) | (stripping ? equal(w, '"') : 0);
	}
	// Whether the suspect p[k] stops the scan.
	template <bool stripping>
	[[gnu::always_inline]] static bool stopsat(const unsigned char *p, unsigned k)
	{
		const unsigned b = p[k];
		return b == '\n' ? stopnl<stripping>(p[k + 1]) : isctl(b) || b == '"';
	}
	static std::uint64_t newlines(const unsigned char *p) { return equal(word(p), '\n'); }
	template <bool stripping>
	static std::uint64_t stops(const unsigned char *p, unsigned char *o)
	{
		std::memcpy(o, p, width);
		for (std::uint64_t m = suspects<stripping>(word(p)); m; m &= m - 1)
			if (stopsat<stripping>(p, ctz64(m) / bits))
				return m & -m;
		return 0;
	}
	template <bool stripping>
	[[gnu::always_inline]] static bool steps(const unsigned char *&p, const unsigned char *e, unsigned char *&o)
	{
		while (e - p > 2 * std::ptrdiff_t(width)) {
			std::uint64_t m = suspects<stripping>(word(p));
			const std::uint64_t next = suspects<stripping>(word(p + width));
			std::memcpy(o, p, 2 * width);
			if (!m) {
				p += width;
				o += width;
				if (!next) {
					p += width;
					o += width;
					continue;
				}
				m = next;
			}
			unsigned k = 0;
			for (; m; m &= m - 1) {
				k = ctz64(m) / bits;
				if (stopsat<stripping>(p, k))
					break;
			}
			if (!m) {
				p += width;
				o += width;
				continue;
			}
			o += k;
			p += k;
			if (stripping || *p != BS)
				return true;
			p++;
		}
		return false;
	}
};

ENTRY(portable, portablescan, nowin)

#define UNPROMPT_ENGINES ROW(portable, "", true)
#endif

// ---- The engines, best first ----
const engine engines[] = {UNPROMPT_ENGINES};

// The engine this processor runs: the first it can.
const engine *choose()
{
	const engine *g = engines;
	while (!g->usable)  // the last runs everywhere
		g++;
	return g;
}

const engine *eng = choose();

void skim()
{
	eng->skim();
}

}  // namespace
