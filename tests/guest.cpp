// Runs inside an emulated machine, where the test suite cannot: checks
// the emulator's own AVX-512 compress against a byte loop, asks the
// binary under test which engine it runs and has it check its engines
// (a case of its own), then gives it every case that the suite wrote out
// (N.file or N.pipe, with N.want) and compares its output and exit
// status.  It reports on stdout, one line a finding and a
// last line "guest: N passed, N failed"; "guest: skip: ..." where the
// emulator is at fault.  With STEP, only every STEP-th case runs.
//
//   guest BINARY ENGINE CASES-FOLDER [STEP]

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <fcntl.h>
#include <immintrin.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool readfile(const std::string &path, std::string &data)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		return false;
	data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	return true;
}

// Runs bin with stdin from the file at path, or through a pipe fed with
// its bytes, and collects stdout; returns the wait status.
int run(const char *bin, const char *arg, const std::string &path, bool pipe_in, std::string &out)
{
	int o[2], in[2] = {-1, -1};
	if (pipe(o) < 0 || (pipe_in && pipe(in) < 0))
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		int fd = pipe_in ? in[0] : open(path.c_str(), O_RDONLY);
		dup2(fd, 0);
		dup2(o[1], 1);
		close(o[0]);
		if (pipe_in)
			close(in[1]);
		execl(bin, bin, arg, static_cast<char *>(nullptr));
		_exit(127);
	}
	close(o[1]);
	pid_t writer = -1;
	if (pipe_in) {
		close(in[0]);
		writer = fork();
		if (writer == 0) {
			close(o[0]);
			std::string data;
			readfile(path, data);
			for (std::size_t off = 0; off < data.size();) {
				ssize_t n = write(in[1], data.data() + off, data.size() - off);
				if (n <= 0)
					_exit(1);
				off += static_cast<std::size_t>(n);
			}
			_exit(0);
		}
		close(in[1]);
	}
	out.clear();
	char buf[65536];
	for (ssize_t n; (n = read(o[0], buf, sizeof buf)) != 0;) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		out.append(buf, static_cast<std::size_t>(n));
	}
	close(o[0]);
	int status = -1;
	waitpid(pid, &status, 0);
	if (writer > 0)
		waitpid(writer, nullptr, 0);
	return status;
}

// The emulator's vpcompressb against a byte loop, in the form the AVX-512
// backend stores with, merging the window itself behind the bytes kept,
// over masks of every kind: none, all, one run, sparse, dense, all but
// one.  An emulator that gets one wrong cannot judge the backend.
[[gnu::target("avx512f,avx512bw,avx512vbmi2")]] const char *compress_wrong(std::uint64_t &bad)
{
	unsigned char src[64], got[64], want[64];
	for (int i = 0; i < 64; i++)
		src[i] = static_cast<unsigned char>(i + 1);
	std::mt19937_64 rng(1);
	for (int i = 0; i < 20000; i++) {
		std::uint64_t m = rng();
		switch (i % 6) {
		case 1: m &= rng(); break;       // sparse
		case 2: m |= rng(); break;       // dense
		case 3: m = ~(std::uint64_t(1) << (i % 64)); break;  // all but one
		case 4: m = (m & 63) == 63 ? ~std::uint64_t(0) : ((std::uint64_t(1) << (m & 63)) - 1) << (i % 64); break;
		case 5: m = i % 12 == 5 ? ~std::uint64_t(0) : 0; break;
		}
		const __m512i v = _mm512_loadu_si512(src);
		_mm512_storeu_si512(got, _mm512_mask_compress_epi8(v, m, v));
		int k = 0;
		for (int b = 0; b < 64; b++)
			if (m >> b & 1)
				want[k++] = src[b];
		for (; k < 64; k++)
			want[k] = src[k];
		if (std::memcmp(got, want, 64) != 0) {
			bad = m;
			return "vpcompressb";
		}
	}
	return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc != 4 && argc != 5) {
		std::printf("guest: usage: guest BINARY ENGINE CASES-FOLDER [STEP]\n");
		return 2;
	}
	const char *bin = argv[1];
	const std::string engine = argv[2], dir = argv[3];
	const int step = argc == 5 ? std::atoi(argv[4]) : 1;
	std::setvbuf(stdout, nullptr, _IOLBF, 0);

	std::uint64_t bad = 0;
	if (engine == "avx512+avx2")
		if (const char *what = compress_wrong(bad)) {
			std::printf("guest: skip: the emulator's %s is wrong for mask %016llx\n", what,
			            static_cast<unsigned long long>(bad));
			return 0;
		}

	std::string out;
	int status = run(bin, "--engine", "/dev/null", false, out);
	if (status != 0 || out != engine + "\n") {
		std::printf("guest: Wrong engine: %s runs \"%s\" (status %d), want %s\n", bin, out.c_str(), status,
		            engine.c_str());
		std::printf("guest: 0 passed, 1 failed\n");
		return 0;
	}
	std::printf("guest: %s runs the %s engine\n", bin, engine.c_str());

	// Its self-check, of every engine of its table, counts as a case.
	int passed = 0, failed = 0;
	status = run(bin, "--selfcheck", "/dev/null", false, out);
	std::printf("guest: --selfcheck, status %d:\n%s", status, out.c_str());
	if (status == 0 && out.find(engine + ": ") == 0)
		passed++;
	else
		failed++;

	for (int n = 0;; n += step) {
		const std::string base = dir + "/" + std::to_string(n);
		std::string want, in;
		if (!readfile(base + ".want", want))
			break;
		const bool pipe_in = readfile(base + ".pipe", in);
		status = run(bin, nullptr, base + (pipe_in ? ".pipe" : ".file"), pipe_in, out);
		if (status == 0 && out == want) {
			passed++;
			continue;
		}
		if (++failed > 20)  // enough to go on
			continue;
		std::size_t at = 0;
		while (at < want.size() && at < out.size() && want[at] == out[at])
			at++;
		std::printf("guest: case %d: status %d, output differs at byte %zu of %zu\n", n, status, at, want.size());
	}
	std::printf("guest: %d passed, %d failed\n", passed, failed);
	return 0;
}
