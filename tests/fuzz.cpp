// A differential fuzzer (libFuzzer): each input is filtered by every
// engine of this build that the processor runs, in reads of several
// sizes, and by the byte loop of the same source in one read, and all
// must give the same bytes.  It also ends the input early, with a read
// of 0 bytes, and gives more behind it: the output must be that of the
// bytes before the end.  Under AddressSanitizer what a read leaves of the
// buffer behind its bytes is poisoned, so a look at a stale byte is
// found even where it changes nothing.
//
//   fuzz [-engine=NAME] [libFuzzer flags] [corpus...]
//
// -engine=NAME fuzzes one engine of the table alone; by default all that
// run here.

#define main unprompt_main
#include "../cmd/unprompt.cpp"
#undef main

#include <cstdio>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef POISON
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// The input of the run under way and how it is read: in reads of at
// most split bytes, or of sizes drawn from seed where split is 0; to its
// end, or where cut is set, to cut, then a read of 0, then the rest.
struct Feed {
	const unsigned char *data;
	std::size_t size, at, split, cut;
	std::uint64_t seed;
	bool ended;
} feed;
std::string got;

long readin(unsigned char *b, std::size_t n)
{
	UNPOISON(b, n);
	std::size_t end = feed.size;
	if (feed.cut != SIZE_MAX && !feed.ended) {
		if (feed.at == feed.cut) {
			feed.ended = true;
			return 0;
		}
		end = feed.cut;
	}
	std::size_t k = feed.split;
	if (!k) {
		feed.seed ^= feed.seed << 13, feed.seed ^= feed.seed >> 7, feed.seed ^= feed.seed << 17;
		k = 1 + feed.seed % (2 * reach + 3);
	}
	k = std::min({k, n, end - feed.at});
	std::memcpy(b, feed.data + feed.at, k);
	feed.at += k;
	POISON(b + k, n - k);
	return static_cast<long>(k);
}

long writeout(const unsigned char *b, std::size_t n)
{
	got.append(reinterpret_cast<const char *>(b), n);
	return static_cast<long>(n);
}

int closeout()
{
	return 0;
}

// The filter's output for the input, read as feed says, with engine g or
// the byte loop alone (null).
std::string filtered(const unsigned char *data, std::size_t size, const engine *g, std::size_t split,
                     std::size_t cut = SIZE_MAX)
{
	feed = {data, size, 0, split, cut, 0x9e3779b97f4a7c15u ^ size, false};
	got.clear();
	fuzzwith = g;
	c = strip = holdnl = 0;
	ip = ie = ibuf;
	op = obuf;
	lastnl = nullptr;
	ended = false;
	rerr = 0;
	char name[] = "unprompt";
	char *argv[] = {name, nullptr};
	unprompt_main(1, argv);
	UNPOISON(ibuf, bufsz);
	return got;
}

const engine *only;  // -engine=NAME

[[noreturn]] void differs(const char *what, const engine *g, std::size_t split, const std::string &a,
                          const std::string &b)
{
	std::size_t at = 0;
	while (at < a.size() && at < b.size() && a[at] == b[at])
		at++;
	std::fprintf(stderr, "fuzz: %s, engine %s, reads of %zu: output differs at byte %zu (%zu and %zu bytes)\n",
	             what, g ? g->name : "none", split, at, a.size(), b.size());
	__builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	for (int i = 1; i < *argc; i++)
		if (std::strncmp((*argv)[i], "-engine=", 8) == 0) {
			for (const engine &g : engines)
				if (std::strcmp(g.name, (*argv)[i] + 8) == 0)
					only = &g;
			if (!only || !only->runs) {
				std::fprintf(stderr, "fuzz: this build has no engine %s that runs here\n", (*argv)[i] + 8);
				std::exit(2);
			}
		}
	for (const engine &g : engines)
		if (g.runs && (!only || only == &g))
			std::fprintf(stderr, "fuzz: engine %s\n", g.name);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string want = filtered(data, size, nullptr, bufsz);
	for (std::size_t split : {std::size_t(1), std::size_t(0)})
		if (filtered(data, size, nullptr, split) != want)
			differs("the byte loop alone", nullptr, split, filtered(data, size, nullptr, split), want);
	for (const engine &g : engines) {
		if (!g.runs || (only && only != &g))
			continue;
		for (std::size_t split : {bufsz, std::size_t(1), std::size_t(37), std::size_t(300), std::size_t(0)}) {
			const std::string out = filtered(data, size, &g, split);
			if (out != want)
				differs("a whole input", &g, split, out, want);
		}
		// Ended early, at a byte the input picks.
		if (size > 1) {
			const std::size_t cut = data[0] * size / 256;
			const std::string out = filtered(data, size, &g, 0, cut);
			const std::string head = filtered(data, cut, nullptr, bufsz);
			if (out != head)
				differs("an input ended early", &g, 0, out, head);
		}
	}
	return 0;
}
