// Black-box tests of the built unprompt: byte-exact cases, a differential
// test against the model on random transcripts, and the failure paths.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness.h"
#include "model.h"

using harness::In;
using harness::Out;
using harness::Result;
using harness::filter;
using harness::run;

#define NL "\n"
#define ACK "\x06"
#define BEL "\x07"
#define BS "\x08"
#define DQ "\""

namespace {

std::string bytes(const char *s, std::size_t n)
{
	return std::string(s, n);
}

std::size_t env_count(const char *name, std::size_t fallback)
{
	const char *v = std::getenv(name);
	return v ? std::strtoul(v, nullptr, 10) : fallback;
}

// The block size of the binary under test, as its build sets it; inputs
// are made to cross it.
const std::size_t block = env_count("UNPROMPT_BLOCK", UNPROMPT_DEFAULT_BLOCK);

// With UNPROMPT_DUMP naming a folder, the model tests run nothing: they
// write each input there as N.file or N.pipe (how it is to be given),
// and its expected output as N.want, for a run on a machine this suite
// cannot reach, such as an emulated one.
const char *const dumpdir = std::getenv("UNPROMPT_DUMP");
std::size_t dumped;

void dump(const std::string &in, const std::string &want, In how)
{
	const std::string base = std::string(dumpdir) + "/" + std::to_string(dumped++);
	std::ofstream(base + (how == In::file ? ".file" : ".pipe"), std::ios::binary) << in;
	std::ofstream(base + ".want", std::ios::binary) << want;
}

struct Case {
	const char *name;
	std::string in;
	std::string out;
};

void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class Bytes : public ::testing::TestWithParam<Case> {};

TEST_P(Bytes, ExactOutputAndCleanExit)
{
	const Case &c = GetParam();
	if (dumpdir) {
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

// clang-format off
const Case line_cases[] = {
	{"EmptyInputGivesOneNewline", "", NL},
	{"LastLineWithoutNewlineGetsOne", "abc", "abc" NL},
	{"LastLineKeepsItsOneNewline", "abc" NL, "abc" NL},
	{"CommandAndContinuationVanish", "> x = 1" NL "+ y" NL "result" NL, "result" NL},
	{"CommentTextKeepsBlankBehindHash", "> # note" NL, " note" NL},
	{"ContinuationComment", "+ # note" NL, " note" NL},
	{"TwoBlanksMakeAPromptLine", ">  # note" NL, NL},
	{"NoBlankMakesAPromptLine", ">#x" NL, NL},
	{"TabInPrefixMakesAPromptLine", ">\t# x" NL, NL},
	{"BarePromptLines", ">" NL "> " NL "+" NL, NL},
	{"InputEndsAfterPrompt", "a" NL ">", "a" NL},
	{"InputEndsAfterPromptAndBlank", "a" NL "> ", "a" NL},
	{"BackspaceJoinsComment", "one" NL "> #" BS "two" NL, "onetwo" NL},
	{"BackspaceJoinsContinuationComment", "one" NL "+ #" BS "two" NL, "onetwo" NL},
	{"HeldNewlineSurvivesPromptLines", "one" NL "> cmd" NL "> #" BS "two" NL, "onetwo" NL},
	{"BackspaceOnTextLineDoesNotJoin", "one" NL BS "two" NL, "one" NL "two" NL},
	{"BackspaceNotRightBehindHash", "one" NL "> # " BS "two" NL, "one" NL " two" NL},
	{"BackspaceNotRightBehindHashStripped", ACK NL "one" NL "> # " BS "two" NL, "one" NL "two" NL},
	{"EmptyCommentAtEndReleasesNewline", "abc" NL "> #", "abc" NL NL},
	{"JoinOnFirstLine", "> #" BS "a" NL, "a" NL},
	{"ControlBytesInPromptLineAreInert", ">" ACK NL "  \"x\"" NL, "  \"x\"" NL},
	{"AckLineAfterText", "abc" NL ACK NL, "abc" NL NL},
	{"BelLineAfterText", "abc" NL BEL NL, "abc" NL NL},
	{"AckAtEndOfInput", "abc" NL ACK, "abc" NL NL},
	{"TrailingPromptLeavesNoEmptyLine", "abc" NL "> x" NL, "abc" NL},
};

const Case text_cases[] = {
	{"EmptyLinesPass", "a" NL NL "b" NL, "a" NL NL "b" NL},
	{"StripModeDropsLeadingBlanksAndQuotes",
	 ACK NL "   " DQ "quoted" DQ " text" NL BEL NL "  " DQ "q" DQ NL,
	 "quoted text" NL "  " DQ "q" DQ NL},
	{"AckCutsLineAndJoinsNext", "abc" ACK "xyz" NL "next" NL, "abcnext" NL},
	{"BelCutsLineAndJoinsNext", "abc" BEL "xyz" NL "next" NL, "abcnext" NL},
	{"TabIsNotABlankToStrip", ACK NL "\t x" NL, "\t x" NL},
	{"BlankLineBecomesEmptyInStripMode", ACK NL "   " NL, NL},
	{"CommentStartingWithAck", "a" NL "> #" ACK NL "b" NL, "a" NL "b" NL},
	{"StrippedComment", ACK NL "> #   note" NL, "note" NL},
	{"NothingToJoinAfterControlLine", "x" NL ACK NL "> #" BS "  note" NL, "x" NL "  note" NL},
	{"BackspaceLineEndsStripMode",
	 ACK NL "say " DQ "hi" DQ " there" NL BS NL "say " DQ "hi" DQ NL,
	 "say hi there" NL NL "say " DQ "hi" DQ NL},
	{"JoinAfterComment", "x" NL "> # a" NL "> #" BS "b" NL, "x" NL " ab" NL},
	{"QuotesBehindBackspaceAreKept", ACK NL "a" DQ "b" BS DQ "c" DQ NL, "ab" DQ "c" DQ NL},
	{"InnerBlanksStayInStripMode", ACK NL "  a  b " NL, "a  b " NL},
	{"StripModeCarriesAcrossPromptLines", ACK NL "> cmd" NL "  " DQ "x" DQ NL, "x" NL},
	{"NulAndHighBytesPass", bytes("a\0b\xff" "c\x80" NL, 7), bytes("a\0b\xff" "c\x80" NL, 7)},
	{"CarriageReturnIsOrdinary", "a\r" NL "b\r" NL, "a\r" NL "b\r" NL},
};
// clang-format on

std::string case_name(const ::testing::TestParamInfo<Case> &i)
{
	return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(Lines, Bytes, ::testing::ValuesIn(line_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Text, Bytes, ::testing::ValuesIn(text_cases), case_name);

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

// Random transcripts built from the bytes that matter, line by line, so
// that prefixes, control bytes and newlines meet in every combination.
std::string transcript(std::mt19937_64 &rng, std::size_t lines, std::size_t maxlen)
{
	static const char *const starts[] = {"", "", "", ">", "+", "> #", "+ #", "> # ", "> #\b",
	                                     "> ", ">  #", ">#", "+ ", "\b", "\x06", "\x07", " "};
	static const char alphabet[] = {'a', 'b', ' ', ' ', '"', '#', '>', '+', '\t', '\x06', '\x07',
	                                '\x08', '\0', '\xff', '\x80', '\r', '\n'};
	std::uniform_int_distribution<std::size_t> start(0, std::size(starts) - 1);
	std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
	std::uniform_int_distribution<std::size_t> len(0, maxlen);
	std::uniform_int_distribution<int> coin(0, 99);
	std::string s;
	for (std::size_t i = 0; i < lines; i++) {
		s += starts[start(rng)];
		// Mostly plain runs with a sprinkle of the bytes that matter.
		for (std::size_t n = len(rng); n > 0; n--)
			s += coin(rng) < 70 ? 'a' + static_cast<char>(n % 26) : alphabet[pick(rng)];
		if (coin(rng) < 97 || i + 1 < lines)
			s += '\n';
	}
	return s;
}

void expect_model(const std::string &in, In how, const std::string &what)
{
	std::string want = model(in);
	if (dumpdir) {
		dump(in, want, how);
		return;
	}
	harness::Run r;
	r.input = in;
	r.in = how;
	Result res = run(r);
	ASSERT_EQ(res.status, 0) << what;
	ASSERT_EQ(res.err, "") << what;
	if (res.out != want) {
		std::size_t at = 0;
		while (at < want.size() && at < res.out.size() && want[at] == res.out[at])
			at++;
		FAIL() << what << ": output differs at byte " << at << " of " << want.size();
	}
}

TEST(Differential, RandomTranscriptsMatchModel)
{
	std::size_t cases = env_count("UNPROMPT_CASES", 1500);
	std::uint64_t seed = env_count("UNPROMPT_SEED", 20261218);
	std::mt19937_64 rng(seed);
	for (std::size_t i = 0; i < cases; i++) {
		std::string in = transcript(rng, 1 + i % 40, i % 7 == 0 ? 200 : 30);
		expect_model(in, i % 2 ? In::file : In::pipe,
		             "seed " + std::to_string(seed) + " case " + std::to_string(i));
		if (HasFatalFailure())
			return;
	}
}

TEST(Differential, InputsPastTheBlockSizeMatchModel)
{
	std::mt19937_64 rng(env_count("UNPROMPT_SEED", 7));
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
// with strip mode off and on.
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
	for (const char *mode : {"", ACK NL})
		for (const std::string &probe : probes)
			for (const std::string &end : {std::string(), tail})
				for (std::size_t at = 0; at < 64; at++) {
					std::string in = mode + ("t" + std::string(130 + at, 'a')) + probe + end;
					expect_model(in, In::pipe,
					             "probe " + std::to_string(&probe - probes) + " at " + std::to_string(at));
					if (HasFatalFailure())
						return;
				}
}

// A short read leaves the bytes of the block before it behind its end in
// the buffer.  Here a '#' stands there where a comment's would, behind a
// line that opens with "> " at the very end of the read: that line is
// still undecided, and must end as the prompt line the next bytes make it.
TEST(Differential, BytesPastAShortReadAreNotTakenForInput)
{
	const std::size_t full = std::max<std::size_t>(block, 8);  // smaller ones leave too little behind
	std::string in = "xxxx#y" + std::string(full - 7, 'z') + NL;
	in += "a" NL "> ";
	ASSERT_EQ(model(in + "cmd" NL), in.substr(0, full) + "a" NL);
	expect_model(in, In::file, "a short read behind a full block");
}

// Every byte value at each position of the comment prefix and right behind
// it, with strip mode off and on, against the model.
TEST(Prefix, EveryByteAtEveryPosition)
{
	for (const char *lead : {"t" NL, ACK NL "t" NL})
		for (const char *first : {">", "+"})
			for (int pos = 0; pos < 4; pos++)
				for (int b = 0; b < 256; b++) {
					std::string prefix = std::string(first) + " #" BS;
					prefix[static_cast<std::size_t>(pos)] = static_cast<char>(b);
					std::string in = lead + prefix + " " DQ "x" DQ NL "y" NL;
					expect_model(in, In::pipe, "byte " + std::to_string(b) + " at " + std::to_string(pos));
					if (HasFatalFailure())
						return;
				}
}

// Failure is never success: each of these must exit 1 with one line on stderr.
// Tiny output fails only when it is written at exit; large output fails
// at the first full buffer, in the middle of the input.
TEST(Failure, FullDiskIsAWriteError)
{
	if (access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full here";
	for (const std::string &input : {std::string("x" NL), std::string(4 * block, 'x')}) {
		harness::Run r;
		r.input = input;
		r.out = Out::path;
		r.path = "/dev/full";
		Result res = run(r);
		EXPECT_EQ(res.status, 1) << input.size() << " bytes in";
		EXPECT_EQ(res.err, "unprompt: write error: No space left on device\n");
	}
}

TEST(Failure, ClosedStdout)
{
	harness::Run r;
	r.input = "x" NL;
	r.out = Out::closed;
	Result res = run(r);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, "unprompt: write error: Bad file descriptor\n");
}

// A write error that surfaces only when the output is closed (as on some
// network file systems) is still a write error.
TEST(Failure, FailingCloseOfStdoutIsAWriteError)
{
#ifndef UNPROMPT_CLOSEFAIL
	GTEST_SKIP() << "no close(1) shim in an instrumented build";
#else
	harness::Run r;
	r.input = "x" NL;
	r.env = {"LD_PRELOAD=" UNPROMPT_CLOSEFAIL};
	Result res = run(r);
	EXPECT_EQ(res.out, "x" NL);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, "unprompt: write error: Input/output error\n");
#endif
}

TEST(Failure, ClosedStdinStillEndsTheOutput)
{
	harness::Run r;
	r.in = In::closed;
	Result res = run(r);
	EXPECT_EQ(res.out, NL);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, "unprompt: read error: Bad file descriptor\n");
}

TEST(Failure, DirectoryAsStdin)
{
	harness::Run r;
	r.in = In::path;
	r.path = "/";
	Result res = run(r);
	EXPECT_EQ(res.out, NL);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, "unprompt: read error: Is a directory\n");
}

std::string big_output_input()
{
	std::string in;
	while (in.size() < 16 * block)
		in += "> cmd" NL "some output line" NL;
	return in;
}

TEST(Failure, ReaderGoneKillsWithSigpipe)
{
	harness::Run r;
	r.input = big_output_input();
	r.close_after = 10;
	r.timeout_s = 20;
	Result res = run(r);
	EXPECT_FALSE(res.timed_out);
	EXPECT_EQ(res.signal, SIGPIPE);
	EXPECT_EQ(res.err, "");
}

TEST(Failure, ReaderGoneWithSigpipeIgnoredIsAWriteError)
{
	harness::Run r;
	r.input = big_output_input();
	r.close_after = 10;
	r.ignore_sigpipe = true;
	r.timeout_s = 20;
	Result res = run(r);
	EXPECT_FALSE(res.timed_out);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, "unprompt: write error: Broken pipe\n");
}

// Non-blocking descriptors refuse reads and writes with EAGAIN; nothing
// may be lost or written twice because of it.
TEST(Failure, NonBlockingPipesWithSlowReaderLoseNothing)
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
// as it has arrived, all but the newline that is held back.  The input
// stays open until its output has appeared, so a filter that waits for
// more input or for the end times out here.
TEST(Live, OutputAppearsBeforeTheInputEnds)
{
	harness::Run r;
	r.input = "first" NL "> cmd" NL "second" NL;
	r.live = "first" NL "second";
	r.timeout_s = 10;
	Result res = run(r);
	EXPECT_FALSE(res.timed_out);
	EXPECT_EQ(res.out, "first" NL "second" NL);
	EXPECT_EQ(res.status, 0);
}

// A non-blocking stdin with nothing to read must be waited on, not spun
// on and not taken for an error.
TEST(Live, NonBlockingStdinIsWaitedOnNotSpunOn)
{
	harness::Run r;
	r.input = "first" NL "> cmd" NL "second" NL;
	r.live = "first" NL "second";
	r.linger_ms = 600;
	r.nonblocking = true;
	r.timeout_s = 10;
	Result res = run(r);
	EXPECT_FALSE(res.timed_out);
	EXPECT_EQ(res.out, "first" NL "second" NL);
	EXPECT_EQ(res.status, 0);
	EXPECT_EQ(res.err, "");
	EXPECT_LT(res.cpu_s, 0.3) << "busy-waited while stdin was empty";
}


// The processor features that each engine needs, as /proc/cpuinfo names
// them, so that a build that says it cannot run here is believed only
// where the processor really lacks one.
const char *lacks(const std::string &engine)
{
	static const std::map<std::string, std::vector<std::string>> needs = {
	    {"avx512", {"avx512f", "avx512bw", "avx512vbmi2", "bmi1", "popcnt"}},
	    {"avx2", {"avx2", "bmi1", "popcnt"}},
	    {"neon", {"asimd"}},
	    {"portable", {}},
	};
	static std::string missing;
	auto it = needs.find(engine);
	if (it == needs.end())
		return "an engine unknown to the suite";
	std::ifstream cpuinfo("/proc/cpuinfo");
	std::string line, flags;
	while (std::getline(cpuinfo, line))
		if (line.rfind("flags", 0) == 0 || line.rfind("Features", 0) == 0) {
			flags = " " + line.substr(line.find(':') + 1) + " ";
			break;
		}
	for (const std::string &f : it->second)
		if (flags.find(" " + f + " ") == std::string::npos)
			return (missing = f).c_str();
	return nullptr;
}

}  // namespace

// A run against another build (UNPROMPT set) runs every test but those
// about the shipped binary itself.  A run that names an engine in
// UNPROMPT_ENGINE tests it only once the binary says that it runs that
// engine; one that cannot run it here exits 77, a visible skip, and only
// if this processor does lack a feature the engine needs.  A run that
// tests nothing, or skips a test, fails.
int main(int argc, char **argv)
{
	const bool variant = std::getenv("UNPROMPT") != nullptr || dumpdir;
	if (variant)
		::testing::GTEST_FLAG(filter) = "-Invocation.*:Failure.*:Live.*";
	::testing::InitGoogleTest(&argc, argv);
	if (const char *want = std::getenv("UNPROMPT_ENGINE")) {
		harness::Run r;
		r.args = {"--engine"};
		Result res = run(r);
		if (res.status == 77) {
			if (const char *why = lacks(want)) {
				std::printf("skipped: %sthis processor lacks %s\n", res.err.c_str(), why);
				return 77;
			}
			std::printf("Wrong engine: %s says it cannot run %s, yet this processor has all it needs\n",
			            harness::binary().c_str(), want);
			return 1;
		}
		if (res.status != 0 || res.out != std::string(want) + "\n") {
			std::printf("Wrong engine: %s runs \"%s\" (status %d), want %s\n", harness::binary().c_str(),
			            res.out.c_str(), res.status, want);
			return 1;
		}
		std::printf("%s runs the %s engine\n", harness::binary().c_str(), want);
	}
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
	if (dumpdir) {
		std::printf("%zu cases written to %s\n", dumped, dumpdir);
		return status == 0 && dumped > 0 ? 0 : 1;
	}
	std::printf("%d tests ran against %s (block %zu)\n", u.test_to_run_count(), harness::binary().c_str(), block);
	return status;
}
