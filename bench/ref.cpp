// The reference the benchmark checks unprompt's output against: the test
// suite's line-by-line model of the filter, over the whole of stdin.  It
// shares no code with unprompt and holds everything in memory, which is
// fine for a benchmark input.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "../tests/model.h"

int main()
{
	std::ios::sync_with_stdio(false);
	std::string in{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
	std::string out = model(in);
	return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
