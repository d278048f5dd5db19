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
// path, skim, does the same on whole runs and lines of a buffer at once,
// and hands back to the byte logic whatever it cannot decide from the
// bytes in the buffer.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#if defined(__SSE2__) && !defined(UNPROMPT_PORTABLE)
#include <immintrin.h>
#define UNPROMPT_SSE2 1
#if defined(__GNUC__) && !defined(UNPROMPT_NO_AVX2)
#define UNPROMPT_AVX2 1
#ifndef UNPROMPT_NO_AVX512
#define UNPROMPT_AVX512 1
#endif
#endif
#endif

#include <cstdint>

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

// The one way to fail: a line on stderr and exit status 1.
[[noreturn]] void die(const char *what, int err)
{
	const char *why = strerror(err);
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
		else if (n < 0 && errno == EINTR)
			continue;
		else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			await(1, POLLOUT);
		else
			die("write error", n < 0 ? errno : EIO);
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
		ssize_t n = read(0, ibuf, bufsz);
		if (n > 0) {
			ip = ibuf + 1;
			ie = ibuf + n;
			const void *nl = memrchr(ibuf, '\n', static_cast<std::size_t>(n));
			lastnl = nl ? static_cast<const unsigned char *>(nl) : ibuf;
			return ibuf[0];
		}
		if (n == 0)
			break;
		if (errno == EINTR)
			continue;
		if (errno == EAGAIN || errno == EWOULDBLOCK) {
			await(0, POLLIN);
			continue;
		}
		rerr = errno;
		break;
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

#ifdef UNPROMPT_AVX2
// Two more fast paths, for processors with AVX2 and with AVX-512, chosen
// at run time: both take 64-byte windows of input at a time.

// Trailing zeros, 64 for none: TZCNT, which every AVX2 processor has.
[[gnu::target("bmi")]] inline unsigned ctz64(std::uint64_t x)
{
	return static_cast<unsigned>(_tzcnt_u64(x));
}

[[gnu::target("avx2")]] inline void copy64(const unsigned char *from, unsigned char *to)
{
	const __m256i *s = reinterpret_cast<const __m256i *>(from);
	__m256i *d = reinterpret_cast<__m256i *>(to);
	_mm256_storeu_si256(d, _mm256_loadu_si256(s));
	_mm256_storeu_si256(d + 1, _mm256_loadu_si256(s + 1));
}

[[gnu::target("avx2")]] inline __m256i load(const unsigned char *p)
{
	return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The masks of one half window of 32 bytes at q: its newlines, the
// newlines that start a prompt or comment line, and whether it holds a
// control byte or starts a comment line.
struct half {
	std::uint32_t nl, starts;
	bool bad;
};

[[gnu::target("avx2")]] inline half scan32(const unsigned char *q)
{
	const __m256i v = load(q), w = load(q + 1);
	const __m256i nl = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
	const __m256i st = _mm256_and_si256(nl, _mm256_or_si256(_mm256_cmpeq_epi8(w, _mm256_set1_epi8('>')),
	                                                         _mm256_cmpeq_epi8(w, _mm256_set1_epi8('+'))));
	const __m256i comment = _mm256_and_si256(st, _mm256_and_si256(_mm256_cmpeq_epi8(load(q + 2), _mm256_set1_epi8(' ')),
	                                                              _mm256_cmpeq_epi8(load(q + 3), _mm256_set1_epi8('#'))));
	const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(ACK));
	const __m256i bad = _mm256_or_si256(comment, _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(BS - ACK)), t));
	return {static_cast<std::uint32_t>(_mm256_movemask_epi8(nl)), static_cast<std::uint32_t>(_mm256_movemask_epi8(st)),
	        !_mm256_testz_si256(bad, bad)};
}

// Strip mode off, whole 64-byte windows of text and prompt lines go
// through without a branch per line.  For a window at p, as bit masks:
//   N   the newlines;
//   S   the first byte of each prompt line, the byte behind a newline
//       that is '>' or '+', and bit 0 when a prompt line runs on from the
//       window before;
//   D = (~N + S) ^ ~N  each prompt line from its first byte through its
//       newline: the carry from each start runs over the non-newlines
//       and stops at the first newline.
// Of a run of prompt lines, the newline in front of the first stays, as
// the held newline, and their own go.  The bytes outside D are copied in
// at most three runs of 64-byte stores, which stay inside obuf as the
// vector stores of copyrun do.  A window with a control byte, a comment
// line or more than two prompt lines is left to the byte-wise path, which
// is also where this returns: at a byte of passed text, or at the newline
// of the last prompt line skipped.
[[gnu::target("avx2,bmi")]] const unsigned char *windows256(const unsigned char *p, const unsigned char *e,
                                                            const unsigned char *lastnl, unsigned char *&out)
{
	unsigned char *o = out;   // a local, which the stores through it cannot alias
	std::uint64_t carry = 0;  // a prompt line runs on into the window at p
	// Each window reads up to 128 bytes ahead, and a prompt line it leaves
	// unfinished must end at a newline still in the buffer.
	while (e - p >= 128 && lastnl - p >= 64) {
		const half lo = scan32(p), hi = scan32(p + 32);
		if (lo.bad | hi.bad)
			break;
		const std::uint64_t a = ~(lo.nl | std::uint64_t(hi.nl) << 32);
		const std::uint64_t st = lo.starts | std::uint64_t(hi.starts) << 32;
		const std::uint64_t sum = a + (st << 1 | carry);
		const std::uint64_t d = sum ^ a;
		// d2 and d3: d less its lowest one and two runs.  The kept bytes
		// are [0, a1), [b1, a2) and [b2, 64); a missing run counts as 64.
		const std::uint64_t d2 = d & (d + (d & -d));
		const std::uint64_t d3 = d2 & (d2 + (d2 & -d2));
		if (d3)
			break;
		const unsigned a1 = ctz64(d), b1 = ctz64(d + (d & -d));
		const unsigned a2 = ctz64(d2), b2 = ctz64(d2 + (d2 & -d2));
		copy64(p, o);
		o += a1;
		copy64(p + b1, o);
		o += a2 - b1;
		copy64(p + b2, o);
		o += 64 - b2;
		carry = (sum < a) | st >> 63;
		p += 64;
	}
	if (carry) {
		// A prompt line runs on past the last window: give back the
		// newline in front of it, the last byte copied, and let the
		// prompt line's own newline stand for the held one, as skim does.
		o--;
		p = findnl(p, e);
	}
	out = o;
	return p;
}

#ifdef UNPROMPT_AVX512
// The same windows where AVX-512 can compress bytes: the kept bytes of a
// window are gathered under a mask in one instruction, so any number of
// prompt and comment lines go through, in strip mode too.  Besides N, S
// and D as above:
//   C  the newlines in front of a comment line, whose prefix "> #", the
//      three bytes behind the newline, is dropped;
//   J  those of C whose comment is joined, its text opening with BS: that
//      newline, the held one, and the BS go too;
//   B  in strip mode, the blanks that open a passed line, found as D is:
//      the carry from each line start runs over the blanks;
//   Q  in strip mode, the double quotes.
// A window stops early only where the byte-wise path must decide: at a
// control byte that is kept, at a joined comment behind a prompt line
// (its held newline is the one in front of the prompt line) or in strip
// mode (which it ends), and at a comment that reaches past the window.
// It stops at the byte itself, or at the newline of the last prompt line
// skipped, which then stands for the held one.
template <bool stripping>
[[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")]] const unsigned char *
windows512(const unsigned char *p, const unsigned char *e, const unsigned char *lastnl, unsigned char *&out)
{
	unsigned char *o = out;
	std::uint64_t carry = 0;   // a prompt line runs on into the window at p
	std::uint64_t opens = 0;   // a passed line opens at p
	std::uint64_t lead = 0;    // its opening blanks run on into the window at p
	const __m512i nl = _mm512_set1_epi8('\n'), gt = _mm512_set1_epi8('>'), plus = _mm512_set1_epi8('+');
	const __m512i sp = _mm512_set1_epi8(' '), hash = _mm512_set1_epi8('#'), bs = _mm512_set1_epi8(BS);
	const __m512i dq = _mm512_set1_epi8('"');
	const __m512i ack = _mm512_set1_epi8(ACK), two = _mm512_set1_epi8(BS - ACK);
	// Each window reads up to 68 bytes ahead, and a line it leaves
	// unfinished must end at a newline still in the buffer.
	for (std::ptrdiff_t left = std::min(e - p - 64, lastnl - p); left >= 64; left -= 64) {
		const __m512i v = _mm512_loadu_si512(p), w = _mm512_loadu_si512(p + 1);
		const __mmask64 n = _mm512_cmpeq_epi8_mask(v, nl);
		const __mmask64 start = _mm512_mask_cmpeq_epi8_mask(n, w, gt) | _mm512_mask_cmpeq_epi8_mask(n, w, plus);
		const __mmask64 ctl = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, ack), two);
		// Most windows hold neither a control byte nor a comment, which
		// has its '#' three bytes behind the newline in front of it.
		const bool rare = !_kortestz_mask64_u8(ctl, _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 3), hash));
		std::uint64_t com = 0, join = 0;
		if (rare) {
			com = _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(start, _mm512_loadu_si512(p + 2), sp),
			                                  _mm512_loadu_si512(p + 3), hash);
			join = _mm512_mask_cmpeq_epi8_mask(com, _mm512_loadu_si512(p + 4), bs);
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
			const std::uint64_t b = _mm512_cmpeq_epi8_mask(v, sp);
			const std::uint64_t x = b & (n << 1 | com << 4 | opens);
			std::uint64_t run;
			nextlead = __builtin_add_overflow(b, x, &run);
			nextlead |= __builtin_add_overflow(run, lead, &run);
			drop |= ((run ^ b) & b) | _mm512_cmpeq_epi8_mask(v, dq);
			nextopens = n >> 63 | (com >> 60 & 1);
		}
		// The window is kept up to where it stops: k, or 64 for no stop.
		std::uint64_t keep = ~drop;
		unsigned k = 64;
		if (rare) {
			const std::uint64_t joins = stripping ? join : join & d;
			k = static_cast<unsigned>(_tzcnt_u64((ctl & keep) | joins | (com & ~std::uint64_t(0) << 61)));
			keep = _bzhi_u64(keep, k);
		}
		_mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
		o += __builtin_popcountll(keep);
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
#endif

// The window engines this processor can run, if any, for strip mode off
// and on.
using engine = const unsigned char *(*)(const unsigned char *, const unsigned char *, const unsigned char *,
                                        unsigned char *&);
const bool has256 = [] {
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}();
#ifdef UNPROMPT_AVX512
const bool has512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
const engine windows = has512 ? windows512<false> : has256 ? windows256 : nullptr;
const engine swindows = has512 ? windows512<true> : nullptr;
#else
const engine windows = has256 ? windows256 : nullptr;
const engine swindows = nullptr;
#endif
#endif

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
#ifdef UNPROMPT_AVX2
	int rest = 0;  // decisions to leave to the byte-wise path before windows again
#endif
	for (;;) {
#ifdef UNPROMPT_AVX2
		// Where windows keep stopping at once (the AVX2 ones on lines of
		// a few bytes or many comments) their cost is all loss: give
		// them a rest.
		if (const engine w = stripping ? swindows : windows; w && --rest < 0) {
			const unsigned char *q = w(p, e, lastnl, o);
			rest = q == p ? 16 : 0;
			p = q;
		}
#endif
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
int main(int, char **)
{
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
		die("write error", errno);
	if (rerr)
		die("read error", rerr);
	return 0;
}
