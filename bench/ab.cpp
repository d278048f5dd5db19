// A/B timing of two versions of the filter in one process (see ab.sh):
// on each input, each engine both versions run is timed in both, in
// alternating order, round after round, and the median of the rounds'
// ratios of new to old is printed, one line an engine and input:
//
//   INPUT ENGINE MEDIAN-RATIO
//
//   ab [--mib=N] [--rounds=N] [NAME=FILE...]
//
// Before the rounds each engine's output in the new version must hash
// alike to the old version's, or the times say nothing.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shapes.h"

extern "C" {
const char *old_engine(unsigned i);
const char *new_engine(unsigned i);
double old_timed(const char *name, const unsigned char *in, std::size_t n, std::uint64_t *h);
double new_timed(const char *name, const unsigned char *in, std::size_t n, std::uint64_t *h);
}

int main(int argc, char **argv)
{
	std::size_t mib = 16, rounds = 51;
	std::vector<std::pair<std::string, std::string>> inputs;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a.rfind("--mib=", 0) == 0)
			mib = std::strtoul(argv[i] + 6, nullptr, 10);
		else if (a.rfind("--rounds=", 0) == 0)
			rounds = std::strtoul(argv[i] + 9, nullptr, 10);
		else if (a.find('=') != std::string::npos && a[0] != '-') {
			std::ifstream f(a.substr(a.find('=') + 1), std::ios::binary);
			const std::string one{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
			if (one.empty()) {
				std::fprintf(stderr, "ab: %s is empty or unreadable\n", a.c_str());
				return 1;
			}
			std::string s;
			while (s.size() < mib << 20)
				s += one.substr(0, (mib << 20) - s.size());
			inputs.push_back({a.substr(0, a.find('=')), s});
		} else {
			std::fprintf(stderr, "usage: ab [--mib=N] [--rounds=N] [NAME=FILE...]\n");
			return 2;
		}
	}
	if (rounds == 0) {
		std::fprintf(stderr, "ab: no rounds\n");
		return 2;
	}
	for (const char *shape : {"realistic", "short", "long", "strip"}) {
		shapes::state = 0x9e3779b97f4a7c15u;
		std::string s = std::string(shape) == "strip" ? "\x06\n" : "";
		const auto line = shapes::maker(shape);
		while (s.size() < mib << 20)
			line(s);
		s.resize(mib << 20);
		inputs.push_back({shape, s});
	}

	// The engines of the new version that the old one has too.
	std::vector<std::string> engines;
	for (unsigned i = 0; const char *name = new_engine(i); i++)
		for (unsigned j = 0; const char *other = old_engine(j); j++)
			if (std::strcmp(name, other) == 0)
				engines.push_back(name);
	if (engines.empty()) {
		std::fprintf(stderr, "ab: the two versions share no engine this processor runs\n");
		return 1;
	}

	auto at = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
	for (const auto &[name, input] : inputs)
		for (const std::string &g : engines) {
			std::uint64_t a = 0, b = 0;
			old_timed(g.c_str(), at(input), input.size(), &a);
			new_timed(g.c_str(), at(input), input.size(), &b);
			if (a != b) {
				std::fprintf(stderr, "ab: %s writes other bytes in the new version for %s\n", g.c_str(),
				             name.c_str());
				return 1;
			}
		}

	std::vector<std::vector<double>> ratios(inputs.size() * engines.size());
	for (std::size_t r = 0; r < rounds; r++)
		for (std::size_t i = 0; i < inputs.size(); i++)
			for (std::size_t g = 0; g < engines.size(); g++) {
				const char *name = engines[g].c_str();
				const std::string &s = inputs[i].second;
				double o, n;
				if (r % 2) {
					n = new_timed(name, at(s), s.size(), nullptr);
					o = old_timed(name, at(s), s.size(), nullptr);
				} else {
					o = old_timed(name, at(s), s.size(), nullptr);
					n = new_timed(name, at(s), s.size(), nullptr);
				}
				ratios[i * engines.size() + g].push_back(n / o);
			}
	for (std::size_t i = 0; i < inputs.size(); i++)
		for (std::size_t g = 0; g < engines.size(); g++) {
			std::vector<double> &q = ratios[i * engines.size() + g];
			std::nth_element(q.begin(), q.begin() + q.size() / 2, q.end());
			std::printf("%s %s %.4f\n", inputs[i].first.c_str(), engines[g].c_str(), q[q.size() / 2]);
		}
	return 0;
}
