// A differential fuzzer (libFuzzer): each input is filtered by every
// engine of this build that the processor runs, in reads of several
// sizes, each ended at a guard page or landing where the tool's own
// reads do with what they leave behind poisoned, and by the byte loop of
// the same source in whole blocks; all must give the same bytes.  It also
// ends the input early, with a read of 0 bytes, and gives more behind
// it: the output must be that of the bytes before the end.
//
//   fuzz [-engine=NAME] [libFuzzer flags] [corpus...]
//
// -engine=NAME fuzzes one engine of the table alone; by default all that
// run here.

#include "embed.h"

namespace {

const engine *only;  // -engine=NAME

const readplan patterns[] = {
    {"whole blocks", bufsz},
    {"1 byte", 1},
    {"37 bytes", 37},
    {"300 bytes", 300},
    {"random sizes", 0},
    {"random sizes, in place", 0, false, true},
    {"37 bytes, in place", 37, false, true},
    {"ended early by a read of 0", 0, true, true},
};

[[noreturn]] void differs(const engine *g, const readplan &how, const std::string &a, const std::string &b)
{
	std::size_t at = 0;
	while (at < a.size() && at < b.size() && a[at] == b[at])
		at++;
	std::fprintf(stderr, "fuzz: engine %s, reads of %s: output differs at byte %zu (%zu and %zu bytes)\n", g->name,
	             how.name, at, a.size(), b.size());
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
			if (!only || !only->usable) {
				std::fprintf(stderr, "fuzz: this build has no engine %s that runs here\n", (*argv)[i] + 8);
				std::exit(2);
			}
		}
	for (const engine &g : engines)
		if (g.usable && (!only || only == &g))
			std::fprintf(stderr, "fuzz: engine %s\n", g.name);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string input(reinterpret_cast<const char *>(data), size);
	const std::string want = filtered(input, &byteloop, patterns[0]);
	const std::string head = filtered(input.substr(0, cutat(input)), &byteloop, patterns[0]);
	for (const engine &g : engines) {
		if (!g.usable || (only && only != &g))
			continue;
		for (const readplan &how : patterns) {
			const std::string out = filtered(input, &g, how);
			if (out != (how.cut ? head : want))
				differs(&g, how, out, how.cut ? head : want);
		}
	}
	for (const readplan &how : patterns)
		if (filtered(input, &byteloop, how) != (how.cut ? head : want))
			differs(&byteloop, how, filtered(input, &byteloop, how), how.cut ? head : want);
	return 0;
}
