// unprompt: clean the captured transcript of an interactive session.
//
// Lines that echo what was typed begin with the prompt byte '>' or the
// continuation byte '+' and are dropped.  A comment line, the prompt byte,
// one blank and '#', passes the text behind the '#'; every other line
// passes whole.  Inside passed text three control bytes act: ACK turns
// strip mode on, BEL turns it off, and BS turns it off and, standing right
// behind a comment's '#', joins the comment onto the output line before.
// In strip mode a passed line loses its leading blanks and its double
// quotes.
//
// The newline that ends a passed line is held back and written only when
// more passed text follows.  That is what lets a later comment join the
// line before it, and it is why the end of input writes one newline of its
// own: the one still held, or the one a last line without newline lacked.
//
// The work is done in one pass over fixed buffers, so lines of any length
// pass in constant memory.  The byte-at-a-time logic of eatline,
// passthrough and main is the whole definition of the filter.  The fast
// path, skim, does the same on 64-byte windows and runs of a buffer at
// once, and hands back to the byte logic whatever it cannot decide from
// the bytes in the buffer.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <poll.h>
#include <unistd.h>

// The x86 fast paths: SSE2 is part of x86-64, and the AVX2 and AVX-512
// windows are compiled in with target attributes and chosen at run time.
// Everywhere else, and with UNPROMPT_PORTABLE, the same windows run on
// plain 64-bit words.
#if defined(__SSE2__) && !defined(UNPROMPT_PORTABLE)
#include <immintrin.h>
#define UNPROMPT_SSE2 1
#if defined(__GNUC__)
#define UNPROMPT_X86 1
#endif
#endif

#ifndef UNPROMPT_BUFSZ
#define UNPROMPT_BUFSZ (128 * 1024)
#endif

// The filter state; the routines pass the current byte to each other in c.
int c;       // current input byte 0..255, or EOF
int strip;   // strip mode: drop leading blanks and double quotes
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

// The output buffer holds a little more than an input block: a block never
// gives more output than its own bytes and one held newline, so once it
// has been flushed the output of the rest of a block always fits.  The
// fast path relies on that to store without checking for room.
constexpr std::size_t obufsz = bufsz + 64;
unsigned char obuf[obufsz];
unsigned char *op = obuf;  // end of the bytes waiting to be written

const unsigned char *lastnl = ibuf;  // the block's last newline, or ibuf: see windows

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

// Sleep until fd is ready instead of spinning on a non-blocking descriptor.
void await(int fd, short events)
{
	struct pollfd p = {fd, events, 0};
	while (poll(&p, 1, -1) < 0 && errno == EINTR) {
	}
}

// Write all pending output, continuing short writes.
void flush()
{
	const unsigned char *p = obuf;
	while (p < op) {
		ssize_t n = write(1, p, static_cast<std::size_t>(op - p));
		if (n > 0)
			p += n;
		else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			await(1, POLLOUT);
		else if (n == 0 || errno != EINTR)
			die("write error", std::strerror(n < 0 ? errno : EIO));
	}
	op = obuf;
}

// The first eight bytes at p as a number, the first byte lowest, on
// either byte order; compilers make one load of it, with a byte swap on a
// big-endian processor.
inline std::uint64_t word(const unsigned char *p)
{
	std::uint64_t w = 0;
	for (int i = 0; i < 8; i++)
		w |= std::uint64_t(p[i]) << 8 * i;
	return w;
}

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// The top bit of each byte of w that is zero, and of no other: exact,
// since no byte's sum carries into the next.
inline std::uint64_t zeros(std::uint64_t w)
{
	return ~(((w & ~highs) + ~highs) | w) & highs;
}

// The last newline in [b, e), or null: eight bytes at a time from the
// end, since lines of text mostly end near the end of a block.
const unsigned char *findlastnl(const unsigned char *b, const unsigned char *e)
{
	while (e - b >= 8 && !zeros(word(e - 8) ^ ones * '\n'))
		e -= 8;
	while (e > b)
		if (*--e == '\n')
			return e;
	return nullptr;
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
		ssize_t n = read(0, ibuf, bufsz);
		if (n > 0) {
			ip = ibuf + 1;
			ie = ibuf + n;
			const unsigned char *nl = findlastnl(ibuf, ie);
			lastnl = nl ? nl : ibuf;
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

// Since fill flushes before every read, obuf cannot fill up here or in
// skim; the checks keep a later change from overrunning it all the same.
inline void put(int b)
{
	if (op == obuf + obufsz)
		flush();
	*op++ = static_cast<unsigned char>(b);
}

// The first newline in [p, e), or null.  Prompt lines are short, so an
// inline loop beats a call to memchr.
inline const unsigned char *findnl(const unsigned char *p, const unsigned char *e)
{
#ifdef UNPROMPT_SSE2
	const __m128i nl = _mm_set1_epi8('\n');
	for (; e - p >= 16; p += 16) {
		const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
		if (int m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))
			return p + __builtin_ctz(static_cast<unsigned>(m));
	}
#endif
	for (; p < e; p++)
		if (*p == '\n')
			return p;
	return nullptr;
}

// Discard the rest of the line, its newline included.
void eatline()
{
	while (c != '\n' && c != EOF) {
		if (const unsigned char *nl = findnl(ip, ie)) {
			ip = nl + 1;
			c = '\n';
			return;
		}
		ip = ie;
		c = get();
	}
}

// Copy bytes from p to o up to the first one that needs a decision, and
// return where that is: a control byte, a double quote in strip mode, or a
// newline whose successor may start a prompt or comment line, or blanks to
// strip, or is not in the buffer.  A newline followed by anything else is
// copied: the line behind it is passed text too, and passing it begins by
// writing the held newline, so writing the newline at once is the same.
template <bool stripping>
inline const unsigned char *copyrun(const unsigned char *p, const unsigned char *e, unsigned char *&o)
{
#ifdef UNPROMPT_SSE2
	// Sixteen bytes at a time, each compared with its successor while
	// that is in the buffer.  Each block is stored before it is tested;
	// what lands behind the stopping point is overwritten later, and the
	// store stays inside obuf, since more than 16 input bytes are left and
	// skim made room for all of them.  ACK, BEL and BS are the bytes that
	// lie 0, 1 or 2 above ACK, compared unsigned.
	const __m128i ack = _mm_set1_epi8(ACK);
	const __m128i two = _mm_set1_epi8(BS - ACK);
	const __m128i nl = _mm_set1_epi8('\n');
	const __m128i gt = _mm_set1_epi8('>');
	const __m128i plus = _mm_set1_epi8('+');
	const __m128i dq = _mm_set1_epi8('"');
	const __m128i sp = _mm_set1_epi8(' ');
	while (e - p > 16) {
		const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
		const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
		const __m128i t = _mm_sub_epi8(v, ack);
		__m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(t, two), t);
		__m128i next = _mm_or_si128(_mm_cmpeq_epi8(w, gt), _mm_cmpeq_epi8(w, plus));
		if constexpr (stripping) {
			stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, dq));
			next = _mm_or_si128(next, _mm_cmpeq_epi8(w, sp));
		}
		stop = _mm_or_si128(stop, _mm_and_si128(_mm_cmpeq_epi8(v, nl), next));
		if (int m = _mm_movemask_epi8(stop)) {
			int k = __builtin_ctz(static_cast<unsigned>(m));
			o += k;
			return p + k;
		}
		p += 16;
		o += 16;
	}
#endif
	for (; p < e; p++) {
		unsigned b = *p;
		if (b - ACK <= unsigned(BS - ACK) || (b == '"' && stripping))
			break;
		if (b == '\n' && (p + 1 == e || p[1] == '>' || p[1] == '+' || (p[1] == ' ' && stripping)))
			break;
		*o++ = static_cast<unsigned char>(b);
	}
	return p;
}

// Trailing zeros, 64 for none.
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

// The windows: the filter on 64 bytes of input at a time, as bit masks
// with bit i for byte i of the window, and one step that stores the kept
// bytes.  It is written once, over a backend V that loads a window and
// gives the masks of the bytes that equal a value (eq, either), or of the
// bytes k on from them (for k up to 4), or the mask of control bytes
// (ctl); tells whether a window is quiet, holding no control byte and no
// '#' from its fourth byte up to 3 bytes behind it, which it may answer
// no for more windows than that; and stores the bytes of the window under
// a mask (store).
//   N   the newlines;
//   S   the newlines in front of a prompt line, the byte behind them
//       '>' or '+', less those of C;
//   D = (~N + (S << 1)) ^ ~N  each prompt line from its first byte
//       through its newline: the carry from each start runs over the
//       non-newlines and stops at the first newline;
//   C   the newlines in front of a comment line, whose prefix "> #", the
//       three bytes behind the newline, is dropped;
//   J   those of C whose comment is joined, its text opening with BS: that
//       newline, the held one, and the BS go too;
//   B   in strip mode, the blanks that open a passed line, found as D is:
//       the carry from each line start runs over the blanks;
//   Q   in strip mode, the double quotes.
// Of a run of prompt lines, the newline in front of the first stays, as
// the held newline, and their own go.  A window stops early only where the
// byte-wise path must decide: at a control byte that is kept, at a joined
// comment behind a prompt line (its held newline is the one in front of
// the prompt line) or in strip mode (which it ends), and at a comment
// whose prefix reaches past the window.  It stops at the byte itself, or
// at the newline of the last prompt line skipped, which then stands for
// the held one.
template <class V, bool stripping>
[[gnu::always_inline]] inline const unsigned char *windows(const unsigned char *p, const unsigned char *e,
                                                           const unsigned char *lastnl, unsigned char *&out)
{
	unsigned char *o = out;    // a local, which the stores through it cannot alias
	std::uint64_t carry = 0;   // a prompt line runs on into the window at p
	std::uint64_t opens = 0;   // a passed line opens at p
	std::uint64_t lead = 0;    // its opening blanks run on into the window at p
	// Each window reads up to 128 bytes ahead, and a line it leaves
	// unfinished must end at a newline still in the buffer.
	for (std::ptrdiff_t left = std::min(e - p - 64, lastnl - p); left >= 64; left -= 64) {
		const V v{p};
		const std::uint64_t n = v.eq('\n');
		const std::uint64_t start = n & v.either('>', '+', 1);
		// Most windows hold neither a control byte nor a comment, which
		// has its '#' three bytes behind the newline in front of it.
		const bool rare = !v.quiet();
		std::uint64_t ctl = 0, com = 0, join = 0;
		if (rare) {
			ctl = v.ctl();
			com = start & v.eq(' ', 2) & v.eq('#', 3);
			join = com & v.eq(BS, 4);
		}
		const std::uint64_t st = start & ~com;
		const std::uint64_t a = ~n;
		const std::uint64_t sum = a + (st << 1 | carry);
		const std::uint64_t d = sum ^ a;
		// The newlines in C lie at least four bytes apart, so the products
		// are exact: bits 1 to 3, and bits 0 and 4, behind each one.
		std::uint64_t drop = d | com * 14 | join * 17;
		std::uint64_t nextopens = 0, nextlead = 0;
		if constexpr (stripping) {
			// Lines open behind their newline (a prompt line opens with no
			// blank), comments behind the '#': one at bit 60 opens its
			// text in the next window.
			const std::uint64_t b = v.eq(' ');
			const std::uint64_t x = b & (n << 1 | com << 4 | opens);
			std::uint64_t run = b + x;
			nextlead = run < b;
			run += lead;
			nextlead |= run < lead;
			drop |= ((run ^ b) & b) | v.eq('"');
			nextopens = n >> 63 | (com >> 60 & 1);
		}
		// The window is kept up to where it stops: k, or 64 for no stop.
		std::uint64_t keep = ~drop;
		unsigned k = 64;
		if (rare) {
			const std::uint64_t joins = stripping ? join : join & d;
			k = ctz64((ctl & keep) | joins | (com & ~std::uint64_t(0) << 61));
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
		// line's own newline stand for the held one, as skim does.
		o--;
		p = findnl(p, e);
	}
	// A line's opening blanks end at the latest at the newline the loop
	// stopped short of.
	if (opens | lead)
		while (*p == ' ')
			p++;
	out = o;
	return p;
}

// The portable backend: eight 64-bit words, each byte compared at once by
// carry-free arithmetic, and the kept bytes copied run by run.
class words {
	const unsigned char *p;
	std::uint64_t w[8];

	// The top bits of the bytes of h, gathered into bits 0 to 7.
	static std::uint64_t gather(std::uint64_t h) { return (h >> 7) * 0x0102040810204080u >> 56; }

	// The mask of the bytes for which f gives a top bit, k bytes on, the
	// bytes behind the window taken from the next word.
	template <class F> std::uint64_t mask(F f, unsigned k) const
	{
		std::uint64_t m = 0;
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++)
			m |= gather(f(w[i])) << 8 * i;
		return k ? m >> k | gather(f(word(p + 64))) << (64 - k) : m;
	}

public:
	explicit words(const unsigned char *q) : p(q)
	{
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++)
			w[i] = word(q + 8 * i);
	}
	std::uint64_t eq(unsigned char b, unsigned k = 0) const
	{
		return mask([b](std::uint64_t x) { return zeros(x ^ ones * b); }, k);
	}
	std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		return mask([a, b](std::uint64_t x) { return zeros(x ^ ones * a) | zeros(x ^ ones * b); }, k);
	}
	// ACK and BEL are the bytes that are BEL with bit 0 set; then BS.
	std::uint64_t ctl() const
	{
		return mask([](std::uint64_t x) { return zeros((x | ones) ^ ones * BEL) | zeros(x ^ ones * BS); }, 0);
	}
	// A word has a zero byte if and only if its borrows leave a top bit
	// that was clear; the '#' test takes in the first bytes of the window
	// and a few behind it.
	bool quiet() const
	{
		auto zero = [](std::uint64_t x) { return (x - ones) & ~x; };
		std::uint64_t any = zero(word(p + 64) ^ ones * '#');
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++)
			any |= zero((w[i] | ones) ^ ones * BEL) | zero(w[i] ^ ones * BS) | zero(w[i] ^ ones * '#');
		return !(any & highs);
	}
	// Each run copied with a whole window's width, which stays inside
	// both buffers: the window reads 128 bytes ahead.
	unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		while (keep) {
			const unsigned from = ctz64(keep);
			const unsigned n = ctz64(~(keep >> from));
			std::memcpy(o, p + from, 64);
			o += n;
			keep = from + n < 64 ? keep & ~std::uint64_t(0) << (from + n) : 0;
		}
		return o;
	}
};

template <bool stripping>
[[gnu::noinline]] const unsigned char *genericw(const unsigned char *p, const unsigned char *e,
                                                const unsigned char *lastnl, unsigned char *&o)
{
	return windows<words, stripping>(p, e, lastnl, o);
}

#ifdef UNPROMPT_X86
// AVX2: the window as two 32-byte halves, whose compares each give half a
// mask, and the kept bytes packed eight at a time by a byte shuffle.
#define AVX2 gnu::target("avx2,bmi,popcnt")

// For each mask of eight bytes, the shuffle that packs the bytes it keeps.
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
constexpr packs pack;

class avx2 {
	const unsigned char *p;
	__m256i lo, hi;

	[[AVX2]] static __m256i load(const unsigned char *q)
	{
		return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
	}
	[[AVX2]] static std::uint64_t mask(__m256i l, __m256i h)
	{
		return std::uint32_t(_mm256_movemask_epi8(l)) | std::uint64_t(std::uint32_t(_mm256_movemask_epi8(h))) << 32;
	}

public:
	[[AVX2]] explicit avx2(const unsigned char *q) : p(q), lo(load(q)), hi(load(q + 32)) {}
	[[AVX2]] std::uint64_t eq(unsigned char b, unsigned k = 0) const
	{
		const __m256i x = _mm256_set1_epi8(static_cast<char>(b));
		const __m256i l = k ? load(p + k) : lo, h = k ? load(p + k + 32) : hi;
		return mask(_mm256_cmpeq_epi8(l, x), _mm256_cmpeq_epi8(h, x));
	}
	[[AVX2]] std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const
	{
		const __m256i x = _mm256_set1_epi8(static_cast<char>(a)), y = _mm256_set1_epi8(static_cast<char>(b));
		const __m256i l = load(p + k), h = load(p + k + 32);
		return mask(_mm256_or_si256(_mm256_cmpeq_epi8(l, x), _mm256_cmpeq_epi8(l, y)),
		            _mm256_or_si256(_mm256_cmpeq_epi8(h, x), _mm256_cmpeq_epi8(h, y)));
	}
	// ACK, BEL and BS lie 0, 1 or 2 above ACK, compared unsigned.
	[[AVX2]] std::uint64_t ctl() const
	{
		const __m256i ack = _mm256_set1_epi8(ACK), two = _mm256_set1_epi8(BS - ACK);
		const __m256i l = _mm256_sub_epi8(lo, ack), h = _mm256_sub_epi8(hi, ack);
		return mask(_mm256_cmpeq_epi8(_mm256_min_epu8(l, two), l), _mm256_cmpeq_epi8(_mm256_min_epu8(h, two), h));
	}
	[[AVX2]] bool quiet() const
	{
		const __m256i l = _mm256_sub_epi8(lo, _mm256_set1_epi8(ACK)), h = _mm256_sub_epi8(hi, _mm256_set1_epi8(ACK));
		const __m256i two = _mm256_set1_epi8(BS - ACK), hash = _mm256_set1_epi8('#');
		const __m256i bad = _mm256_or_si256(
		    _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(l, two), l), _mm256_cmpeq_epi8(_mm256_min_epu8(h, two), h)),
		    _mm256_or_si256(_mm256_cmpeq_epi8(load(p + 3), hash), _mm256_cmpeq_epi8(load(p + 35), hash)));
		return _mm256_testz_si256(bad, bad);
	}
	[[AVX2]] unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		// Most windows keep one run of bytes or none: copy it whole.
		const unsigned from = ctz64(keep);
		const std::uint64_t run = from < 64 ? keep >> from : 0;
		if (!(run & (run + 1))) {
			_mm256_storeu_si256(reinterpret_cast<__m256i *>(o), load(p + from));
			_mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), load(p + from + 32));
			return o + __builtin_popcountll(run);
		}
#pragma GCC unroll 8
		for (int i = 0; i < 64; i += 8) {
			const unsigned m = keep >> i & 0xff;
			const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i));
			const __m128i s = _mm_cvtsi64_si128(static_cast<long long>(pack.at[m]));
			_mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(x, s));
			o += __builtin_popcount(m);
		}
		return o;
	}
};

template <bool stripping>
[[AVX2]] const unsigned char *avx2w(const unsigned char *p, const unsigned char *e, const unsigned char *lastnl,
                                    unsigned char *&o)
{
	return windows<avx2, stripping>(p, e, lastnl, o);
}

// AVX-512: a compare gives a mask at once, and one compress instruction
// stores the kept bytes.
#define AVX512 gnu::target("avx512f,avx512bw,avx512vbmi2,bmi,popcnt")

struct avx512 {
	const unsigned char *p;

	[[AVX512]] __m512i at(unsigned k) const { return _mm512_loadu_si512(p + k); }
	[[AVX512]] std::uint64_t eq(unsigned char b, unsigned k = 0) const
	{
		return _mm512_cmpeq_epi8_mask(at(k), _mm512_set1_epi8(static_cast<char>(b)));
	}
	[[AVX512]] std::uint64_t either(unsigned char a, unsigned char b, unsigned k) const { return eq(a, k) | eq(b, k); }
	[[AVX512]] std::uint64_t ctl() const { return eq(ACK) | eq(BEL) | eq(BS); }
	[[AVX512]] bool quiet() const { return !(ctl() | eq('#', 3)); }
	[[AVX512]] unsigned char *store(std::uint64_t keep, unsigned char *o) const
	{
		_mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, at(0)));
		return o + __builtin_popcountll(keep);
	}
};

template <bool stripping>
[[AVX512]] const unsigned char *avx512w(const unsigned char *p, const unsigned char *e, const unsigned char *lastnl,
                                        unsigned char *&o)
{
	return windows<avx512, stripping>(p, e, lastnl, o);
}
#endif

// The window engines, best first, and the one this processor runs: the
// first it can, or in test builds the one named by UNPROMPT_ENGINE.
struct engine {
	const char *name;
	bool runs;
	const unsigned char *(*plain)(const unsigned char *, const unsigned char *, const unsigned char *,
	                              unsigned char *&);
	decltype(plain) stripping;
};

#ifdef UNPROMPT_X86
#define cpu(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature))
#endif

const engine engines[] = {
#ifdef UNPROMPT_X86
    {"avx512", cpu("avx512bw") && cpu("avx512vbmi2") && cpu("bmi") && cpu("popcnt"), avx512w<false>, avx512w<true>},
    {"avx2", cpu("avx2") && cpu("bmi") && cpu("popcnt"), avx2w<false>, avx2w<true>},
#endif
    {"generic", true, genericw<false>, genericw<true>},
};

// The last engine runs everywhere.
const engine *choose()
{
	const engine *g = engines;
#ifdef UNPROMPT_ENGINE
	while (g < std::end(engines) - 1 && std::strcmp(g->name, UNPROMPT_ENGINE) != 0)
		g++;
	return std::strcmp(g->name, UNPROMPT_ENGINE) == 0 && g->runs ? g : nullptr;
#else
	while (!g->runs)
		g++;
	return g;
#endif
}

const engine *const eng = choose();

// The first non-blank at or after p, or e if the blanks run to the end.
inline const unsigned char *blanks(const unsigned char *p, const unsigned char *e)
{
	while (p < e && *p == ' ')
		p++;
	return p;
}

// The fast path of passthrough.  Called inside passed text with no newline
// held, it does what the byte loop, eatline and main would do with the
// buffered input for as long as the outcome does not hang on bytes not yet
// read, and it leaves ip at the first byte that needs the byte loop: a
// control byte, or a newline whose fate it cannot tell from the buffer.
// At a newline in front of a prompt line it skips that line and goes on
// at the prompt line's own newline, which then stands for the held one.
void skim()
{
	const unsigned char *p = ip;
	const unsigned char *const e = ie;
	if (obuf + obufsz - op < e - p)
		flush();
	unsigned char *o = op;
	bool stripping = strip;  // a local copy, which stores through o cannot alias
	int rest = 0;  // decisions to leave to the byte-wise path before windows again
	for (;;) {
		// Where windows keep stopping at once (on lines of a few bytes,
		// or a control byte in every window) their cost is all loss:
		// give them a rest.
		if (--rest < 0) {
			const unsigned char *q = (stripping ? eng->stripping : eng->plain)(p, e, lastnl, o);
			rest = q == p ? 16 : 0;
			p = q;
		}
		p = stripping ? copyrun<true>(p, e, o) : copyrun<false>(p, e, o);
		if (p == e)
			break;
		if (*p == '"') {  // strip mode drops it
			p++;
			continue;
		}
		if (*p != '\n' || e - p < 2)
			break;
		if (p[1] == ' ') {  // strip mode: the next line's leading blanks go
			const unsigned char *q = blanks(p + 2, e);
			if (q == e)
				break;
			*o++ = '\n';
			p = q;
			continue;
		}
		if (e - p < 5)
			break;
		if (p[2] == ' ' && p[3] == '#') {  // a comment line
			if (p[4] == BS) {  // joined: the held newline is dropped
				stripping = false;
				p += 5;
				continue;
			}
			const unsigned char *q = stripping ? blanks(p + 4, e) : p + 4;
			if (q == e)
				break;
			*o++ = '\n';
			p = q;
			continue;
		}
		const unsigned char *q = findnl(p + 2, e);
		if (!q)
			break;
		p = q;
	}
	ip = p;
	op = o;
	strip = stripping;
}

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

}  // namespace

// Classify each line by its first bytes: a prompt line is dropped, a
// comment line passes the text behind its "#", a text line passes whole.
int main(int argc, char **argv)
{
#ifdef UNPROMPT_ENGINE
	// Test builds only: the suite asks which engine a binary runs before
	// it trusts its results, and one that cannot run here is a skip.
	if (!eng)
		die("engine " UNPROMPT_ENGINE, "cannot run on this processor", 77);
	if (argc > 1 && std::strcmp(argv[1], "--engine") == 0) {
		std::printf("%s\n", eng->name);
		return 0;
	}
#else
	(void)argc;
	(void)argv;
#endif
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
