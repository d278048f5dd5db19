// The I/O floor of the file comparison: what unprompt's reads and writes
// cost with no filtering at all.  It reads stdin in blocks of the size
// unprompt reads (BLOCK, which the build takes from the tool's source),
// and of each block writes as many bytes as unprompt's output has per
// input byte on average, so the bytes read and written match unprompt's;
// with the two numbers equal it is a plain read/write copier.  With copy,
// each block is copied into an output buffer first, as a filter writes
// from a buffer of its own: the floor of any filter that copies its
// output, which the in-process filter is measured against too.
//
//   floor OUTPUT-BYTES INPUT-BYTES [copy] < input > output

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// On a cache line each, where a block's copy runs fastest: the floor
// is the least that the copy of any filter costs.
alignas(64) unsigned char buf[BLOCK], out[BLOCK];

}  // namespace

int main(int argc, char **argv)
{
	if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "copy") == 0))
		return 2;
	const bool copy = argc == 4;
	const double share = std::strtod(argv[1], nullptr) / std::strtod(argv[2], nullptr);
	double owed = 0;
	ssize_t n;
	while ((n = read(0, buf, sizeof buf)) > 0) {
		owed += share * static_cast<double>(n);
		ssize_t want = static_cast<ssize_t>(owed);
		if (want > n)
			want = n;
		owed -= static_cast<double>(want);
		const unsigned char *from = buf;
		if (copy) {
			std::memcpy(out, buf, static_cast<std::size_t>(want));
			from = out;
		}
		for (ssize_t done = 0; done < want;) {
			ssize_t w = write(1, from + done, static_cast<std::size_t>(want - done));
			if (w <= 0)
				return 1;
			done += w;
		}
	}
	return n < 0 ? 1 : 0;
}
