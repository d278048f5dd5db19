// In-process timing of every engine this processor runs, the byte loop
// too, on the bench's shapes and on transcript files: the filter as the
// tool builds it, its reads served from memory and its output counted
// and dropped, so that neither the kernel nor the disk enters the time.
// Each engine and input is timed in alternating rounds and the fastest
// round is kept: on a shared machine the fastest is the least disturbed.
// It prints milliseconds per input, and each engine's speed in GB/s.
//
//   inprocess [--mib=N] [--rounds=N] [NAME=FILE...]
//
// --mib     the size of each input, generated or repeated (default 64);
// --rounds  how many alternating rounds (default 7);
// NAME=FILE a transcript of one's own, as NAME (bench/run.sh gives it
//           the real and help transcripts that R makes).

#define UNPROMPT_EMBED 1
#define main unprompt_main
#include "../cmd/unprompt.cpp"
#undef main

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shapes.h"

namespace {

const unsigned char *data;
std::size_t size, at;
std::uint64_t written, hash;  // of the output, checked before the rounds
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
	written += n;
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
	std::fprintf(stderr, "inprocess: %s: %s\n", what, why);
	std::abort();
}

const engine bytewise = {"bytes", "", true, [] {}, nullptr};

// Seconds to filter input with engine g.
double timed(const engine *g, const std::string &input)
{
	data = reinterpret_cast<const unsigned char *>(input.data());
	size = input.size();
	at = 0;
	written = 0;
	hash = 0xcbf29ce484222325u;
	eng = g;
	reset();
	char name[] = "unprompt";
	char *argv[] = {name, nullptr};
	const auto t0 = std::chrono::steady_clock::now();
	unprompt_main(1, argv);
	const auto t1 = std::chrono::steady_clock::now();
	return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
	std::size_t mib = 64, rounds = 7;
	std::vector<std::pair<std::string, std::string>> inputs;
	std::vector<std::pair<std::string, std::string>> files;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a.rfind("--mib=", 0) == 0)
			mib = std::strtoul(argv[i] + 6, nullptr, 10);
		else if (a.rfind("--rounds=", 0) == 0)
			rounds = std::strtoul(argv[i] + 9, nullptr, 10);
		else if (a.find('=') != std::string::npos && a[0] != '-')
			files.push_back({a.substr(0, a.find('=')), a.substr(a.find('=') + 1)});
		else {
			std::fprintf(stderr, "usage: inprocess [--mib=N] [--rounds=N] [NAME=FILE...]\n");
			return 2;
		}
	}
	const std::size_t bytes = mib << 20;
	for (const auto &[name, path] : files) {
		std::ifstream f(path, std::ios::binary);
		const std::string one{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
		if (one.empty()) {
			std::fprintf(stderr, "inprocess: %s is empty or unreadable\n", path.c_str());
			return 1;
		}
		std::string s;
		while (s.size() < bytes)
			s += one.substr(0, bytes - s.size());
		inputs.push_back({name, s});
	}
	for (const char *shape : {"realistic", "short", "long", "strip"}) {
		shapes::state = 0x9e3779b97f4a7c15u;
		std::string s = std::string(shape) == "strip" ? "\x06\n" : "";
		const auto line = shapes::maker(shape);
		while (s.size() < bytes)
			line(s);
		s.resize(bytes);
		inputs.push_back({shape, s});
	}

	std::vector<const engine *> all = {&bytewise};
	for (const engine &g : engines)
		if (g.usable)
			all.push_back(&g);
	// Each engine must write what the byte loop writes, or its time
	// says nothing.
	hashing = true;
	for (const auto &[name, input] : inputs) {
		timed(&bytewise, input);
		const std::uint64_t want = hash;
		for (const engine *g : all)
			if (timed(g, input), hash != want) {
				std::fprintf(stderr, "inprocess: %s writes other bytes than the byte loop for %s\n", g->name,
				             name.c_str());
				return 1;
			}
	}
	hashing = false;
	std::vector<std::vector<double>> best(inputs.size(), std::vector<double>(all.size(), 1e9));
	for (std::size_t r = 0; r < rounds; r++)
		for (std::size_t i = 0; i < inputs.size(); i++)
			for (std::size_t g = 0; g < all.size(); g++)
				best[i][g] = std::min(best[i][g], timed(all[g], inputs[i].second));

	std::printf("%-10s", "ms");
	for (const engine *g : all)
		std::printf(" %9s", g->name);
	std::printf("\n");
	for (std::size_t i = 0; i < inputs.size(); i++) {
		std::printf("%-10s", inputs[i].first.c_str());
		for (std::size_t g = 0; g < all.size(); g++)
			std::printf(" %9.1f", best[i][g] * 1e3);
		std::printf("   (GB/s:");
		for (std::size_t g = 0; g < all.size(); g++)
			std::printf(" %.2f", static_cast<double>(inputs[i].second.size()) / best[i][g] / 1e9);
		std::printf(")\n");
	}
	std::printf("%zu MiB an input, fastest of %zu alternating rounds\n", mib, rounds);
	return 0;
}
