// One side of the A/B timing (ab.cpp, run by ab.sh): the filter of one
// version of cmd/unprompt.cpp, built as the tool is, its reads served
// from memory and its output hashed or dropped.  ab.sh compiles this file
// once per side, with AB_SIDE naming its two entry points and the
// version's source first on the include path, and then makes every other
// global symbol of the object local, so that the four sides link into
// one program.

#define UNPROMPT_EMBED 1
#include "cmd/unprompt.cpp"

#include "memoryio.h"

#define AB_JOIN2(a, b) a##b
#define AB_JOIN(a, b) AB_JOIN2(a, b)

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
	for (const engine &g : engines)
		if (g.usable && std::strcmp(g.name, name) == 0)
			return timed(&g, in, n, h);
	return -1;
}
