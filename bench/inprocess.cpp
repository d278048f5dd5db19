// In-process timing of every engine this processor runs, and of the byte
// loop alone (byteloop), on the bench's shapes and on transcript files:
// the filter as the tool builds it, its reads served from memory and its
// output counted and dropped, so that neither the kernel nor the disk
// enters the time.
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
#include "../cmd/unprompt.cpp"

#include <string>
#include <vector>

#include "memoryio.h"
#include "inputs.h"

namespace {

// The byte loop alone, an engine whose fast path does nothing, named as
// the engine test names it.  Set member by member, so that whatever else
// a row of the table holds stays empty here.
const engine byteloop = [] {
	engine g{};
	g.name = "byteloop";
	g.needs = "";
	g.usable = true;
	g.skim = [] {};
	return g;
}();

}  // namespace

int main(int argc, char **argv)
{
	timing t{64, 7, {}};
	if (!timingargs(argc, argv, t, "inprocess"))
		return 2;
	const auto &inputs = t.inputs;

	std::vector<const engine *> all = {&byteloop};
	for (const engine &g : engines)
		if (g.usable)
			all.push_back(&g);
	// Each engine must write what the byte loop writes, or its time
	// says nothing.
	auto bytesof = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
	for (const auto &[name, input] : inputs) {
		std::uint64_t want = 0, got = 0;
		timed(&byteloop, bytesof(input), input.size(), &want);
		for (const engine *g : all)
			if (timed(g, bytesof(input), input.size(), &got), got != want) {
				std::fprintf(stderr, "inprocess: %s writes other bytes than the byte loop for %s\n", g->name,
				             name.c_str());
				return 1;
			}
	}
	std::vector<std::vector<double>> best(inputs.size(), std::vector<double>(all.size(), 1e9));
	for (std::size_t r = 0; r < t.rounds; r++)
		for (std::size_t i = 0; i < inputs.size(); i++)
			for (std::size_t g = 0; g < all.size(); g++)
				best[i][g] = std::min(best[i][g],
				                      timed(all[g], bytesof(inputs[i].second), inputs[i].second.size(), nullptr));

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
	std::printf("%zu MiB an input, fastest of %zu alternating rounds\n", t.mib, t.rounds);
	return 0;
}
