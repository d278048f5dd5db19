// The filter in this process, for the engine test and the fuzzer:
// cmd/unprompt.cpp included through its I/O seam, with the self-check of
// each engine's scan and windows, and counts of what each path decided.
// Input comes from memory in reads of the sizes a test picks.  Each read
// ends at a guard page, so that a look one byte past what was read
// faults; or, as the tool's own reads do, it lands at the start of the
// buffer with the bytes of the reads before behind it, which are
// poisoned where AddressSanitizer runs.  Output is kept in a string.
#pragma once

#define UNPROMPT_EMBED 1
#define UNPROMPT_SELFCHECK 1
#define UNPROMPT_TALLY(what, n) (tally.what += static_cast<std::uint64_t>(n))
#define UNPROMPT_ASSERT(condition) ((condition) ? (void)0 : broken(#condition))

#include <cstdint>

namespace {
// What each path decided: the bytes that windows took, and that the
// steps of scans of each width copied; how many windows were plain, how
// many were stored, and of those how many a backend stored as the one
// run of bytes they keep, as two runs blended, or shuffled; and how
// often the generic either of two bytes ran, which no backend that gives
// its own may fall back to.
struct counts {
	std::uint64_t windows, plain, stores, oneruns, tworuns, shuffles, generic, scan[65];
};
counts tally;

[[noreturn, maybe_unused]] void broken(const char *what);
}  // namespace

#include "../cmd/unprompt.cpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNPROMPT_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define UNPROMPT_ASAN 1
#endif
#if defined(UNPROMPT_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// The end of n bytes of fresh memory that a page no access may touch
// follows.
unsigned char *guarded(std::size_t n)
{
#if defined(_WIN32)
	SYSTEM_INFO si;
	GetSystemInfo(&si);
	const std::size_t page = si.dwPageSize, len = (n + page - 1) / page * page;
	auto *m = static_cast<unsigned char *>(VirtualAlloc(nullptr, len + page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
	DWORD old;
	if (!m || !VirtualProtect(m + len, page, PAGE_NOACCESS, &old)) {
		std::fprintf(stderr, "no guard page to be had\n");
		std::exit(2);
	}
#else
	const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), len = (n + page - 1) / page * page;
	void *v = mmap(nullptr, len + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	auto *m = static_cast<unsigned char *>(v);
	if (v == MAP_FAILED || mprotect(m + len, page, PROT_NONE) != 0) {
		std::perror("no guard page to be had");
		std::exit(2);
	}
#endif
	return m + len;
}

// What the test under way is doing, for a fault to name.
const char *doing = "starting";

extern "C" void onfault(int sig)
{
	const char *parts[] = {"engines: a read or write past a bound (signal ", sig == SIGSEGV ? "SEGV" : "other",
	                       ") while testing ", doing, "\n"};
	for (const char *s : parts)
		if (std::fwrite(s, 1, std::strlen(s), stderr) == 0)
			break;
	std::_Exit(1);
}

// Faults are reported, not just died of; under AddressSanitizer its own
// report says more.  The fuzzers leave that to libFuzzer.
[[maybe_unused]] void catchfaults()
{
#if !defined(UNPROMPT_ASAN)
	std::signal(SIGSEGV, onfault);
#if defined(SIGBUS)
	std::signal(SIGBUS, onfault);
#endif
#endif
}

// How the input is read: reads of size bytes, or of sizes drawn at
// random where size is 0, or first those of plan; up to cut, where the
// input ends with a read of 0 bytes though more would follow; at a guard
// page, or in place.
struct readplan {
	const char *name;
	std::size_t size;
	bool cut = false;      // end the input early, at a byte the input picks
	bool inplace = false;  // read to the start of the buffer, as the tool does
	const std::vector<std::size_t> *plan = nullptr;
};

struct feed {
	const unsigned char *data;
	std::size_t size, at, cut, next;
	std::uint64_t seed;
	const readplan *how;
	bool ended;
} source;
std::string got;
unsigned char *const guardend = guarded(bufsz);

// Where an input read with cut is ended.
std::size_t cutat(const std::string &input)
{
	return input.empty() ? 0 : static_cast<unsigned char>(input[input.size() / 2]) * input.size() / 256;
}

long readin(unsigned char *b, std::size_t n)
{
	std::size_t end = source.size;
	if (source.cut != SIZE_MAX && !source.ended) {
		if (source.at == source.cut) {
			source.ended = true;
			return 0;
		}
		end = source.cut;
	}
	std::size_t k = source.how->size;
	if (source.how->plan && source.next < source.how->plan->size()) {
		k = (*source.how->plan)[source.next++];
	} else if (!k) {
		source.seed ^= source.seed << 13, source.seed ^= source.seed >> 7, source.seed ^= source.seed << 17;
		k = 1 + source.seed % (2 * reach + 3);
	}
	k = std::min({k, n, end - source.at});
	unsigned char *to = b;
	if (!source.how->inplace)
		to = ibuf = guardend - k;
	UNPOISON(to, k);
	std::memcpy(to, source.data + source.at, k);
	if (source.how->inplace)
		POISON(to + k, n - k);
	source.at += k;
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

// What the fast path relies on does not hold.
[[noreturn, maybe_unused]] void broken(const char *what)
{
	std::fprintf(stderr, "engines: %s does not hold while testing %s\n", what, doing);
	std::abort();
}

// Nothing here fails to read or write: a call is a fault of the test.
[[noreturn]] void die(const char *what, const char *why)
{
	std::fprintf(stderr, "engines: the filter failed while testing %s: %s: %s\n", doing, what, why);
	std::abort();
}

// The byte loop alone, an engine whose fast path does nothing.
const engine byteloop = {"byteloop", "", true, [] {}, {false, 0, 0, false}, nullptr};

// The filter's output for input, read as how says, with engine g.
std::string filtered(const std::string &input, const engine *g, const readplan &how)
{
	const auto *data = reinterpret_cast<const unsigned char *>(input.data());
	source = {data, input.size(), 0, how.cut ? cutat(input) : SIZE_MAX, 0, 0x9e3779b97f4a7c15u ^ input.size(),
	          &how, false};
	got.clear();
	eng = g;
	ibuf = how.inplace ? ibufat : guardend - bufsz;
	unprompt();
	UNPOISON(ibufat, bufsz);
	return got;
}

// The self-check of an engine's scan S and window backend W: every mask
// and store they give against byte loops, on windows of random bytes, on
// each byte that matters at every offset, and for stores on every run of
// kept bytes and on random masks.  Of the hooks a backend may give for
// speed, those it gives are checked; it must give one.  Each step runs on
// memory that ends where its declared reads and writes end, at a guard
// page: one byte more faults.  Returns null, or what failed; counts the
// checks made.
template <class S, class W>
const char *selfcheck(unsigned long &checks)
{
	static const unsigned char special[] = {'\n', '>', '+', ' ', '#', '"', ACK, BEL, BS, 'a', 0, 0xff, ACK - 1, BS + 1};
	constexpr unsigned nspecial = sizeof special;
	std::uint64_t seed = 0x9e3779b97f4a7c15u;
	auto rnd = [&seed] {
		seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
		return seed;
	};
	static unsigned char *const inend = guarded(2 * reach), *const outend = guarded(2 * slack);
	unsigned char in[2 * reach];
	// The bits from a up to b, for a <= b <= 64.
	auto bits = [](unsigned a, unsigned b) {
		auto under = [](unsigned n) { return n == window ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1; };
		return under(b) & ~under(a);
	};
	// The first n bytes of in, where reading them ends at a guard page.
	auto atguard = [&](const unsigned char *from, std::size_t n) {
		std::memcpy(inend - n, from, n);
		return inend - n;
	};
	// Input i: random bytes of the special ones, for the first ones;
	// then one special byte at each offset in a field of 'a'.
	constexpr unsigned randoms = 3000, inputs = randoms + nspecial * reach;
	for (unsigned i = 0; i < inputs; i++) {
		if (i < randoms) {
			for (unsigned char &x : in)
				x = rnd() % 3 ? special[rnd() % nspecial] : static_cast<unsigned char>(rnd());
		} else {
			std::memset(in, 'a', sizeof in);
			in[(i - randoms) % reach] = special[(i - randoms) / reach];
		}
		auto loop = [&](unsigned char b, unsigned k) {
			std::uint64_t m = 0;
			for (unsigned j = 0; j < window; j++)
				m |= std::uint64_t(in[j + k] == b) << j;
			return m;
		};
		if constexpr (!std::is_same_v<W, nowin>) {
			using base = backend<W>;
			constexpr bool either = !std::is_same_v<decltype(&W::either), decltype(&base::either)>;
			constexpr bool both = givesboth<W>::value;
			constexpr bool controls = !std::is_same_v<decltype(&W::controls), decltype(&base::controls)>;
			constexpr bool plain = !std::is_same_v<decltype(&W::plain), decltype(&base::plain)>;
			if (!(either || both || controls || plain))
				return "the backend gives none of the hooks for speed, and the self-check checked none";
			if constexpr (plain)
				if (i == 0) {
					// A plain test that never says yes spares nothing.
					unsigned char as[2 * reach];
					std::memset(as, 'a', sizeof as);
					checks++;
					if (!W(atguard(as, W::reads)).plain())
						return "plain: never, on a window of plain bytes";
				}
			const W v(atguard(in, W::reads));
			std::uint64_t ctls = 0;
			for (unsigned char b : special)
				for (unsigned k = 0; k <= 4; k++) {
					checks++;
					if (v.eq(b, k) != loop(b, k))
						return "eq";
					if (isctl(b) && k == 0)
						ctls |= loop(b, 0);
				}
			if constexpr (either)
				for (unsigned k = 0; k <= 4; k++, checks++)
					if (v.either('>', '+', k) != (loop('>', k) | loop('+', k)))
						return "either";
			// The pair the windows look for, the other way round, and a
			// byte twice, under all bits and under random ones.
			if constexpr (both)
				for (unsigned k = 0; k <= 3; k++)
					for (auto [a, b] : {std::pair<unsigned char, unsigned char>{' ', '#'}, {'#', ' '}, {' ', ' '}})
						for (const std::uint64_t m : {~std::uint64_t(0), rnd()}) {
							checks++;
							if (v.both(m, a, b, k) != (m & loop(a, k) & loop(b, k + 1)))
								return "both";
						}
			if constexpr (controls) {
				checks++;
				if (v.controls() != ctls)
					return "controls";
				// A backend may remember what controls found, as the
				// windows call it before eq: eq again, after it.
				for (unsigned char b : special)
					for (unsigned k = 0; k <= 4; k++, checks++)
						if (v.eq(b, k) != loop(b, k))
							return "eq, after controls";
			}
			if constexpr (plain) {
				checks++;
				if (v.plain() && (ctls | (loop('\n', 0) & loop('#', 3))))
					return "plain";
				// And what plain found, as the windows call it first: eq
				// and controls again, after it.
				for (unsigned char b : special)
					for (unsigned k = 0; k <= 4; k++, checks++)
						if (v.eq(b, k) != loop(b, k))
							return "eq, after plain";
				if constexpr (controls)
					if (checks++, v.controls() != ctls)
						return "controls, after plain";
			}
			// Stores: every run of kept bytes from every start, the masks
			// of one byte and all but one, and random ones, sparse and dense.
			for (unsigned j = 0; j < window; j++)
				in[j] = static_cast<unsigned char>(j + 1);
			const W w(atguard(in, W::reads));
			unsigned char *const out = outend - W::writes;
			for (unsigned m = 0; m < (i < 4 ? window * (window + 1) / 2 + 2 * window : 64u); m++, checks++) {
				std::uint64_t keep;
				const std::uint64_t r = rnd();
				if (i < 4 && m < window * (window + 1) / 2) {
					unsigned from = 0, len = m;  // runs of len + 1 bytes at from
					for (; len >= window - from; len -= window - from, from++) {
					}
					keep = bits(from, from + len + 1);
				} else if (i < 4) {
					const unsigned j = m % window;
					keep = m < window * (window + 1) / 2 + window ? std::uint64_t(1) << j : ~(std::uint64_t(1) << j);
				} else if (m % 4 == 3) {  // two runs, or one where they meet
					unsigned cut[4];
					for (unsigned &x : cut)
						x = static_cast<unsigned>(rnd() % (window + 1));
					std::sort(cut, cut + 4);
					keep = bits(cut[0], cut[1]) | bits(cut[2], cut[3]);
				} else {
					keep = m % 4 == 0 ? r & rnd() : m % 4 == 1 ? r | rnd() : r;
				}
				if (m == 0 && i == 4)
					keep = 0;
				std::memset(out, 0xa5, W::writes);
				unsigned char *end = w.store(keep, out);
				unsigned n = 0;
				for (unsigned j = 0; j < window; j++)
					if (keep >> j & 1 && out[n++] != in[j])
						return "store: a kept byte";
				if (end != out + n)
					return "store: the end";
			}
		}
		// Each step of the scan at every seventh offset: newlines reads its
		// width, stops one byte more, and stores its width.  Of each byte's
		// bits in a mask, any may be set; newlines marks every newline and
		// no other byte below the first; of the stops, the first counts.
		constexpr std::uint64_t lane = (std::uint64_t(1) << S::bits) - 1;
		auto perbyte = [](std::uint64_t m) {
			std::uint64_t each = 0;
			for (unsigned j = 0; j < S::width; j++)
				each |= std::uint64_t((m >> j * S::bits & lane) != 0) << j;
			return each;
		};
		unsigned char *const out = outend - S::width;
		for (unsigned at = 0; at + S::width + 1 <= sizeof in; at += 7, checks += 3) {
			std::uint64_t nl = 0, stop0 = 0, stop1 = 0;
			for (unsigned j = 0; j < S::width; j++) {
				const unsigned char x = in[at + j], next = in[at + j + 1];
				nl |= std::uint64_t(x == '\n') << j;
				stop0 |= std::uint64_t(isctl(x) || (x == '\n' && stopnl<false>(next))) << j;
				stop1 |= std::uint64_t(isctl(x) || x == '"' || (x == '\n' && stopnl<true>(next))) << j;
			}
			const std::uint64_t nls = perbyte(S::newlines(atguard(in + at, S::width)));
			if ((nls & nl) != nl || ctz64(nls) != ctz64(nl))
				return "scan: newlines";
			for (int stripping = 0; stripping < 2; stripping++) {
				const unsigned char *p = atguard(in + at, S::width + 1);
				const std::uint64_t m = stripping ? S::template stops<true>(p, out) : S::template stops<false>(p, out);
				const std::uint64_t want = stripping ? stop1 : stop0;
				if (ctz64(perbyte(m)) != ctz64(want))
					return "scan: stops";
				if (std::memcmp(out, in + at, S::width) != 0)
					return "scan: the bytes stored";
			}
		}
	}
	return nullptr;
}

}  // namespace
