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

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#if defined(__SSE2__) && !defined(UNPROMPT_PORTABLE)
#include <emmintrin.h>
#define UNPROMPT_SSE2 1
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

// Discard the rest of the line, its newline included.
void eatline()
{
	while (c != '\n' && c != EOF) {
		const void *nl = std::memchr(ip, '\n', static_cast<std::size_t>(ie - ip));
		if (nl) {
			ip = static_cast<const unsigned char *>(nl) + 1;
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

// The first newline in [p, e), or null.  Prompt lines are short, so an
// inline loop beats a call to memchr here.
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
	for (;;) {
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
