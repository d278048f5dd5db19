// Black-box tests of the built unprompt: byte-exact cases, a differential
// test against the model on random transcripts, and the failure paths.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include <limits.h>
#include <unistd.h>

#include "harness.h"
#include "model.h"
// Last: its names of the control bytes are strings.
#include "cases.h"

using harness::In;
using harness::Out;
using harness::Result;
using harness::filter;
using harness::run;

using cases::Case;
using cases::transcript;

namespace {

// What this run tests, from its command line (see main).
struct Settings {
	std::string engine;          // the engine the build must run: a name, or auto for the best here
	bool emulated_cpu = false;   // the emulator, not this processor, says what runs
	std::string cpu_flags;       // the emulated processor's features, where it is a model of this one's kind
	bool must_skip = false;      // the build must refuse its engine here: that is the test
	bool windows = false;        // a Windows build, run under Wine
	std::size_t cases = 1500;    // random transcripts
	std::uint64_t seed = 0;      // their seed, if set
	std::size_t step = 1;        // the offset tests run every step-th combination
	std::string dump;            // write the model cases here instead of running them
} opt;

// The block size of the binary under test, as its build sets it; inputs
// are made to cross it.
std::size_t block = UNPROMPT_DEFAULT_BLOCK;

// With a dump folder, the model tests run nothing: they write each input
// there as N.file or N.pipe (how it is to be given), and its expected
// output as N.want, for a run on a machine this suite cannot reach, such
// as an emulated one.
std::size_t dumped;

void dump(const std::string &in, const std::string &want, In how)
{
	const std::string base = opt.dump + "/" + std::to_string(dumped++);
	std::ofstream(base + (how == In::file ? ".file" : ".pipe"), std::ios::binary) << in;
	std::ofstream(base + ".want", std::ios::binary) << want;
}

void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class Bytes : public ::testing::TestWithParam<Case> {};

TEST_P(Bytes, ExactOutputAndCleanExit)
{
	const Case &c = GetParam();
	if (!opt.dump.empty()) {
		dump(c.in, c.out, In::pipe);
		return;
	}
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
	if (!opt.dump.empty()) {
		dump(r.input, want, r.in);
		return;
	}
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
	const char *const probes[] = {NL "> #" BS "j" NL, NL "+ x" NL, NL ">" NL, NL " " DQ "q" NL,
	                              ACK NL "  " DQ "s" DQ NL, BEL "x" NL, BS DQ NL, NL NL "> # c",
	                              "_" BS "x" BS BS "y" NL};
	for (const char *probe : probes)
		for (std::size_t at = std::max<std::size_t>(block, 10) - 8; at <= block + 2; at++) {
			std::string in = ACK NL + std::string(at - 2, 'a') + probe + " " DQ "t" DQ NL;
			expect_model(in, In::file, "probe at " + std::to_string(at));
			if (HasFatalFailure())
				return;
		}
}

// The fast path takes 64-byte windows from where it starts; put each
// sequence that matters at every offset of a window, in the middle of the
// input and at its very end, where a prompt line may have no newline,
// with strip mode off and on.  An emulated run may take every step-th
// combination, which it says; each probe still meets every offset.
TEST(Differential, BytesThatMatterAtEveryOffsetOfAWindow)
{
	const std::string longcmd = "> " + std::string(100, 'y');
	const std::string longblanks = std::string(100, ' ') + "x";
	const std::string probes[] = {NL "> #" BS "j" NL,
	                              NL "> x" NL "> #" BS "j" NL,
	                              NL "> # c" NL,
	                              NL "> x" NL "+ #   c" NL,
	                              ACK NL " " DQ "s" DQ NL BEL,
	                              NL "> " ACK "x" NL,
	                              "x" BS "y" NL,
	                              "_" BS "H_" BS "e" BS BS NL BS "x" BS NL "> x" NL,
	                              NL + longcmd + NL,
	                              NL + longcmd,
	                              NL "+ #" BS "j",
	                              NL + longblanks + NL "  " DQ "q" DQ NL,
	                              NL "> #" + longblanks + NL};
	const std::string tail = " " DQ "t" DQ NL + std::string(150, 'b') + NL;
	std::size_t combination = 0, ran = 0;
	for (const char *mode : {"", ACK NL})
		for (const std::string &probe : probes)
			for (const std::string &end : {std::string(), tail})
				for (std::size_t at = 0; at < 64; at++, combination++) {
					if ((at + combination / 64) % opt.step)
						continue;
					ran++;
					std::string in = mode + ("t" + std::string(130 + at, 'a')) + probe + end;
					expect_model(in, In::pipe,
					             "probe " + std::to_string(&probe - probes) + " at " + std::to_string(at));
					if (HasFatalFailure())
						return;
				}
	if (opt.step > 1)
		std::printf("ran %zu of the %zu probe offsets: every %zu-th\n", ran, combination, opt.step);
}

// A short read leaves the bytes of the block before it behind its end in
// the buffer.  Here a read ends short, and behind its end stand planted
// bytes, left from the read before, that would change its meaning if
// they were read: the rest of a comment prefix and its BS behind a prefix
// cut after each of its bytes; in strip mode, spaces behind the opening
// spaces of a line; a newline behind a line long enough for the vector
// code, a prompt line or not.  The short read is the last one, from a
// file, and one that more input follows, through a pipe written in
// chunks.  The input must come out as its bytes make it.
TEST(Differential, BytesPastAShortReadAreNotTakenForInput)
{
	struct Stale {
		std::string what, mode, second, planted, third;
	};
	std::vector<Stale> cases;
	for (const char *mode : {"", ACK NL}) {
		for (const char *first : {">", "+"})
			for (std::size_t cut = 0; cut <= 3; cut++) {
				const std::string prefix = std::string(first) + " #" BS;
				cases.push_back({std::string(first) + " cut after " + std::to_string(cut), mode,
				                 "b" NL + prefix.substr(0, cut), prefix.substr(cut), "x" NL "c" NL});
			}
		for (std::size_t n = 120; n < 200; n += 5) {
			cases.push_back({"newline behind a prompt line of " + std::to_string(n), mode,
			                 "b" NL "> " + std::string(n, 'x'), NL "c" NL, "x" NL "c" NL});
			cases.push_back({"newline behind a line of " + std::to_string(n), mode, "b" NL + std::string(n, 'y'),
			                 NL "> z" NL, " y" NL "> z" NL "c" NL});
		}
	}
	for (const char *spaces : {"", " ", "  "})
		cases.push_back({"spaces behind " + std::to_string(std::strlen(spaces)) + " opening spaces", ACK NL,
		                 "b" NL + std::string(spaces), "   x" NL, "  x" NL});
	std::size_t ran = 0, all = 0;
	for (In how : {In::file, In::pipe})
		for (const Stale &c : cases) {
			// From a file every read but the last is a whole block; into
			// a pipe the first chunk is as large as a write can be whole.
			const std::size_t full = how == In::file ? block : std::min<std::size_t>(block, PIPE_BUF);
			const std::string head = c.mode + "a" NL;
			all++;
			if (head.size() + c.second.size() + c.planted.size() + 1 > full)
				continue;  // a block too small to plant behind this read
			std::string first = head + std::string(full - head.size() - 1, 'z') + NL;
			first.replace(c.second.size(), c.planted.size(), c.planted);
			ASSERT_EQ(first.size(), full);
			const std::string what = (c.mode.empty() ? "" : "strip mode, ") + c.what;
			if (how == In::file) {
				expect_model(first + c.second, In::file, what + ", at the end of a file");
			} else {
				harness::Run r;
				r.input = first + c.second + c.third;
				r.chunks = {first.size(), c.second.size()};
				expect_model(r, what + ", more behind it in a pipe");
			}
			if (HasFatalFailure())
				return;
			ran++;
		}
	if (ran < all)
		std::printf("ran %zu of the %zu short-read cases: the others do not fit a block of %zu\n", ran, all, block);
}

// Strip mode drops the spaces that open a line, however many and
// wherever they begin in a window: runs of 1 to 130 spaces, each behind
// a newline at every offset of the window its line begins in (a line
// after ACK begins one), within an input and as all of one.
TEST(Differential, OpeningSpacesOfEveryLengthAtEveryOffset)
{
	std::size_t ran = 0, combination = 0;
	for (std::size_t lead = 1; lead <= 130; lead++) {
		std::string many;
		for (std::size_t at = 0; at < 64; at++)
			many += ACK NL + std::string(1 + at, 'a') + NL + std::string(lead, ' ') + "b" NL + std::string(127, 'c') + NL;
		const std::string one =
		    ACK NL + std::string(1 + lead % 64, 'a') + NL + std::string(lead, ' ') + "b" NL + std::string(63, 'c') + NL;
		for (const std::string *in : {static_cast<const std::string *>(&many), &one})
			if (combination++ % opt.step == 0) {
				ran++;
				expect_model(*in, In::pipe, std::to_string(lead) + " opening spaces");
				if (HasFatalFailure())
					return;
			}
	}
	if (opt.step > 1)
		std::printf("ran %zu of the %zu opening-space inputs: every %zu-th\n", ran, combination, opt.step);
}

// An input may end inside a prompt line, with no newline behind it; at
// lengths where the windows reach its end.  And one with no newline at
// all, of lengths around the scans' and the windows' widths, where a
// search for the last newline must not leave the buffer.
TEST(Differential, InputsEndingWithoutANewline)
{
	std::size_t ran = 0, combination = 0;
	for (std::size_t head : {10, 63})
		for (std::size_t len = 128; len <= 200; len++)
			if (combination++ % opt.step == 0) {
				ran++;
				expect_model(std::string(head, 'a') + NL "> " + std::string(len - head - 3, 'x'), In::pipe,
				             "an open prompt line, " + std::to_string(len) + " bytes in all");
				if (HasFatalFailure())
					return;
			}
	for (std::size_t len : {15, 16, 17, 31, 32, 33, 64, 96, 128, 192, 256, 1000}) {
		ran++;
		expect_model(std::string(len, 'a'), In::file, std::to_string(len) + " bytes and no newline");
		if (HasFatalFailure())
			return;
	}
	if (opt.step > 1)
		std::printf("ran %zu of the %zu inputs that end without a newline\n", ran, combination + 12);
}

// Every byte value at each position of the comment prefix and right behind
// it, with strip mode off and on, against the model.  The 256 values of
// one position go in one input, each behind a line long enough for the
// vector code to decide it, at a different offset of a window.
TEST(Prefix, EveryByteAtEveryPosition)
{
	for (const char *lead : {BEL NL, ACK NL})
		for (const char *first : {">", "+"})
			for (int pos = 0; pos < 4; pos++) {
				std::string in;
				for (int b = 0; b < 256; b++) {
					std::string prefix = std::string(first) + " #" BS;
					prefix[static_cast<std::size_t>(pos)] = static_cast<char>(b);
					in += lead + ("t" + std::string(130 + b % 64, 'a')) + NL + prefix + " " DQ "x" DQ NL "y" NL;
				}
				expect_model(in, In::pipe, std::string(first) + " with every byte at " + std::to_string(pos));
				if (HasFatalFailure())
					return;
			}
}

// What a read error says is the system's: Wine, for one, gives a
// Windows program EINVAL where Linux says EBADF or EISDIR.
std::string read_error(const char *posix)
{
	return std::string("unprompt: read error: ") + (opt.windows ? "Invalid argument" : posix) + "\n";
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
	{"FailingCloseOfStdout", [](harness::Run &r) {
#ifdef UNPROMPT_CLOSEFAIL
		r.env = {"LD_PRELOAD=" UNPROMPT_CLOSEFAIL};
#endif
		r.input = "x" NL; },
	 1, 0, "unprompt: write error: Input/output error\n", "x" NL, "the close(1) shim"},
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
#ifndef UNPROMPT_CLOSEFAIL
	if (f.needs && std::strcmp(f.needs, "the close(1) shim") == 0)
		GTEST_SKIP() << "no close(1) shim in an instrumented build";
#endif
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

// This processor's features, as /proc/cpuinfo names them, or those of
// the processor model the emulator runs, as the build says it has.
const std::set<std::string> &cpuflags()
{
	static std::set<std::string> flags;
	static bool read;
	if (!read && !opt.cpu_flags.empty()) {
		read = true;
		std::istringstream words(opt.cpu_flags);
		for (std::string f; words >> f;)
			flags.insert(f);
	}
	if (!read) {
		read = true;
		std::ifstream cpuinfo("/proc/cpuinfo");
		std::string line, f;
		while (std::getline(cpuinfo, line))
			if (line.rfind("flags", 0) == 0 || line.rfind("Features", 0) == 0) {
				std::istringstream words(line.substr(line.find(':') + 1));
				while (words >> f)
					flags.insert(f);
				break;
			}
	}
	return flags;
}

// One row of a build's engine table, as its --engines lists it: the
// engine's name and the processor features it needs, named as the
// compiler names them.
struct Row {
	std::string name;
	std::vector<std::string> needs;
};

std::vector<Row> table(std::string &reply)
{
	harness::Run r;
	r.args = {"--engines"};
	Result res = run(r);
	reply = res.out;
	std::vector<Row> rows;
	if (res.status != 0)
		return rows;
	std::istringstream lines(res.out);
	for (std::string line; std::getline(lines, line);) {
		std::istringstream words(line);
		Row row;
		words >> row.name;
		for (std::string f; words >> f;)
			row.needs.push_back(f);
		rows.push_back(row);
	}
	return rows;
}

// The first feature the row needs that this processor lacks, or null.
// Under an emulator of another processor nothing is lacking: that one
// runs every engine built for it.
const char *lacking(const Row &row)
{
	static std::string missing;
	if (opt.emulated_cpu)
		return nullptr;
	for (const std::string &f : row.needs) {
		// The compiler's names for two of them differ from the kernel's.
		const std::string k = f == "bmi" ? "bmi1" : f == "avx512vbmi2" ? "avx512_vbmi2" : f;
		if (!cpuflags().count(k))
			return (missing = k).c_str();
	}
	return nullptr;
}

// Before a build's results are trusted, it must say that it runs the
// engine it was built for (or, built to choose, the best in its table
// that this processor runs, found from /proc/cpuinfo rather than from
// the build's own check); one that cannot run its engine here is a skip,
// 77, but only if this processor does lack a feature the engine needs.
// Its answer must not be lost to a failing write either.
int check_engine()
{
	const std::string &bin = harness::config().binary;
	std::string listing;
	const std::vector<Row> rows = table(listing);
	if (rows.empty()) {
		std::printf("Wrong engine: %s lists no engines (\"%s\")\n", bin.c_str(), listing.c_str());
		return 1;
	}
	const Row *want = nullptr;
	for (const Row &row : rows)
		if (opt.engine == "auto" ? !lacking(row) : row.name == opt.engine) {
			want = &row;
			break;
		}
	if (!want) {
		std::printf("Wrong engine: %s has no engine %s that runs here; it has:\n%s", bin.c_str(),
		            opt.engine.c_str(), listing.c_str());
		return 1;
	}
	harness::Run r;
	r.args = {"--engine"};
	Result res = run(r);
	if (res.status == 77 && opt.engine != "auto") {
		if (const char *why = lacking(*want)) {
			std::printf("%s: %sthis processor lacks %s\n", opt.must_skip ? "refused, as it must" : "skipped",
			            res.err.c_str(), why);
			return opt.must_skip ? 0 : 77;
		}
		std::printf("Wrong engine: %s says it cannot run %s, yet %s has all it needs\n", bin.c_str(),
		            want->name.c_str(), opt.emulated_cpu ? "the emulated processor" : "this processor");
		return 1;
	}
	if (opt.must_skip) {
		std::printf("Wrong engine: %s runs %s, which this processor cannot (status %d, \"%s\")\n", bin.c_str(),
		            want->name.c_str(), res.status, res.out.c_str());
		return 1;
	}
	if (res.status != 0 || res.out != want->name + "\n") {
		std::printf("Wrong engine: %s runs \"%s\" (status %d), want %s\n", bin.c_str(), res.out.c_str(),
		            res.status, want->name.c_str());
		return 1;
	}
	// Each engine that runs here checks its own scan and windows.
	r.args = {"--selfcheck"};
	res = run(r);
	std::string want_checked;
	for (const Row &row : rows)
		if (!lacking(row))
			want_checked += row.name + ": ";
	std::string checked;
	std::istringstream lines(res.out);
	for (std::string line; std::getline(lines, line);)
		if (line.size() > 14 && line.compare(line.size() - 14, 14, " checks passed") == 0)
			checked += line.substr(0, line.find(": ") + 2);
	std::printf("%s", res.out.c_str());
	if (res.status != 0 || checked != want_checked) {
		std::printf("Self-check failed: %s --selfcheck: status %d, stderr \"%s\", checked \"%s\", want \"%s\"\n",
		            bin.c_str(), res.status, res.err.c_str(), checked.c_str(), want_checked.c_str());
		return 1;
	}
	r.args = {"--engine"};
	if (access("/dev/full", W_OK) == 0) {
		r.out = Out::path;
		r.path = "/dev/full";
		res = run(r);
		if (res.status != 1 || res.err != "unprompt: write error: No space left on device\n") {
			std::printf("%s --engine >/dev/full: status %d, stderr \"%s\"\n", bin.c_str(), res.status,
			            res.err.c_str());
			return 1;
		}
	}
	std::printf("%s runs the %s engine%s\n", bin.c_str(), want->name.c_str(),
	            opt.engine == "auto" ? ", the best this processor has" : "");
	return 0;
}

// Every engine in the tables of the test builds named must be the one
// that some variant is built for, and every variant's engine a row of
// some table: an engine the suite forgot, or a variant left behind by a
// rename, fails here.
int check_rows(const std::vector<std::string> &builds, const std::set<std::string> &variants)
{
	std::set<std::string> rows;
	for (const std::string &b : builds) {
		harness::Config &cfg = harness::config();
		cfg.emulator.clear();
		cfg.binary = b;
		if (const std::size_t at = b.find(','); at != std::string::npos) {
			cfg.binary = b.substr(0, at);
			cfg.emulator = {b.substr(at + 1)};
		}
		std::string listing;
		const std::vector<Row> t = table(listing);
		if (t.empty()) {
			std::printf("%s lists no engines\n", b.c_str());
			return 1;
		}
		for (const Row &row : t)
			rows.insert(row.name);
	}
	int status = 0;
	for (const std::string &r : rows)
		if (!variants.count(r)) {
			std::printf("engine %s has no variant that tests it\n", r.c_str());
			status = 1;
		}
	for (const std::string &v : variants)
		if (!rows.count(v)) {
			std::printf("a variant is built for %s, which no build's table has\n", v.c_str());
			status = 1;
		}
	if (status == 0)
		std::printf("%zu engines in %zu builds' tables, each with a variant\n", rows.size(), builds.size());
	return status;
}

// The tests about the shipped binary that a Windows build cannot run
// under Wine, and why; they are named, not passed.
const char *const not_on_windows[][2] = {
    {"Faults/Failure.EndsAsItMust/ReaderGoneKillsWithSigpipe", "Windows has no signals"},
    {"Faults/Failure.EndsAsItMust/FailingCloseOfStdout", "LD_PRELOAD cannot reach a Windows program"},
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
//   --binary=PATH      the build under test (else the shipped one) and
//   --engine=NAME      the engine it must run, or auto: the best here;
//   --block=N          its read size;
//   --emulator=CMD     a command it runs under, one word an option;
//   --child-env=N=V    for the emulator's sake, one an option;
//   --emulated-cpu     the emulator is another processor: trust no skip;
//   --cpu-flags=LIST   the emulator runs a model of this kind of
//                      processor with these features (as /proc/cpuinfo
//                      names them), which decide what it runs;
//   --must-skip        the build must refuse its engine, for a feature
//                      that processor lacks: the run tests just that;
//   --windows          a Windows build under Wine: the tests about the
//                      shipped binary run too, but those that cannot;
//   --cases=N --seed=N --step=N  random cases, their seed, and every
//                      N-th probe offset only;
//   --dump=DIR         write the model cases out instead;
//   --rows=BIN[,EMU] --variant=NAME  (repeated) only check that the
//                      builds' engine tables and the variants agree.
// A run against another build runs every test but those about the
// shipped binary itself.  A run that tests nothing, or skips a model
// test, fails.
int main(int argc, char **argv)
{
	harness::Config &cfg = harness::config();
	bool variant = false;
	std::vector<std::string> rows;
	std::set<std::string> variants;
	for (int i = 1; i < argc; i++) {
		std::string v;
		if (std::strncmp(argv[i], "--gtest_", 8) == 0)
			continue;
		if (option(argv[i], "--binary", v))
			cfg.binary = v, variant = true;
		else if (option(argv[i], "--engine", v))
			opt.engine = v;
		else if (option(argv[i], "--block", v))
			block = number(v, "block");
		else if (option(argv[i], "--emulator", v))
			cfg.emulator.push_back(v);
		else if (option(argv[i], "--child-env", v))
			cfg.env.push_back(v);
		else if (std::strcmp(argv[i], "--emulated-cpu") == 0)
			opt.emulated_cpu = true;
		else if (option(argv[i], "--cpu-flags", v))
			opt.cpu_flags = v;
		else if (std::strcmp(argv[i], "--must-skip") == 0)
			opt.must_skip = true;
		else if (std::strcmp(argv[i], "--windows") == 0)
			opt.windows = cfg.wine_retry = true;
		else if (option(argv[i], "--cases", v))
			opt.cases = number(v, "cases");
		else if (option(argv[i], "--seed", v))
			opt.seed = number(v, "seed");
		else if (option(argv[i], "--step", v))
			opt.step = number(v, "step");
		else if (option(argv[i], "--dump", v))
			opt.dump = v, variant = true;
		else if (option(argv[i], "--rows", v))
			rows.push_back(v);
		else if (option(argv[i], "--variant", v))
			variants.insert(v);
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
	if (!rows.empty())
		return check_rows(rows, variants);

	std::string filter = variant ? "-Invocation.*:Faults/*:Busy.*:Delivery/*" : "";
	if (opt.windows) {
		filter = "-";
		for (const auto &t : not_on_windows) {
			std::printf("not applicable under Windows: %s (%s)\n", t[0], t[1]);
			filter += std::string(t[0]) + ":";
		}
	}
	// A filter on the command line takes the place of this one.
	if (!filter.empty())
		::testing::GTEST_FLAG(filter) = filter;
	::testing::InitGoogleTest(&argc, argv);
	if (!opt.engine.empty() && opt.dump.empty())
		if (const int status = check_engine(); status || opt.must_skip)
			return status;
	const int status = RUN_ALL_TESTS();
	const ::testing::UnitTest &u = *::testing::UnitTest::GetInstance();
	if (u.test_to_run_count() == 0) {
		std::printf("not a single test ran\n");
		return 1;
	}
	if (variant && u.skipped_test_count() > 0) {
		std::printf("%d model tests skipped: a build is tested on all of them\n", u.skipped_test_count());
		return 1;
	}
	if (!opt.dump.empty()) {
		std::printf("%zu cases written to %s\n", dumped, opt.dump.c_str());
		return status == 0 && dumped > 0 ? 0 : 1;
	}
	if (cfg.wine_retry)
		std::printf("%d runs retried after Wine itself failed\n", harness::retries());
	std::printf("%d tests ran against %s (block %zu)\n", u.test_to_run_count(), cfg.binary.c_str(), block);
	return status;
}
