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
// pass in constant memory.  The byte-at-a-time logic below is the whole
// definition of the filter; the fast paths only skip over bytes that the
// byte loop would have copied unchanged anyway.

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
unsigned char obuf[bufsz];
unsigned char *op = obuf;        // end of the bytes waiting to be written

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

inline void put(int b)
{
	if (op == obuf + bufsz)
		flush();
	*op++ = static_cast<unsigned char>(b);
}

void putrun(const unsigned char *p, std::size_t n)
{
	while (n > 0) {
		std::size_t room = static_cast<std::size_t>(obuf + bufsz - op);
		if (room == 0) {
			flush();
			room = bufsz;
		}
		std::size_t k = n < room ? n : room;
		std::memcpy(op, p, k);
		op += k;
		p += k;
		n -= k;
	}
}

// Return the first byte in [p, e) that the byte loop of passthrough has to
// look at; every byte before it would only have been copied.  Besides the
// control bytes (and double quotes in strip mode) that is a newline whose
// next byte may start something else: a prompt or comment line, leading
// blanks to strip, or a byte not read yet.  A newline followed by anything
// else is an ordinary byte here: the line after it would be passed too,
// and passing it starts by writing the held newline, so copying the
// newline at once gives the same bytes.
const unsigned char *span(const unsigned char *p, const unsigned char *e)
{
#ifdef UNPROMPT_SSE2
	// Sixteen bytes at a time, each compared with its successor, as long
	// as that successor is in the buffer.  The double-quote and blank
	// tests become a repeat of another test when strip mode is off.
	const __m128i six = _mm_set1_epi8(ACK);
	const __m128i two = _mm_set1_epi8(BS - ACK);
	const __m128i nl = _mm_set1_epi8('\n');
	const __m128i gt = _mm_set1_epi8('>');
	const __m128i plus = _mm_set1_epi8('+');
	const __m128i dq = _mm_set1_epi8(strip ? '"' : char(ACK));
	const __m128i sp = _mm_set1_epi8(strip ? ' ' : '>');
	while (e - p > 16) {
		const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
		const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
		const __m128i t = _mm_sub_epi8(v, six);
		__m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(t, two), t);
		stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, dq));
		__m128i next = _mm_or_si128(_mm_cmpeq_epi8(w, gt), _mm_cmpeq_epi8(w, plus));
		next = _mm_or_si128(next, _mm_cmpeq_epi8(w, sp));
		stop = _mm_or_si128(stop, _mm_and_si128(_mm_cmpeq_epi8(v, nl), next));
		if (int m = _mm_movemask_epi8(stop))
			return p + __builtin_ctz(static_cast<unsigned>(m));
		p += 16;
	}
#endif
	for (; p < e; p++) {
		unsigned b = *p;
		if (b - ACK <= unsigned(BS - ACK) || (b == '"' && strip))
			break;
		if (b == '\n' && (p + 1 == e || p[1] == '>' || p[1] == '+' || (p[1] == ' ' && strip)))
			break;
	}
	return p;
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
		const unsigned char *q = span(ip, ie);
		putrun(ip, static_cast<std::size_t>(q - ip));
		ip = q;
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
