// The filter with one engine of its table, for bench/run.sh to time each
// engine as a whole command, reading descriptor 0 and writing 1 as the
// tool does:
//
//   unprompt-engine NAME <in >out   filter with engine NAME, or exit 77
//                                   where this processor cannot run it
//   unprompt-engine                 list the engines it runs, best first

#define UNPROMPT_EMBED 1
#include "../cmd/unprompt.cpp"

namespace {

long readin(unsigned char *b, std::size_t n)
{
	return read(0, b, n);
}

long writeout(const unsigned char *b, std::size_t n)
{
	return write(1, b, n);
}

int closeout()
{
	return close(1);
}

[[noreturn]] void die(const char *what, const char *why)
{
	std::fprintf(stderr, "unprompt-engine: %s: %s\n", what, why);
	std::exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		for (const engine &g : engines)
			if (g.usable)
				std::printf("%s\n", g.name);
		return std::fflush(stdout) == 0 ? 0 : 1;
	}
	for (const engine &g : engines)
		if (std::strcmp(g.name, argv[1]) == 0) {
			if (!g.usable)
				break;
			eng = &g;
			return unprompt();
		}
	std::fprintf(stderr, "unprompt-engine: no engine %s runs here\n", argv[1]);
	return 77;
}
