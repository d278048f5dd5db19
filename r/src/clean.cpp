// clean(): the tool's filter, run inside R on a file or a raw vector, into
// a file or into memory.
//
// The filter is the tool's source file itself (configure copies it into
// cmd/), included with UNPROMPT_EMBED: it then reads and writes through
// readin, writeout and closeout below instead of descriptors 0 and 1, and
// fails through die below instead of writing to stderr and exiting, which
// R must never see compiled code do.  die throws; the exception is caught
// in filter(), and the R error is raised only in C_unprompt_clean, once
// every C++ object of the run is gone.  No R function that can raise an
// error is called while the filter runs.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#define UNPROMPT_EMBED 1
#include "cmd/unprompt.cpp"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace {

// Where the run under way reads: a file, or the bytes of a raw vector.
struct Source {
	std::FILE *file = nullptr;
	const unsigned char *bytes = nullptr;
	std::size_t size = 0, at = 0;
} source;

// Where it writes: a file, or the string text.
std::FILE *sink = nullptr;
std::string text;

// The message of the failure that ended the run, for the R error.
char failure[512];
struct stopped {};

// A read or write error: errno as the tool expects it.  A file never asks
// to be waited for, so EAGAIN, which would make the tool poll R's own
// descriptors, cannot be what it hears.
long fail_errno()
{
	if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
		errno = EIO;
	return -1;
}

long readin(unsigned char *b, std::size_t n)
{
	if (source.file) {
		errno = 0;
		const std::size_t k = std::fread(b, 1, n, source.file);
		if (k > 0)
			return static_cast<long>(k);
		return std::ferror(source.file) ? fail_errno() : 0;
	}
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
	std::snprintf(failure, sizeof failure, "%s: %s", what, why);
	throw stopped();
}

// One run of the filter, from inpath or the bytes given, into outpath or
// text.  Returns the message of its failure, or null.
const char *filter(const char *inpath, const unsigned char *bytes, std::size_t size, const char *outpath) noexcept
{
	source = Source();
	sink = nullptr;
	std::string().swap(text);
	const char *err = nullptr;
	if (inpath && !(source.file = std::fopen(inpath, "rb"))) {
		std::snprintf(failure, sizeof failure, "cannot open '%s': %s", inpath, std::strerror(errno));
		return failure;
	}
	source.bytes = bytes;
	source.size = size;
	if (outpath && !(sink = std::fopen(outpath, "wb"))) {
		std::snprintf(failure, sizeof failure, "cannot open '%s': %s", outpath, std::strerror(errno));
		err = failure;
	}
	if (!err) {
		try {
			unprompt();
		} catch (const stopped &) {
			err = failure;
		} catch (const std::bad_alloc &) {
			err = "cannot allocate the memory for the clean text";
		} catch (...) {
			err = "unexpected failure";
		}
	}
	if (source.file)
		std::fclose(source.file);
	source = Source();
	if (sink)
		std::fclose(sink);
	sink = nullptr;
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

}  // namespace

// .Call(C_unprompt_clean, input, output): input is a raw vector or a file
// name, output a file name or NULL.  With a file name as output, the clean
// text goes there and NULL is returned; with NULL, it is returned as a
// character vector, one element a line, the newline that ends each taken
// off.  The names come from R in the native encoding.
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
	if (const char *err = filter(inpath, bytes, size, outpath))
		Rf_error("%s", err);
	if (outpath)
		return R_NilValue;

	// The clean text always ends with a newline: each one ends a line.
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
	const std::size_t n = text.size();
	if (std::memchr(p, 0, n)) {
		std::string().swap(text);
		Rf_error("the clean text holds a NUL byte, which no R string can: give 'output' a file to write it to");
	}
	R_xlen_t lines = 0;
	for (std::size_t i = 0; i < n; i++)
		lines += p[i] == '\n';
	if (n > 0 && p[n - 1] != '\n')
		lines++;
	SEXP out = PROTECT(Rf_allocVector(STRSXP, lines));
	std::size_t at = 0;
	for (R_xlen_t i = 0; i < lines; i++) {
		const void *nl = std::memchr(p + at, '\n', n - at);
		const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const unsigned char *>(nl) - p) : n;
		const std::size_t len = end - at;
		if (len > static_cast<std::size_t>(INT_MAX)) {
			std::string().swap(text);
			Rf_error("a line of the clean text is longer than an R string can be");
		}
		SET_STRING_ELT(out, i,
		               Rf_mkCharLenCE(reinterpret_cast<const char *>(p + at), static_cast<int>(len),
		                              utf8(p + at, len) ? CE_UTF8 : CE_NATIVE));
		at = end + 1;
	}
	std::string().swap(text);
	UNPROTECT(1);
	return out;
}
