// One side of the A/B timing (ab.cpp, run by ab.sh): the filter of one
// version of cmd/unprompt.cpp, built as the tool is, its reads served
// from memory and its output hashed or dropped.  ab.sh compiles this file
// once per version, with AB_SIDE naming its two entry points and the
// version's source first on the include path, and then makes every other
// global symbol of the object local, so that two versions link into one
// program.

#define UNPROMPT_EMBED 1
#define main unprompt_main
#include "cmd/unprompt.cpp"
#undef main

#include <chrono>
#include <cstdio>
#include <cstdlib>

#define AB_JOIN2(a, b) a##b
#define AB_JOIN(a, b) AB_JOIN2(a, b)

namespace {

const unsigned char *data;
std::size_t size, at;
std::uint64_t hash;
bool hashing;

long readin(unsigned char *b, std::size_t n)
{
	const std::size_t k = std::min(n, size - at);
	std::memcpy(b, data + at, k);
	at += k;
	return static_cast<long>(k);
}

long writeout(const unsigned char *b, std::size_t n)
{
	if (hashing)
		for (std::size_t i = 0; i < n; i++)
			hash = (hash ^ b[i]) * 0x100000001b3u;
	return static_cast<long>(n);
}

int closeout()
{
	return 0;
}

[[noreturn]] void die(const char *what, const char *why, int)
{
	std::fprintf(stderr, "ab: %s: %s\n", what, why);
	std::abort();
}

}  // namespace

// The name of engine i of this version's table that this processor
// runs, or null past the last.
extern "C" const char *AB_JOIN(AB_SIDE, _engine)(unsigned i)
{
	for (const engine &g : engines)
		if (g.usable && i-- == 0)
			return g.name;
	return nullptr;
}

// Seconds to filter [in, in + n) with the engine named, and the hash of
// what it wrote if h is not null; a negative time if there is no such
// engine here.
extern "C" double AB_JOIN(AB_SIDE, _timed)(const char *name, const unsigned char *in, std::size_t n,
                                           std::uint64_t *h)
{
	const engine *g = nullptr;
	for (const engine &x : engines)
		if (x.usable && std::strcmp(x.name, name) == 0)
			g = &x;
	if (!g)
		return -1;
	data = in;
	size = n;
	at = 0;
	hashing = h != nullptr;
	hash = 0xcbf29ce484222325u;
	eng = g;
	reset();
	char arg0[] = "unprompt";
	char *argv[] = {arg0, nullptr};
	const auto t0 = std::chrono::steady_clock::now();
	unprompt_main(1, argv);
	const auto t1 = std::chrono::steady_clock::now();
	if (h)
		*h = hash;
	return std::chrono::duration<double>(t1 - t0).count();
}
