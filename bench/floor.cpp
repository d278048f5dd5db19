// The I/O floor of the file comparison: what unprompt's reads and writes
// cost with no filtering at all.  It reads stdin in blocks of the size
// unprompt reads (BLOCK, which the build takes from the tool's source),
// and of each block writes as many bytes as unprompt's output has per
// input byte on average, so the bytes read and written match unprompt's;
// with the two numbers equal it is a plain read/write copier.
//
//   floor OUTPUT-BYTES INPUT-BYTES < input > output

#include <cstddef>
#include <cstdlib>

#include <unistd.h>

namespace {

unsigned char buf[BLOCK];

}  // namespace

int main(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	const double share = std::strtod(argv[1], nullptr) / std::strtod(argv[2], nullptr);
	double owed = 0;
	ssize_t n;
	while ((n = read(0, buf, sizeof buf)) > 0) {
		owed += share * static_cast<double>(n);
		ssize_t want = static_cast<ssize_t>(owed);
		if (want > n)
			want = n;
		owed -= static_cast<double>(want);
		for (ssize_t done = 0; done < want;) {
			ssize_t w = write(1, buf + done, static_cast<std::size_t>(want - done));
			if (w <= 0)
				return 1;
			done += w;
		}
	}
	return n < 0 ? 1 : 0;
}
