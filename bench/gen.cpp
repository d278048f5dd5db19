// Writes a deterministic synthetic session transcript for the benchmark,
// of one of the shapes in shapes.h.
//
//   gen BYTES [realistic|short|long|strip]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shapes.h"

int main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: gen BYTES [realistic|short|long|strip]\n");
		return 2;
	}
	unsigned long long total = std::strtoull(argv[1], nullptr, 10);
	std::string shape = argc > 2 ? argv[2] : "realistic";
	void (*line)(std::string &) = shapes::maker(shape);
	if (shape == "strip")
		std::fputs("\x06\n", stdout);
	std::string chunk;
	unsigned long long done = 0;
	while (done < total) {
		chunk.clear();
		while (chunk.size() < (1u << 20))
			line(chunk);
		std::size_t n = chunk.size();
		if (n > total - done)
			n = static_cast<std::size_t>(total - done);
		if (std::fwrite(chunk.data(), 1, n, stdout) != n)
			return 1;
		done += n;
	}
	return std::fflush(stdout) == 0 ? 0 : 1;
}
