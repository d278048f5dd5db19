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
#include <string>
#include <vector>

#include "inputs.h"

extern "C" {
const char *old_engine(unsigned i);
const char *new_engine(unsigned i);
double old_timed(const char *name, const unsigned char *in, std::size_t n, std::uint64_t *h);
double new_timed(const char *name, const unsigned char *in, std::size_t n, std::uint64_t *h);
}

int main(int argc, char **argv)
{
	timing t{16, 51, {}};
	if (!timingargs(argc, argv, t, "ab"))
		return 2;
	const auto &inputs = t.inputs;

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

	auto bytesof = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
	for (const auto &[name, input] : inputs)
		for (const std::string &g : engines) {
			std::uint64_t a = 0, b = 0;
			old_timed(g.c_str(), bytesof(input), input.size(), &a);
			new_timed(g.c_str(), bytesof(input), input.size(), &b);
			if (a != b) {
				std::fprintf(stderr, "ab: %s writes other bytes in the new version for %s\n", g.c_str(),
				             name.c_str());
				return 1;
			}
		}

	std::vector<std::vector<double>> ratios(inputs.size() * engines.size());
	for (std::size_t r = 0; r < t.rounds; r++)
		for (std::size_t i = 0; i < inputs.size(); i++)
			for (std::size_t g = 0; g < engines.size(); g++) {
				const char *name = engines[g].c_str();
				const std::string &s = inputs[i].second;
				double o, n;
				if (r % 2) {
					n = new_timed(name, bytesof(s), s.size(), nullptr);
					o = old_timed(name, bytesof(s), s.size(), nullptr);
				} else {
					o = old_timed(name, bytesof(s), s.size(), nullptr);
					n = new_timed(name, bytesof(s), s.size(), nullptr);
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
