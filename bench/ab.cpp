// A/B timing of two versions of the filter in one process (see ab.sh),
// with the null comparison beside it: four sides, old (another
// revision), new (the working tree) and twin1 and twin2 (the working tree
// twice more).  On each input, each engine that both versions run is
// timed in all four sides, round after round in four orders in turn, and
// two medians of the rounds' ratios are printed, new to old and twin2 to
// twin1, one line an engine and input:
//
//   INPUT ENGINE NEW/OLD TWIN2/TWIN1
//
//   ab [--mib=N] [--rounds=N] [NAME=FILE...]
//
// The rounds are taken up to a multiple of four, so that each order runs
// as often.
//
// The twins run the same code as new, so their ratio is what the method
// gives where nothing changed: the noise that the first is read against.
// Before the rounds each engine's output must hash alike in all four
// sides, or the times say nothing.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inputs.h"

#define ENTRIES(s)                                                                                  \
	const char *s##_engine(unsigned i);                                                             \
	double s##_timed(const char *name, const unsigned char *in, std::size_t n, std::uint64_t *h);
extern "C" {
ENTRIES(old)
ENTRIES(new)
ENTRIES(twin1)
ENTRIES(twin2)
}

namespace {

struct side {
	const char *name;
	const char *(*engine)(unsigned i);
	double (*timed)(const char *name, const unsigned char *in, std::size_t n, std::uint64_t *h);
};
const side sides[] = {
    {"old", old_engine, old_timed},
    {"new", new_engine, new_timed},
    {"twin1", twin1_engine, twin1_timed},
    {"twin2", twin2_engine, twin2_timed},
};
enum { oldside, newside, twin1side, twin2side, nsides };
// The order of the sides in each of four rounds, over and over: each
// pair, old and new and the twins, takes each two places next to each
// other once, either way round, so that where in a round a side runs
// weighs on the two ratios alike.
const int orders[4][nsides] = {
    {oldside, newside, twin1side, twin2side},
    {twin2side, twin1side, newside, oldside},
    {twin1side, twin2side, oldside, newside},
    {newside, oldside, twin2side, twin1side},
};

double median(std::vector<double> q)
{
	std::sort(q.begin(), q.end());
	const std::size_t n = q.size();
	return n % 2 ? q[n / 2] : (q[n / 2 - 1] + q[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
	timing t{16, 52, {}};
	if (!timingargs(argc, argv, t, "ab"))
		return 2;
	const auto &inputs = t.inputs;
	t.rounds = (t.rounds + 3) / 4 * 4;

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
			std::uint64_t want = 0;
			sides[newside].timed(g.c_str(), bytesof(input), input.size(), &want);
			for (const side &s : sides) {
				std::uint64_t got = 0;
				if (s.timed(g.c_str(), bytesof(input), input.size(), &got) < 0 || got != want) {
					std::fprintf(stderr, "ab: %s writes other bytes in %s than in new for %s\n", g.c_str(),
					             s.name, name.c_str());
					return 1;
				}
			}
		}

	// A ratio a round of each cell: ratios[0] new / old, ratios[1]
	// twin2 / twin1.
	std::vector<std::vector<double>> ratios[2];
	for (auto &r : ratios)
		r.resize(inputs.size() * engines.size());
	for (std::size_t r = 0; r < t.rounds; r++)
		for (std::size_t i = 0; i < inputs.size(); i++)
			for (std::size_t g = 0; g < engines.size(); g++) {
				const std::string &s = inputs[i].second;
				const char *name = engines[g].c_str();
				// A run untimed first, so that none of the four is the
				// first on this input and engine.
				sides[newside].timed(name, bytesof(s), s.size(), nullptr);
				double secs[nsides];
				for (int at : orders[r % 4])
					secs[at] = sides[at].timed(name, bytesof(s), s.size(), nullptr);
				ratios[0][i * engines.size() + g].push_back(secs[newside] / secs[oldside]);
				ratios[1][i * engines.size() + g].push_back(secs[twin2side] / secs[twin1side]);
			}
	for (std::size_t i = 0; i < inputs.size(); i++)
		for (std::size_t g = 0; g < engines.size(); g++) {
			const std::size_t cell = i * engines.size() + g;
			std::printf("%s %s %.4f %.4f\n", inputs[i].first.c_str(), engines[g].c_str(), median(ratios[0][cell]),
			            median(ratios[1][cell]));
		}
	return 0;
}
