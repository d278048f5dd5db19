// clean(): the tool's filter, run inside R on a file or a raw vector, into
// a file or into memory.  Ctrl-C is looked for between blocks, and while
// a pipe or a FIFO keeps the input waiting.
//
// The filter is the tool's source file itself (configure copies it into
// cmd/), included with UNPROMPT_EMBED: it then reads and writes through
// readin, writeout and closeout below instead of descriptors 0 and 1, and
// fails through die below instead of writing to stderr and exiting, which
// R must never see compiled code do.  die throws; the exception is caught
// in filter(), and the failure goes back to R, which signals it, only once
// every C++ object of the run is gone.  No R function that can longjmp is
// called while the filter runs, but R_CheckUserInterrupt inside
// R_ToplevelExec, which ends the jump there: the run then throws too, and
// the interrupt is raised in C_unprompt_clean after it.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#define UNPROMPT_EMBED 1
#include "cmd/unprompt.cpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <poll.h>
#endif

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
// Rf_onintr, to raise the interrupt that a run saw, once it is over.
#include <R_ext/GraphicsEngine.h>

namespace {

// Where the run under way reads: a descriptor, or the bytes of a raw
// vector; and the first bytes of the descriptor, read ahead to learn that
// it can be read at all, and what it holds, before the output is opened.
struct Source {
	int fd = -1;
	bool wait = false;  // a pipe, FIFO or device, which may keep R waiting
	const unsigned char *bytes = nullptr;
	std::size_t size = 0, at = 0;
	unsigned char head[8];
	std::size_t headn = 0, headat = 0;
} source;

// Where it writes: a file, or the string text.
std::FILE *sink = nullptr;
std::string text;

// The failure that ended the run: its kind, for the class of the R
// condition, and its message.
const char *kind = nullptr;
char failure[512];
struct stopped {};
// Ctrl-C, seen between two blocks: the run unwinds, and R hears of the
// interrupt once every C++ frame of it is gone.
struct interrupted {};

// A read or write error: errno as the tool expects it.  The host waits
// for its input itself, so EAGAIN, which would make the tool poll R's
// own descriptors, cannot be what it hears.
long fail_errno()
{
	if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
		errno = EIO;
	return -1;
}

void check_interrupt(void *)
{
	R_CheckUserInterrupt();
}

// R_CheckUserInterrupt longjmps on an interrupt: inside R_ToplevelExec
// the jump ends there, and the C++ frames above are unwound by a throw.
void interrupt_point()
{
	if (!R_ToplevelExec(check_interrupt, nullptr))
		throw interrupted();
}

// Up to n bytes of the descriptor, waiting for them in slices of a tenth
// of a second, each followed by a look for Ctrl-C: a FIFO or a pipe whose
// writer is silent must not freeze R.
long pull(unsigned char *b, std::size_t n)
{
	for (;;) {
		interrupt_point();
#if !defined(_WIN32)
		if (source.wait) {
			struct pollfd p = {source.fd, POLLIN, 0};
			const int r = poll(&p, 1, 100);
			if (r == 0 || (r < 0 && errno == EINTR))
				continue;
		}
#endif
		errno = 0;
		const long k = static_cast<long>(read(source.fd, b, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30))));
		if (k >= 0)
			return k;
		if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
			continue;
		return fail_errno();
	}
}

long readin(unsigned char *b, std::size_t n)
{
	if (source.headat < source.headn) {
		const std::size_t k = std::min(n, source.headn - source.headat);
		std::memcpy(b, source.head + source.headat, k);
		source.headat += k;
		return static_cast<long>(k);
	}
	if (source.fd >= 0)
		return pull(b, n);
	interrupt_point();
	const std::size_t k = std::min(n, source.size - source.at);
	std::memcpy(b, source.bytes + source.at, k);
	source.at += k;
	return static_cast<long>(k);
}

long writeout(const unsigned char *b, std::size_t n)
{
	if (!sink) {
		text.append(reinterpret_cast<const char *>(b), n);
		return static_cast<long>(n);
	}
	errno = 0;
	const std::size_t k = std::fwrite(b, 1, n, sink);
	return k > 0 ? static_cast<long>(k) : fail_errno();
}

// Like close(1): the file is closed here, and a write error that the
// buffer of the stream held back surfaces now.
int closeout()
{
	if (!sink)
		return 0;
	std::FILE *f = sink;
	sink = nullptr;
	errno = 0;
	return std::fclose(f) == 0 ? 0 : static_cast<int>(fail_errno());
}

[[noreturn]] void die(const char *what, const char *why)
{
	kind = std::strcmp(what, "read error") == 0 ? "input" : "output";
	std::snprintf(failure, sizeof failure, "%s: %s", what, why);
	throw stopped();
}

const char *fail(const char *k, const char *fmt, const char *a)
{
	kind = k;
	std::snprintf(failure, sizeof failure, fmt, a);
	return failure;
}

// The compressed formats, by their first bytes: a transcript in one of
// them would be cleaned as the bytes it is, which is no transcript.
const char *compression(const unsigned char *h, std::size_t n)
{
	static const struct {
		const char *name;
		unsigned char magic[6];
		std::size_t len;
	} formats[] = {
	    {"gzip", {0x1f, 0x8b}, 2},
	    {"bzip2", {'B', 'Z', 'h'}, 3},
	    {"xz", {0xfd, '7', 'z', 'X', 'Z', 0x00}, 6},
	    {"zstd", {0x28, 0xb5, 0x2f, 0xfd}, 4},
	};
	for (const auto &f : formats)
		if (n >= f.len && std::memcmp(h, f.magic, f.len) == 0)
			return f.name;
	return nullptr;
}

// Opens the input and reads its first bytes: a file that cannot be
// opened or read, a folder and a compressed file fail here, before the
// output is opened, so that a mistake leaves the output as it was.
const char *open_input(const char *inpath)
{
	int flags = O_RDONLY;
#if defined(O_BINARY)
	flags |= O_BINARY;
#endif
#if defined(O_NONBLOCK)
	// A FIFO with no writer yet would block the open itself.
	flags |= O_NONBLOCK;
#endif
	if ((source.fd = open(inpath, flags)) < 0)
		return fail("input", "cannot open it: %s", std::strerror(errno));
	struct stat st;
	if (fstat(source.fd, &st) != 0)
		return fail("input", "cannot read it: %s", std::strerror(errno));
	if (S_ISDIR(st.st_mode))
		return fail("input", "cannot read it: %s", std::strerror(EISDIR));
	source.wait = !S_ISREG(st.st_mode);
	while (source.headn < 6) {
		const long k = pull(source.head + source.headn, 6 - source.headn);
		if (k < 0)
			return fail("input", "cannot read it: %s", std::strerror(errno));
		if (k == 0)
			break;
		source.headn += static_cast<std::size_t>(k);
	}
	// A compressed file R can read, R reads again through gzfile(), as
	// readLines() would; a stream cannot be read again, and zstd is not
	// R's.
	if (const char *z = compression(source.head, source.headn)) {
		if (!source.wait && std::strcmp(z, "zstd") != 0)
			return fail("compressed", "it is compressed (%s)", z);
		return fail("input", "it is compressed (%s), which cannot be read from a stream or by R: decompress it first", z);
	}
	return nullptr;
}

void reset()
{
	if (source.fd >= 0)
		close(source.fd);
	source = Source();
	if (sink)
		std::fclose(sink);
	sink = nullptr;
}

// One run of the filter, from inpath or the bytes given, into outpath or
// text.  Returns the message of its failure, or null; an interrupt
// returns "interrupt" as the kind.
const char *filter(const char *inpath, const unsigned char *bytes, std::size_t size, const char *outpath) noexcept
{
	reset();
	std::string().swap(text);
	kind = nullptr;
	const char *err = nullptr;
	try {
		if (inpath)
			err = open_input(inpath);
		source.bytes = bytes;
		source.size = size;
		if (!err && outpath && !(sink = std::fopen(outpath, "wb")))
			err = fail("output", "cannot open it: %s", std::strerror(errno));
		if (!err)
			unprompt();
	} catch (const stopped &) {
		err = failure;
	} catch (const interrupted &) {
		kind = "interrupt";
		err = "interrupted";
	} catch (const std::bad_alloc &) {
		kind = "memory";
		err = "cannot allocate the memory for the clean text";
	} catch (...) {
		kind = "other";
		err = "unexpected failure";
	}
	reset();
	if (err)
		std::string().swap(text);
	return err;
}

// Whether the n bytes at s are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), and hold a byte above 0x7F.
bool utf8(const unsigned char *s, std::size_t n)
{
	bool wide = false;
	for (std::size_t i = 0; i < n;) {
		const unsigned char b = s[i];
		if (b < 0x80) {
			i++;
			continue;
		}
		wide = true;
		std::size_t k;
		unsigned char lo = 0x80, hi = 0xBF;
		if (b >= 0xC2 && b <= 0xDF)
			k = 1;
		else if (b >= 0xE0 && b <= 0xEF) {
			k = 2;
			if (b == 0xE0)
				lo = 0xA0;
			if (b == 0xED)
				hi = 0x9F;
		} else if (b >= 0xF0 && b <= 0xF4) {
			k = 3;
			if (b == 0xF0)
				lo = 0x90;
			if (b == 0xF4)
				hi = 0x8F;
		} else
			return false;
		if (n - i <= k)
			return false;
		if (s[i + 1] < lo || s[i + 1] > hi)
			return false;
		for (std::size_t j = 2; j <= k; j++)
			if (s[i + j] < 0x80 || s[i + j] > 0xBF)
				return false;
		i += k + 1;
	}
	return wide;
}

// A failure, for the R side to signal as a condition of its class: the
// list (kind, message).
SEXP failed(const char *k, const char *msg)
{
	SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
	SET_VECTOR_ELT(out, 0, Rf_mkString(k));
	SET_VECTOR_ELT(out, 1, Rf_mkString(msg));
	UNPROTECT(1);
	return out;
}

// The clean text as R's lines, for R_UnwindProtect: each line without its
// newline, marked UTF-8 where it is well-formed UTF-8 with a byte above
// 0x7F, else native.  A line too long for an R string gives the failure
// list.
struct lines {
	const unsigned char *p;
	std::size_t n;
};

SEXP makelines(void *data)
{
	const lines &t = *static_cast<const lines *>(data);
	const unsigned char *const p = t.p;
	const std::size_t n = t.n;
	R_xlen_t count = 0;
	for (std::size_t i = 0; i < n; i++)
		count += p[i] == '\n';
	if (n > 0 && p[n - 1] != '\n')
		count++;
	SEXP out = PROTECT(Rf_allocVector(STRSXP, count));
	std::size_t at = 0;
	for (R_xlen_t i = 0; i < count; i++) {
		const void *nl = std::memchr(p + at, '\n', n - at);
		const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const unsigned char *>(nl) - p) : n;
		const std::size_t len = end - at;
		if (len > static_cast<std::size_t>(INT_MAX)) {
			UNPROTECT(1);
			return failed("memory", "a line of the clean text is longer than an R string can be");
		}
		SET_STRING_ELT(out, i,
		               Rf_mkCharLenCE(reinterpret_cast<const char *>(p + at), static_cast<int>(len),
		                              utf8(p + at, len) ? CE_UTF8 : CE_NATIVE));
		at = end + 1;
	}
	UNPROTECT(1);
	return out;
}

void release(void *, Rboolean jump)
{
	if (jump)
		std::string().swap(text);
}

}  // namespace

// .Call(C_unprompt_clean, input, output): input is a raw vector or a file
// name, output a file name or NULL.  With a file name as output, the clean
// text goes there and NULL is returned; with NULL, it is returned as a
// character vector, one element a line, the newline that ends each taken
// off, and an empty clean text (the one newline the filter ends with) as
// character(0).  A failure is returned as the list (kind, message); an
// interrupt is raised.  The names come from R in the native encoding.
extern "C" SEXP C_unprompt_clean(SEXP input, SEXP output)
{
	const char *inpath = nullptr, *outpath = nullptr;
	const unsigned char *bytes = nullptr;
	std::size_t size = 0;
	if (TYPEOF(input) == RAWSXP) {
		bytes = RAW(input);
		size = static_cast<std::size_t>(XLENGTH(input));
	} else if (TYPEOF(input) == STRSXP && XLENGTH(input) == 1 && STRING_ELT(input, 0) != NA_STRING) {
		inpath = CHAR(STRING_ELT(input, 0));
	} else {
		Rf_error("'input' must be a raw vector or a file name");
	}
	if (output != R_NilValue) {
		if (TYPEOF(output) != STRSXP || XLENGTH(output) != 1 || STRING_ELT(output, 0) == NA_STRING)
			Rf_error("'output' must be a file name or NULL");
		outpath = CHAR(STRING_ELT(output, 0));
	}
	if (const char *err = filter(inpath, bytes, size, outpath)) {
		if (std::strcmp(kind, "interrupt") == 0) {
			Rf_onintr();
			return R_NilValue;
		}
		return failed(kind, err);
	}
	if (outpath)
		return R_NilValue;

	// The clean text always ends with a newline: each one ends a line.
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
	std::size_t n = text.size();
	if (std::memchr(p, 0, n)) {
		std::string().swap(text);
		return failed("nul", "the clean text holds a NUL byte, which no R string can: give 'output' a file to write it to");
	}
	if (n == 1 && p[0] == '\n')
		n = 0;
	lines whole = {p, n};
	// An R error while the lines are made (R's memory running out) would
	// jump past the release of the text: it is released on the way out.
	SEXP cont = PROTECT(R_MakeUnwindCont());
	SEXP out = R_UnwindProtect(makelines, &whole, release, nullptr, cont);
	UNPROTECT(1);
	std::string().swap(text);
	return out;
}
