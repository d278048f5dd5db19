// Runs the built unprompt as a child process, the way a shell would, with
// stdin and stdout set up as the test asks, and collects what it wrote and
// how it ended.
#pragma once

#include <string>
#include <vector>

namespace harness {

// A terminal as stdin takes the input as typed, ^D (0x04) included, which
// ends a read there; its other end stays open until the child exits.
enum class In { pipe, file, closed, path, terminal };
enum class Out { pipe, closed, path };

struct Run {
	std::string input;
	In in = In::pipe;
	Out out = Out::pipe;
	std::string path;              // stdin for In::path, stdout for Out::path
	std::vector<std::string> args;
	std::vector<std::string> env;  // NAME=value entries beyond the suite's own
	bool err_file = false;         // stderr is a file, read when the child is gone
	bool ignore_sigpipe = false;   // the child starts with SIGPIPE ignored
	bool nonblocking = false;      // both pipes shared with the child are O_NONBLOCK
	bool slow_reader = false;      // stdout is drained in small, delayed reads
	int stall_ms = 0;              // and only after this long
	long close_after = -1;         // close our end of stdout after this many bytes
	std::string live;              // keep stdin open until stdout shows this,
	int linger_ms = 0;             // and for this long after that
	int timeout_s = 60;
};

struct Result {
	std::string out;
	std::string err;     // where the binary could not be run at all, the harness says why
	int status = -1;     // exit status (127: not run), or -1 if killed by a signal
	int signal = 0;      // the signal that killed it
	bool timed_out = false;
	double cpu_s = 0;    // user and system time the child used
};

// What the suite runs, as the build passes it on the command line: never
// from the environment, so that a variable left in the caller's shell
// cannot change what a test run tests.
struct Config {
	std::string binary;                // the build under test
	std::vector<std::string> emulator; // the command it runs under, if any
	std::vector<std::string> env;      // NAME=value for every child, for the emulator's or a runtime's sake
	bool wine_retry = false;           // rerun a case that Wine itself broke
};
Config &config();

// How many runs were repeated because the emulator itself failed.
int retries();

Result run(const Run &r);

// Shorthand for the common case: input through a pipe.
Result filter(const std::string &input);

}  // namespace harness
