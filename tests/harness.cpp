#include "harness.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace harness {

Config &config()
{
	static Config c{UNPROMPT_BIN, {}, {}, false};
	return c;
}

namespace {

int retried;

void fail(const char *what)
{
	throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void nonblock(int fd)
{
	if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0)
		fail("fcntl");
}

// A temporary file holding the input, so that reads see whole blocks.
int tempfile(const std::string &data)
{
	char name[] = "/tmp/unprompt-test-XXXXXX";
	int fd = mkostemp(name, O_CLOEXEC);
	if (fd < 0)
		fail("mkstemp");
	unlink(name);
	for (std::size_t off = 0; off < data.size();) {
		ssize_t n = write(fd, data.data() + off, data.size() - off);
		if (n < 0)
			fail("write tempfile");
		off += static_cast<std::size_t>(n);
	}
	if (lseek(fd, 0, SEEK_SET) < 0)
		fail("lseek");
	return fd;
}

// The pointers that execve takes, into strings that outlive the call.
std::vector<char *> pointers(std::vector<std::string> &v)
{
	std::vector<char *> p;
	for (auto &s : v)
		p.push_back(s.data());
	p.push_back(nullptr);
	return p;
}

Result once(const Run &r)
{
	// We write into the child's stdin; a child that leaves early must not kill us.
	signal(SIGPIPE, SIG_IGN);

	int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
	int infile = -1;
	if (r.in == In::pipe && pipe2(in, O_CLOEXEC) < 0)
		fail("pipe");
	if (r.in == In::terminal) {
		// in[1] the terminal's master side, in[0] its slave, which does
		// not echo what it is given.
		if ((in[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 || grantpt(in[1]) < 0 || unlockpt(in[1]) < 0)
			fail("posix_openpt");
		if ((in[0] = open(ptsname(in[1]), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0)
			fail("open terminal");
		struct termios tio;
		if (tcgetattr(in[0], &tio) < 0)
			fail("tcgetattr");
		tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
		if (tcsetattr(in[0], TCSANOW, &tio) < 0)
			fail("tcsetattr");
	}
	if (r.in == In::file)
		infile = tempfile(r.input);
	if (r.in == In::path && (infile = open(r.path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
		fail("open stdin");
	if (r.out == Out::pipe && pipe2(out, O_CLOEXEC) < 0)
		fail("pipe");
	if (r.err_file) {
		err[1] = tempfile("");
		if ((err[0] = fcntl(err[1], F_DUPFD_CLOEXEC, 0)) < 0)
			fail("dup");
	} else if (pipe2(err, O_CLOEXEC) < 0) {
		fail("pipe");
	}
	int outfile = -1;
	if (r.out == Out::path && (outfile = open(r.path.c_str(), O_WRONLY | O_CLOEXEC)) < 0)
		fail("open stdout");
	if (r.nonblocking) {
		if (in[0] >= 0)
			nonblock(in[0]);
		if (out[1] >= 0)
			nonblock(out[1]);
	}

	// A binary for another processor or system runs under its emulator.
	const Config &cfg = config();
	std::vector<std::string> argstore = cfg.emulator;
	argstore.push_back(cfg.binary);
	const std::string bin = argstore.front();
	argstore.insert(argstore.end(), r.args.begin(), r.args.end());
	const std::vector<char *> argv = pointers(argstore);
	// The child's environment is the suite's: a fixed minimum and the
	// build's settings, never what the caller's shell happens to hold.
	std::vector<std::string> envstore = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C"};
	for (const char *name : {"HOME", "TMPDIR"})
		if (const char *v = std::getenv(name))
			envstore.push_back(std::string(name) + "=" + v);
	envstore.insert(envstore.end(), cfg.env.begin(), cfg.env.end());
	envstore.insert(envstore.end(), r.env.begin(), r.env.end());
	const std::vector<char *> envp = pointers(envstore);
	// A binary that cannot be run says so where the tests look: its status
	// is 127, as a shell's would be, and its stderr says why.
	const std::string noexec = "filter_test: cannot exec " + bin + ": ";

	pid_t pid = fork();
	if (pid < 0)
		fail("fork");
	if (pid == 0) {
		// Ignored signals stay ignored across exec: set SIGPIPE explicitly.
		signal(SIGPIPE, r.ignore_sigpipe ? SIG_IGN : SIG_DFL);
		int stdin_fd = r.in == In::pipe || r.in == In::terminal ? in[0] : infile;
		int stdout_fd = r.out == Out::pipe ? out[1] : outfile;
		if (stdin_fd >= 0)
			dup2(stdin_fd, 0);
		else
			close(0);
		if (stdout_fd >= 0)
			dup2(stdout_fd, 1);
		else
			close(1);
		dup2(err[1], 2);
		execve(bin.c_str(), argv.data(), envp.data());
		const std::string why = noexec + std::strerror(errno) + "\n";
		[[maybe_unused]] const ssize_t said = write(2, why.data(), why.size());
		_exit(127);
	}

	for (int fd : {in[0], out[1], err[1], infile, outfile})
		if (fd >= 0)
			close(fd);
	int wfd = in[1], rfd = out[0], efd = r.err_file ? -1 : err[0];
	const int errfile = r.err_file ? err[0] : -1;
	// The terminal's master side stays open while the child runs: closing
	// it would hang the terminal up under the child.
	const int terminal = r.in == In::terminal ? in[1] : -1;
	if (wfd >= 0) {
		nonblock(wfd);
		if (r.in != In::pipe || r.input.empty()) {
			if (wfd != terminal)
				close(wfd);
			wfd = -1;
		}
	}
	if (terminal >= 0)
		for (std::size_t off = 0; off < r.input.size();) {
			const ssize_t k = write(terminal, r.input.data() + off, r.input.size() - off);
			if (k < 0)
				fail("write terminal");
			off += static_cast<std::size_t>(k);
		}

	Result res;
	std::size_t sent = 0;
	bool writing = wfd >= 0;  // input still to send; wfd may stay open after
	// Once all input is written, stdin stays open until the output shows
	// r.live, and r.linger_ms longer.
	std::chrono::steady_clock::time_point seen{};
	auto release = [&] {
		if (wfd < 0 || writing)
			return;
		auto now = std::chrono::steady_clock::now();
		if (seen == std::chrono::steady_clock::time_point{}) {
			if (res.out.find(r.live) == std::string::npos)
				return;
			seen = now;
		}
		if (now >= seen + std::chrono::milliseconds(r.linger_ms)) {
			close(wfd);
			wfd = -1;
		}
	};
	auto start = std::chrono::steady_clock::now();
	auto deadline = start + std::chrono::seconds(r.timeout_s);
	char buf[65536];
	while (rfd >= 0 || efd >= 0) {
		if (std::chrono::steady_clock::now() > deadline) {
			res.timed_out = true;
			kill(pid, SIGKILL);
			break;
		}
		struct pollfd p[3];
		int n = 0;
		int wi = -1, ri = -1, ei = -1;
		if (writing)
			p[wi = n++] = {wfd, POLLOUT, 0};
		if (rfd >= 0 && std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(r.stall_ms))
			p[ri = n++] = {rfd, POLLIN, 0};
		if (efd >= 0)
			p[ei = n++] = {efd, POLLIN, 0};
		if (poll(p, static_cast<nfds_t>(n), 20) < 0) {
			if (errno == EINTR)
				continue;
			fail("poll");
		}
		release();
		if (wi >= 0 && p[wi].revents) {
			ssize_t k = write(wfd, r.input.data() + sent, r.input.size() - sent);
			if (k > 0)
				sent += static_cast<std::size_t>(k);
			if (k < 0 && errno != EAGAIN) {
				close(wfd);
				wfd = -1;
				writing = false;
			} else if (sent == r.input.size()) {
				writing = false;
				release();
			}
		}
		if (ri >= 0 && p[ri].revents) {
			std::size_t want = r.slow_reader ? 4096 : sizeof buf;
			if (r.close_after >= 0)
				want = std::min(want, static_cast<std::size_t>(r.close_after) - res.out.size() + 1);
			ssize_t k = read(rfd, buf, want);
			if (k > 0) {
				res.out.append(buf, static_cast<std::size_t>(k));
				release();
			}
			bool enough = r.close_after >= 0 && res.out.size() >= static_cast<std::size_t>(r.close_after);
			if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR) || enough) {
				close(rfd);
				rfd = -1;
			}
			if (r.slow_reader)
				std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		if (ei >= 0 && p[ei].revents) {
			ssize_t k = read(efd, buf, sizeof buf);
			if (k > 0)
				res.err.append(buf, static_cast<std::size_t>(k));
			else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
				close(efd);
				efd = -1;
			}
		}
	}
	for (int fd : {wfd, rfd, efd})
		if (fd >= 0)
			close(fd);

	int st = 0;
	struct rusage ru {};
	while (wait4(pid, &st, 0, &ru) < 0)
		if (errno != EINTR)
			fail("wait4");
	if (terminal >= 0)
		close(terminal);
	if (errfile >= 0) {
		if (lseek(errfile, 0, SEEK_SET) < 0)
			fail("lseek");
		for (ssize_t k; (k = read(errfile, buf, sizeof buf)) > 0;)
			res.err.append(buf, static_cast<std::size_t>(k));
		close(errfile);
	}
	res.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
	            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
	if (WIFEXITED(st))
		res.status = WEXITSTATUS(st);
	else if (WIFSIGNALED(st))
		res.signal = WTERMSIG(st);
	return res;
}

}  // namespace

int retries()
{
	return retried;
}

// Wine's own process fails now and then, and says so: as it exits, after
// the program has done its work, glibc's loader asserts in _dl_fini; as it
// starts, before the program runs, it cannot map its shared data.  Such a
// run is made once more, and said so; any other failure stands.
bool winefailed(const Result &res)
{
	return res.status != 0 && (res.err.find("Inconsistency detected by ld.so: dl-fini.c") != std::string::npos ||
	                           (res.out.empty() && res.err.find("wine: failed to map the shared user data") != std::string::npos));
}

Result run(const Run &r)
{
	Result res = once(r);
	if (config().wine_retry && winefailed(res)) {
		std::fprintf(stderr, "retrying a run that Wine itself failed: %s", res.err.c_str());
		retried++;
		res = once(r);
	}
	return res;
}

Result filter(const std::string &input)
{
	Run r;
	r.input = input;
	return run(r);
}

}  // namespace harness
