// Black-box tests of the built unprompt: byte-exact cases, a differential
// test against the model on random transcripts, and the failure paths.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "cases.h"
#include "harness.h"
#include "model.h"

using harness::In;
using harness::Out;
using harness::Result;
using harness::filter;
using harness::run;

using cases::Case;
using cases::transcript;

namespace cases {
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}
}  // namespace cases

namespace {

// What this run tests, from its command line (see main).
struct Settings {
	bool win64 = false;          // the build for Windows, run under Wine
	std::size_t cases = 1500;    // random transcripts
	std::uint64_t seed = 0;      // their seed, if set
} opt;

// The block size that the shipped source reads in; inputs are made to
// cross it.
constexpr std::size_t block = UNPROMPT_DEFAULT_BLOCK;

// The preloaded library that makes the faults of the I/O (shim.cpp); an
// instrumented build has none, as its runtimes must be preloaded first.
#ifdef UNPROMPT_SHIM
const char *const shimlib = UNPROMPT_SHIM;
#else
const char *const shimlib = nullptr;
#endif

// The run with the shim's fault named what; a test without the shim
// skips before it asks for one.
void shim(harness::Run &r, const char *what)
{
	if (!shimlib) {
		ADD_FAILURE() << "no shim to preload";
		return;
	}
	r.env = {std::string("LD_PRELOAD=") + shimlib, std::string("SHIM_FAULT=") + what};
}

class Bytes : public ::testing::TestWithParam<Case> {};

TEST_P(Bytes, ExactOutputAndCleanExit)
{
	const Case &c = GetParam();
	Result r = filter(c.in);
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	// The model must agree too, or the random tests below prove nothing.
	EXPECT_EQ(model(c.in), c.out);
}

std::string case_name(const ::testing::TestParamInfo<Case> &i)
{
	return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(Lines, Bytes, ::testing::ValuesIn(cases::line_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Text, Bytes, ::testing::ValuesIn(cases::text_cases), case_name);

TEST(Invocation, ArgumentsAndEnvironmentAreIgnored)
{
	harness::Run r;
	r.input = "> x" NL "--help" NL;
	r.args = {"--help", "-x", "file"};
	r.env = {"POSIXLY_CORRECT=1", "LC_ALL=C"};
	Result res = run(r);
	EXPECT_EQ(res.out, "--help" NL);
	EXPECT_EQ(res.status, 0);
	EXPECT_EQ(res.err, "");
}

TEST(Invocation, LineLongerThanManyBlocksPassesWhole)
{
	std::string line(5 * block + 7, 'x');
	line[3 * block] = '"';
	Result r = filter("> cmd" NL + line + NL "> " + line + NL "tail" NL);
	EXPECT_EQ(r.out, line + NL "tail" NL);
	EXPECT_EQ(r.status, 0);
}

void expect_model(const harness::Run &r, const std::string &what)
{
	std::string want = model(r.input);
	Result res = run(r);
	ASSERT_EQ(res.status, 0) << what << ", stderr: " << res.err;
	ASSERT_EQ(res.err, "") << what;
	if (res.out != want) {
		std::size_t at = 0;
		while (at < want.size() && at < res.out.size() && want[at] == res.out[at])
			at++;
		FAIL() << what << ": output differs at byte " << at << " of " << want.size();
	}
}

void expect_model(const std::string &in, In how, const std::string &what)
{
	harness::Run r;
	r.input = in;
	r.in = how;
	expect_model(r, what);
}

TEST(Differential, RandomTranscriptsMatchModel)
{
	const std::uint64_t seed = opt.seed ? opt.seed : 20261218;
	std::mt19937_64 rng(seed);
	for (std::size_t i = 0; i < opt.cases; i++) {
		std::string in = transcript(rng, 1 + i % 40, i % 7 == 0 ? 200 : 30);
		expect_model(in, i % 2 ? In::file : In::pipe,
		             "seed " + std::to_string(seed) + " case " + std::to_string(i));
		if (HasFatalFailure())
			return;
	}
}

TEST(Differential, InputsPastTheBlockSizeMatchModel)
{
	std::mt19937_64 rng(opt.seed ? opt.seed : 7);
	// Lines of about 12 bytes: from a block and a quarter to four blocks.
	const std::size_t per_block = std::max<std::size_t>(block / 12, 20);
	for (std::size_t i = 0; i < 12; i++) {
		std::string in = transcript(rng, per_block * (5 + i) / 4, 20);
		expect_model(in, i % 2 ? In::file : In::pipe, "large case " + std::to_string(i));
		if (HasFatalFailure())
			return;
	}
}

// Read from a file, every read but the last fills the block exactly; put
// each byte sequence that matters across that edge at every offset.
TEST(Differential, BytesThatMatterAtEveryOffsetOfABlockEdge)
{
	const char *const probes[] = {NL "> #" S_BS "j" NL, NL "+ x" NL, NL ">" NL, NL " " DQ "q" NL,
	                              S_ACK NL "  " DQ "s" DQ NL, S_BEL "x" NL, S_BS DQ NL, NL NL "> # c",
	                              "_" S_BS "x" S_BS S_BS "y" NL};
	for (const char *probe : probes)
		for (std::size_t at = std::max<std::size_t>(block, 10) - 8; at <= block + 2; at++) {
			std::string in = S_ACK NL + std::string(at - 2, 'a') + probe + " " DQ "t" DQ NL;
			expect_model(in, In::file, "probe at " + std::to_string(at));
			if (HasFatalFailure())
				return;
		}
}

// What a read error says is the system's: Wine, for one, gives a
// Windows program EINVAL where Linux says EBADF or EISDIR.
std::string read_error(const char *posix)
{
	return std::string("unprompt: read error: ") + (opt.win64 ? "Invalid argument" : posix) + "\n";
}

std::string big_output_input()
{
	std::string in;
	while (in.size() < 16 * block)
		in += "> cmd" NL "some output line" NL;
	return in;
}

// Failure is never success.  Each fault, of the output and of the input:
// how the run is set up, and how it must end: the exit status (or the
// signal), the one line on stderr, and where it says, the output.  Tiny
// output fails only when it is written at exit; large output fails at
// the first full buffer, in the middle of the input.  A vanished reader
// ends the run by SIGPIPE, or with the write error where it is ignored.
struct Fault {
	const char *name;
	void (*setup)(harness::Run &);
	int status;      // or -1 for the signal
	int signal;
	const char *err;  // a read error says the system's words: see read_error
	const char *out;  // null: not checked
	const char *needs = nullptr;  // what the case cannot do without
};

void PrintTo(const Fault &f, std::ostream *os)
{
	*os << f.name;
}

// clang-format off
const Fault faults[] = {
	{"FullDiskSmallOutput", [](harness::Run &r) { r.input = "x" NL; r.out = Out::path; r.path = "/dev/full"; },
	 1, 0, "unprompt: write error: No space left on device\n", nullptr, "/dev/full"},
	{"FullDiskLargeOutput", [](harness::Run &r) { r.input = std::string(4 * block, 'x'); r.out = Out::path; r.path = "/dev/full"; },
	 1, 0, "unprompt: write error: No space left on device\n", nullptr, "/dev/full"},
	{"ClosedStdout", [](harness::Run &r) { r.input = "x" NL; r.out = Out::closed; },
	 1, 0, "unprompt: write error: Bad file descriptor\n", nullptr},
	// A write error that surfaces only when the output is closed (as on
	// some network file systems) is still a write error.
	{"FailingCloseOfStdout", [](harness::Run &r) { shim(r, "close"); r.input = "x" NL; },
	 1, 0, "unprompt: write error: Input/output error\n", "x" NL, "the shim"},
	// A write that writes nothing, and says no more, is neither retried
	// for ever nor put down to whatever errno held before.
	{"WriteThatWritesNothing", [](harness::Run &r) { shim(r, "write0"); r.input = "x" NL; },
	 1, 0, "unprompt: write error: Input/output error\n", "", "the shim"},
	{"ClosedStdinStillEndsTheOutput", [](harness::Run &r) { r.in = In::closed; },
	 1, 0, "Bad file descriptor", NL},
	{"DirectoryAsStdin", [](harness::Run &r) { r.in = In::path; r.path = "/"; },
	 1, 0, "Is a directory", NL},
	{"ReaderGoneKillsWithSigpipe", [](harness::Run &r) { r.input = big_output_input(); r.close_after = 10; },
	 -1, SIGPIPE, "", nullptr},
	{"ReaderGoneWithSigpipeIgnored", [](harness::Run &r) {
		r.input = big_output_input(); r.close_after = 10; r.ignore_sigpipe = true; },
	 1, 0, "unprompt: write error: Broken pipe\n", nullptr},
	// Only stdout is the pipe whose reader is gone, whatever stdin and
	// stderr are.
	{"ReaderGoneWithFilesAsStdinAndStderr", [](harness::Run &r) {
		r.input = big_output_input(); r.in = In::file; r.err_file = true; r.close_after = 10; r.ignore_sigpipe = true; },
	 1, 0, "unprompt: write error: Broken pipe\n", nullptr},
};
// clang-format on

class Failure : public ::testing::TestWithParam<Fault> {};

TEST_P(Failure, EndsAsItMust)
{
	const Fault &f = GetParam();
	if (f.needs && std::strcmp(f.needs, "/dev/full") == 0 && access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full here";
	if (f.needs && std::strcmp(f.needs, "the shim") == 0 && !shimlib)
		GTEST_SKIP() << "no preloaded shim in an instrumented build";
	harness::Run r;
	r.timeout_s = 20;
	f.setup(r);
	Result res = run(r);
	EXPECT_FALSE(res.timed_out);
	if (f.status < 0) {
		EXPECT_EQ(res.signal, f.signal);
	} else {
		EXPECT_EQ(res.status, f.status);
	}
	EXPECT_EQ(res.err, std::strncmp(f.err, "unprompt: ", 10) == 0 || !*f.err ? f.err : read_error(f.err));
	if (f.out) {
		EXPECT_EQ(res.out, f.out);
	}
}

INSTANTIATE_TEST_SUITE_P(Faults, Failure, ::testing::ValuesIn(faults),
                         [](const ::testing::TestParamInfo<Fault> &i) { return std::string(i.param.name); });

// A signal whose handler was set without SA_RESTART interrupts a read or
// a write: it fails with EINTR, or, once some bytes have moved, comes
// back short.  Through the shim, most calls on the input and the output
// are interrupted (and the close of the output too, after it closed):
// every one is retried, and the run ends as if nothing had happened.  The
// input is some blocks long, so that there are many of each call.
TEST(Interrupted, ReadsAndWritesAreRetried)
{
	if (!shimlib)
		GTEST_SKIP() << "no preloaded shim in an instrumented build";
	std::mt19937_64 rng(5);
	for (In how : {In::pipe, In::file}) {
		harness::Run r;
		shim(r, "eintr");
		r.input = transcript(rng, block, 20);
		r.in = how;
		expect_model(r, how == In::pipe ? "input through a pipe" : "input from a file");
	}
}

// Non-blocking descriptors refuse reads and writes with EAGAIN; nothing
// may be lost or written twice because of it.
TEST(Busy, NonBlockingPipesWithSlowReaderLoseNothing)
{
	std::mt19937_64 rng(3);
	harness::Run r;
	r.input = transcript(rng, 40000, 40);
	r.nonblocking = true;
	r.slow_reader = true;
	r.stall_ms = 600;  // the pipe fills up and stays full for a while
	Result res = run(r);
	EXPECT_EQ(res.status, 0);
	EXPECT_EQ(res.err, "");
	EXPECT_TRUE(res.out == model(r.input)) << "output differs from the model";
	EXPECT_LT(res.cpu_s, 0.3) << "busy-waited while stdout was full";
}

// In a live pipeline (tail -f log | unprompt) each line must show as soon
// as it has arrived, all but the newline that is held back, and the end
// of the input must end the run, on a terminal too.  The input stays
// open until its output has appeared (and linger_ms more), so a filter
// that waits for more input or for the end times out here; a terminal
// gives what was typed up to each ^D in a read of its own, and an empty
// one for a ^D at the start of a line: the end of the input, whatever
// is typed behind it.
struct Delivery {
	const char *name;
	In in;
	bool nonblocking;
	int linger_ms;
	std::string input, out;
};

void PrintTo(const Delivery &d, std::ostream *os)
{
	*os << d.name;
}

const Delivery deliveries[] = {
    {"OutputAppearsBeforeTheInputEnds", In::pipe, false, 0, "first" NL "> cmd" NL "second" NL, "first" NL "second" NL},
    // Not spun on and not taken for an error either.
    {"NonBlockingStdinIsWaitedOn", In::pipe, true, 600, "first" NL "> cmd" NL "second" NL, "first" NL "second" NL},
    {"EndOfInputOnATerminalIsTheEnd", In::terminal, false, 0, "x" NL ">\x04\x04" "y" NL "\x04", "x" NL},
};

class Live : public ::testing::TestWithParam<Delivery> {};

TEST_P(Live, LinesShowAsTheyArrive)
{
	const Delivery &d = GetParam();
	harness::Run r;
	r.input = d.input;
	r.in = d.in;
	r.live = d.out.substr(0, d.out.size() - 1);
	r.linger_ms = d.linger_ms;
	r.nonblocking = d.nonblocking;
	r.timeout_s = 10;
	Result res = run(r);
	EXPECT_FALSE(res.timed_out);
	EXPECT_EQ(res.out, d.out);
	EXPECT_EQ(res.status, 0);
	EXPECT_EQ(res.err, "");
	EXPECT_LT(res.cpu_s, 0.3) << "busy-waited while stdin was empty";
}

INSTANTIATE_TEST_SUITE_P(Delivery, Live, ::testing::ValuesIn(deliveries),
                         [](const ::testing::TestParamInfo<Delivery> &i) { return std::string(i.param.name); });

// The tests that the build for Windows cannot run under Wine, and why;
// they are named, not passed.
const char *const not_on_win64[][2] = {
    {"Faults/Failure.EndsAsItMust/ReaderGoneKillsWithSigpipe", "Windows has no signals"},
    {"Faults/Failure.EndsAsItMust/FailingCloseOfStdout", "LD_PRELOAD cannot reach a Windows program"},
    {"Faults/Failure.EndsAsItMust/WriteThatWritesNothing", "LD_PRELOAD cannot reach a Windows program"},
    {"Interrupted.ReadsAndWritesAreRetried", "LD_PRELOAD cannot reach a Windows program"},
    {"Busy.NonBlockingPipesWithSlowReaderLoseNothing", "the Windows runtime has no non-blocking pipes"},
    {"Delivery/Live.LinesShowAsTheyArrive/NonBlockingStdinIsWaitedOn", "the Windows runtime has no non-blocking pipes"},
    {"Delivery/Live.LinesShowAsTheyArrive/EndOfInputOnATerminalIsTheEnd",
     "Wine gives a Windows program a terminal as its console, where ^D ends nothing"},
};

bool option(const char *arg, const char *name, std::string &value)
{
	const std::size_t n = std::strlen(name);
	if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
		return false;
	value = arg + n + 1;
	return true;
}

std::size_t number(const std::string &v, const char *what)
{
	char *end = nullptr;
	const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
	if (v.empty() || *end || n == 0) {
		std::fprintf(stderr, "filter_test: --%s wants a positive number, not \"%s\"\n", what, v.c_str());
		std::exit(2);
	}
	return static_cast<std::size_t>(n);
}

}  // namespace

// The build says what each run tests, on the command line; nothing is
// read from the environment:
//   --binary=PATH      the binary under test, else the unprompt of this
//                      build;
//   --emulator=CMD     a command it runs under, one word an option;
//   --child-env=N=V    for the emulator's sake, one an option;
//   --win64            the build for Windows under Wine: every test runs,
//                      except those that cannot;
//   --cases=N --seed=N random cases, and their seed.
// A run that tests nothing fails.  So does a run against a binary named
// by --binary that skips a test: to ctest it is one test, whose skips
// would not show.
int main(int argc, char **argv)
{
	harness::Config &cfg = harness::config();
	bool named = false;
	for (int i = 1; i < argc; i++) {
		std::string v;
		if (std::strncmp(argv[i], "--gtest_", 8) == 0)
			continue;
		if (option(argv[i], "--binary", v))
			cfg.binary = v, named = true;
		else if (option(argv[i], "--emulator", v))
			cfg.emulator.push_back(v);
		else if (option(argv[i], "--child-env", v))
			cfg.env.push_back(v);
		else if (std::strcmp(argv[i], "--win64") == 0)
			opt.win64 = cfg.wine_retry = true;
		else if (option(argv[i], "--cases", v))
			opt.cases = number(v, "cases");
		else if (option(argv[i], "--seed", v))
			opt.seed = number(v, "seed");
		else {
			std::fprintf(stderr, "filter_test: unknown argument %s\n", argv[i]);
			return 2;
		}
	}
	// Nothing in the caller's environment changes what a run tests: not
	// settings once read from there, and not GoogleTest's own, which
	// could shrink the run; the children get an environment of the
	// suite's own (harness.cpp).  Say so, rather than let a stale one
	// look as if it counted.
	extern char **environ;
	std::vector<std::string> ignored;
	for (char **e = environ; *e; e++)
		if (std::strncmp(*e, "UNPROMPT", 8) == 0 || std::strncmp(*e, "GTEST_", 6) == 0)
			ignored.push_back(std::string(*e).substr(0, std::string(*e).find('=')));
	for (const std::string &name : ignored) {
		std::printf("note: %s is ignored: this suite takes its settings as arguments\n", name.c_str());
		unsetenv(name.c_str());
	}
	// A filter on the command line takes the place of this one.
	if (opt.win64) {
		std::string filter = "-";
		for (const auto &t : not_on_win64) {
			std::printf("not applicable under Windows: %s (%s)\n", t[0], t[1]);
			filter += std::string(t[0]) + ":";
		}
		::testing::GTEST_FLAG(filter) = filter;
	}
	::testing::InitGoogleTest(&argc, argv);
	const int status = RUN_ALL_TESTS();
	const ::testing::UnitTest &u = *::testing::UnitTest::GetInstance();
	if (u.test_to_run_count() == 0) {
		std::printf("not a single test ran\n");
		return 1;
	}
	if (named && u.skipped_test_count() > 0) {
		std::printf("%d tests skipped: a binary named by --binary is tested on all of them\n",
		            u.skipped_test_count());
		return 1;
	}
	if (cfg.wine_retry)
		std::printf("%d runs retried after Wine itself failed\n", harness::retries());
	std::printf("%d tests ran against %s (block %zu)\n", u.test_to_run_count(), cfg.binary.c_str(), block);
	return status;
}
