// The filter's reads and writes in memory, for the bench's programs that
// include the tool (UNPROMPT_EMBED) and call its entry, unprompt(), to
// time it: the reads served from one input, the output hashed when asked
// and otherwise dropped, so that neither the kernel nor the disk enters
// the time.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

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

[[noreturn]] void die(const char *what, const char *why)
{
	std::fprintf(stderr, "bench: %s: %s\n", what, why);
	std::abort();
}

// Seconds to filter [in, in + n) with engine g, and the hash of what it
// wrote in *h where h is not null.
double timed(const engine *g, const unsigned char *in, std::size_t n, std::uint64_t *h)
{
	data = in;
	size = n;
	at = 0;
	hashing = h != nullptr;
	hash = 0xcbf29ce484222325u;
	eng = g;
	const auto t0 = std::chrono::steady_clock::now();
	unprompt();
	const auto t1 = std::chrono::steady_clock::now();
	if (h)
		*h = hash;
	return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace
