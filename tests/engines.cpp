// The engine test: every engine of this build's table that the processor
// runs, in this process, against the byte loop of the same source and
// against the independent model, on every case of the suite's sweeps and
// in every pattern of reads.  Each engine must also take its share of the
// work on the inputs it is made for, as counted by the paths themselves,
// and pass its self-check.  An engine this processor lacks is named with
// the feature it lacks, after that is checked against the processor; a
// sweep that runs fewer cases than it states fails.
//
//   engines [--cpu-flags=LIST] [--emulated-cpu] [--must-run=NAME] [--share=N] [--random=N] [--dump=DIR]
//           [--floors]
//
// --cpu-flags  the emulated processor's features, as /proc/cpuinfo names
//              them, in place of this one's;
// --emulated-cpu  another kind of processor, which runs every engine
//              built for it;
// --must-run   test the engine NAME alone, with the byte loop, and fail
//              unless it runs here: the emulator is there for it, and
//              the other engines are tested where they run natively;
// --share      every N-th input of each sweep but the byte table only,
//              and of the costly sweeps every 4N-th, for slow emulators;
//              the counts they must reach are divided alike;
// --random     N random transcripts, not 12,000: the soak runs more;
// --dump       write the inputs of up to 8 KiB of the sweeps but the
//              random transcripts to DIR, one file each, as a fuzzer's
//              seeds, and run nothing;
// --floors     measure the shares alone, and print the floors they give
//              with a margin, as rows of the table below.

#include "embed.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../bench/shapes.h"
#include "cases.h"
#include "model.h"
#include "sample.h"

namespace {

struct options {
	std::string cpuflags;
	bool emulated = false;
	std::string mustrun;
	std::size_t share = 1;
	std::size_t random = 12000;
	std::string dump;
	bool floors = false;
} opt;

// Every pattern of reads, each to a guard page; the input cut short by
// a read of 0 bytes last.
// clang-format off
const readplan patterns[] = {
    {"whole blocks", bufsz}, {"1 byte", 1},     {"2 bytes", 2},     {"3 bytes", 3},   {"37 bytes", 37},
    {"63 bytes", 63},        {"64 bytes", 64},  {"65 bytes", 65},   {"127 bytes", 127}, {"128 bytes", 128},
    {"129 bytes", 129},      {"300 bytes", 300}, {"random sizes", 0}, {"ended early by a read of 0", 0, true},
};
// clang-format on
constexpr std::size_t npatterns = std::size(patterns);
const readplan wholeonly[] = {{"whole blocks", bufsz}};

std::vector<const engine *> under;  // the engines under test, the byte loop first
std::vector<std::size_t> ran;       // cases each has passed
std::size_t failures;

std::size_t dumped;  // inputs written by --dump
// Of the sweep under way: every how many-th input it offers is tested,
// how many it has offered, and how many were tested.
std::size_t divisor = 1, offered, tested;

// A case: input, read each way of how, by every engine under test,
// against the model of what was read.
void check(const char *sweep, const std::string &input, const std::string &what, const readplan *how, std::size_t nhow)
{
	if (offered++ % divisor)
		return;
	tested++;
	if (!opt.dump.empty()) {
		if (input.size() <= 8192)
			std::ofstream(opt.dump + "/" + std::to_string(dumped++), std::ios::binary) << input;
		return;
	}
	const std::string want = model(input);
	std::string wantcut;
	for (std::size_t r = 0; r < nhow; r++) {
		const std::string &expect = how[r].cut ? (wantcut = model(input.substr(0, cutat(input)))) : want;
		for (std::size_t g = 0; g < under.size(); g++) {
			std::string where = std::string(under[g]->name) + ", " + sweep + ", " + what + ", reads of " + how[r].name;
			doing = where.c_str();
			const std::string out = filtered(input, under[g], how[r]);
			if (out == expect) {
				ran[g]++;
				continue;
			}
			std::size_t at = 0;
			while (at < out.size() && at < expect.size() && out[at] == expect[at])
				at++;
			if (failures++ < 20)
				std::printf("FAIL %s: output differs at byte %zu (%zu bytes, want %zu)\n", where.c_str(), at,
				            out.size(), expect.size());
		}
	}
	doing = sweep;
}

void check(const char *sweep, const std::string &input, const std::string &what)
{
	check(sweep, input, what, patterns, npatterns);
}

// The sweeps, each the cases of one kind.

// The byte-exact table: the engines against its outputs, and the model
// too, or the other sweeps prove nothing.
void table()
{
	auto each = [](const cases::Case &c) {
		if (model(c.in) != c.out && failures++ < 20)
			std::printf("FAIL the model, on %s\n", c.name);
		check("the byte table", c.in, c.name);
	};
	for (const cases::Case &c : cases::line_cases)
		each(c);
	for (const cases::Case &c : cases::text_cases)
		each(c);
}

void random_transcripts()
{
	std::mt19937_64 rng(20261218);
	for (std::size_t i = 0; i < opt.random; i++)
		check("random transcripts", cases::transcript(rng, 1 + i % 40, i % 7 == 0 ? 200 : 30),
		      "case " + std::to_string(i));
}

// Lines of about 12 bytes, from a block and a quarter to four blocks.
void past_a_block()
{
	std::mt19937_64 rng(7);
	for (std::size_t i = 0; i < 12; i++)
		check("inputs past a block", cases::transcript(rng, bufsz / 12 * (5 + i) / 4, 20),
		      "input " + std::to_string(i));
}

// Every read but the last fills the block exactly; each byte sequence
// that matters stands across that edge at every offset.
// clang-format off
const char *const edgeprobes[] = {NL "> #" S_BS "j" NL, NL "+ x" NL, NL ">" NL, NL " " DQ "q" NL,
                                  S_ACK NL "  " DQ "s" DQ NL, S_BEL "x" NL, S_BS DQ NL, NL NL "> # c",
                                  "_" S_BS "x" S_BS S_BS "y" NL};
// clang-format on
constexpr std::size_t edgebefore = 8, edgeafter = 2;  // where a probe starts, about the edge

void block_edges()
{
	for (const char *probe : edgeprobes)
		for (std::size_t at = bufsz - edgebefore; at <= bufsz + edgeafter; at++)
			check("block edges", S_ACK NL + std::string(at - 2, 'a') + probe + " " DQ "t" DQ NL,
			      "probe at " + std::to_string(at), wholeonly, 1);
}

// The windows start where the fast path does; each sequence that
// matters at every offset of a window, in the middle of the input and at
// its very end, where a prompt line may have no newline, with strip mode
// off and on.
const std::string longcmd = "> " + std::string(100, 'y');
const std::string longblanks = std::string(100, ' ') + "x";
const std::string windowprobes[] = {NL "> #" S_BS "j" NL,
                                    NL "> x" NL "> #" S_BS "j" NL,
                                    NL "> # c" NL,
                                    NL "> x" NL "+ #   c" NL,
                                    S_ACK NL " " DQ "s" DQ NL S_BEL,
                                    NL "> " S_ACK "x" NL,
                                    "x" S_BS "y" NL,
                                    "_" S_BS "H_" S_BS "e" S_BS S_BS NL S_BS "x" S_BS NL "> x" NL,
                                    NL + longcmd + NL,
                                    NL + longcmd,
                                    NL "+ #" S_BS "j",
                                    NL + longblanks + NL "  " DQ "q" DQ NL,
                                    NL "> #" + longblanks + NL};

void window_offsets()
{
	const std::string tail = " " DQ "t" DQ NL + std::string(150, 'b') + NL;
	for (const char *mode : {"", S_ACK NL})
		for (const std::string &probe : windowprobes)
			for (const std::string &end : {std::string(), tail})
				for (std::size_t at = 0; at < window; at++)
					check("window offsets", mode + ("t" + std::string(130 + at, 'a')) + probe + end,
					      "probe " + std::to_string(&probe - windowprobes) + " at " + std::to_string(at));
}

// Strip mode drops the spaces that open a line, however many and
// wherever they begin in a window: runs of 1 to 130 spaces, each behind
// a newline at every offset of the window its line begins in, within an
// input and as all of one.
constexpr std::size_t mostspaces = 130;

void opening_spaces()
{
	for (std::size_t lead = 1; lead <= mostspaces; lead++) {
		std::string many;
		for (std::size_t at = 0; at < window; at++)
			many +=
			    S_ACK NL + std::string(1 + at, 'a') + NL + std::string(lead, ' ') + "b" NL + std::string(127, 'c') + NL;
		const std::string one =
		    S_ACK NL + std::string(1 + lead % 64, 'a') + NL + std::string(lead, ' ') + "b" NL + std::string(63, 'c') + NL;
		check("opening spaces", many, std::to_string(lead) + " spaces, at every offset");
		check("opening spaces", one, std::to_string(lead) + " spaces, one line");
	}
}

// An input may end inside a prompt line, with no newline behind it, at
// lengths where the windows reach its end; and one with no newline at
// all, of lengths around the scans' and the windows' widths, where a
// search for the last newline must not leave the buffer.
const std::size_t openheads[] = {10, 63}, nonewline[] = {15, 16, 17, 31, 32, 33, 64, 96, 128, 192, 256, 1000};
constexpr std::size_t openfrom = 128, opento = 200;  // lengths of the inputs that end in a prompt line

void open_ends()
{
	for (std::size_t head : openheads)
		for (std::size_t len = openfrom; len <= opento; len++)
			check("open ends", std::string(head, 'a') + NL "> " + std::string(len - head - 3, 'x'),
			      "an open prompt line, " + std::to_string(len) + " bytes");
	for (std::size_t len : nonewline)
		check("open ends", std::string(len, 'a'), std::to_string(len) + " bytes and no newline");
}

// Every byte value at each position of the comment prefix and right
// behind it, with strip mode off and on; the 256 values of one position
// in one input, each behind a line long enough for the vector code, at a
// different offset of a window.
void prefix_bytes()
{
	for (const char *lead : {S_BEL NL, S_ACK NL})
		for (const char *first : {">", "+"})
			for (int pos = 0; pos < 4; pos++) {
				std::string in;
				for (int b = 0; b < 256; b++) {
					std::string prefix = std::string(first) + " #" S_BS;
					prefix[static_cast<std::size_t>(pos)] = static_cast<char>(b);
					in += lead + ("t" + std::string(130 + b % 64, 'a')) + NL + prefix + " " DQ "x" DQ NL "y" NL;
				}
				check("prefix bytes", in, std::string(first) + " with every byte at " + std::to_string(pos));
			}
}

// Lines longer than many blocks, one of them a prompt line, pass whole.
void long_lines()
{
	std::string line(5 * bufsz + 7, 'x');
	line[3 * bufsz] = '"';
	check("long lines", "> cmd" NL + line + NL "> " + line + NL "tail" NL, "five blocks and more");
	check("long lines", S_ACK NL + line + NL "+ # " + line + NL, "in strip mode, and a comment");
}

// A short read leaves the bytes of the read before behind its end in
// the buffer.  Here a read ends short, and behind its end stand planted
// bytes, left from the read before, that would change its meaning if
// they were read: the rest of a comment prefix and its BS behind a prefix
// cut after each of its bytes; in strip mode, spaces behind the opening
// spaces of a line; a newline behind a line long enough for the vector
// code, a prompt line or not.  The short read is the last, or more input
// follows it; the reads land where the tool's own do.
void stale_bytes()
{
	struct stale {
		std::string what, mode, second, planted, third;
	};
	std::vector<stale> all;
	for (const char *mode : {"", S_ACK NL}) {
		for (const char *first : {">", "+"})
			for (std::size_t cut = 0; cut <= 3; cut++) {
				const std::string prefix = std::string(first) + " #" S_BS;
				all.push_back({std::string(first) + " cut after " + std::to_string(cut), mode,
				               "b" NL + prefix.substr(0, cut), prefix.substr(cut), "x" NL "c" NL});
			}
		for (std::size_t n = 120; n < 200; n += 5) {
			all.push_back({"newline behind a prompt line of " + std::to_string(n), mode,
			               "b" NL "> " + std::string(n, 'x'), NL "c" NL, "x" NL "c" NL});
			all.push_back({"newline behind a line of " + std::to_string(n), mode, "b" NL + std::string(n, 'y'),
			               NL "> z" NL, " y" NL "> z" NL "c" NL});
		}
	}
	for (const char *spaces : {"", " ", "  "})
		all.push_back({"spaces behind " + std::to_string(std::strlen(spaces)) + " opening spaces", S_ACK NL,
		               "b" NL + std::string(spaces), "   x" NL, "  x" NL});
	constexpr std::size_t full = 4096;
	for (const stale &c : all)
		for (bool more : {false, true}) {
			const std::string head = c.mode + "a" NL;
			std::string first = head + std::string(full - head.size() - 1, 'z') + NL;
			first.replace(c.second.size(), c.planted.size(), c.planted);
			const std::vector<std::size_t> plan = {first.size(), c.second.size()};
			const readplan how[] = {{more ? "a block, a short read, more" : "a block and a short read, the last", bufsz,
			                         false, true, &plan}};
			check("stale bytes", first + c.second + (more ? c.third : ""),
			      (c.mode.empty() ? "" : "strip mode, ") + c.what, how, 1);
		}
}

// A sweep states how many inputs it has, and what a share of it costs:
// none is taken of the byte table, and of a costly sweep a quarter of
// what is taken of the others.
struct sweep {
	const char *name;
	void (*run)();
	std::size_t inputs;
	unsigned weight;  // 0: never a share; 1; 4: costly
};

// The random transcripts are as many as the run says.
const sweep sweeps[] = {
    {"the byte table", table, std::size(cases::line_cases) + std::size(cases::text_cases), 0},
    {"random transcripts", random_transcripts, 0, 1},
    {"inputs past a block", past_a_block, 12, 4},
    {"block edges", block_edges, std::size(edgeprobes) * (edgebefore + 1 + edgeafter), 4},
    {"window offsets", window_offsets, 2 * std::size(windowprobes) * 2 * window, 1},
    {"opening spaces", opening_spaces, mostspaces * 2, 4},
    {"open ends", open_ends, std::size(openheads) * (opento - openfrom + 1) + std::size(nonewline), 1},
    {"prefix bytes", prefix_bytes, 2 * 2 * 4, 4},
    {"long lines", long_lines, 2, 4},
    {"stale bytes", stale_bytes, 2 * (8 + 16 * 2) * 2 + 3 * 2, 1},
};

// This processor's features, as /proc/cpuinfo names them, or those the
// emulated one is said to have.
std::set<std::string> cpuflags()
{
	std::set<std::string> flags;
	std::istringstream given(opt.cpuflags);
	for (std::string f; given >> f;)
		flags.insert(f);
	if (!opt.cpuflags.empty())
		return flags;
	std::ifstream cpuinfo("/proc/cpuinfo");
	for (std::string line; std::getline(cpuinfo, line);)
		if (line.rfind("flags", 0) == 0 || line.rfind("Features", 0) == 0) {
			std::istringstream words(line.substr(line.find(':') + 1));
			for (std::string f; words >> f;)
				flags.insert(f);
			break;
		}
	return flags;
}

// The first feature an engine needs that the processor lacks, or "".
// The table names them as the kernel does.
std::string lacking(const engine &g, const std::set<std::string> &flags)
{
	if (opt.emulated)
		return "";
	std::istringstream needs(g.needs);
	for (std::string f; needs >> f;)
		if (!flags.count(f))
			return f;
	return "";
}

// On each input, the least share of its bytes that windows must take
// where an engine has them, with the least shares of those windows that
// must be plain and, where the store has the cases, be stored as one run,
// as two runs blended, and shuffled; and the share that the steps of its scan must
// take where an engine has no windows, or inside lines longer than a
// window where it has.  Set from what the code does, with margin:
// --floors prints what it does.
struct floors {
	const char *input;
	double windows, plain, onerun, tworuns, shuffles, scan;
};

// clang-format off
const floors least[] = {
    {"the sample", 0.85, 0.35, 0.35, 0.35, 0.25, 0.45},
    {"realistic", 0.90, 0.85, 0.75, 0.15, 0.00, 0.70},
    {"short", 0.90, 0.00, 0.00, 0.00, 0.90, 0.50},
    {"strip", 0.90, 0.90, 0.00, 0.00, 0.95, 0.70},
    {"long", 0.00, 0.00, 0.00, 0.00, 0.00, 0.65},
};
// clang-format on

// The inputs the fast path is made for: the sample, many times over, and
// the bench's shapes; a quarter as long under a share, but for the long
// lines, of which a few must be text.
std::vector<std::pair<std::string, std::string>> shaped()
{
	std::vector<std::pair<std::string, std::string>> all;
	const std::size_t kib = opt.share > 1 ? 256 : 1024;
	std::string s;
	while (s.size() < kib * 128)
		s += std::string(sample, sizeof sample - 1);
	all.push_back({"the sample", s});
	for (const char *shape : {"realistic", "short", "strip", "long"}) {
		shapes::state = 0x9e3779b97f4a7c15u;
		s = std::string(shape) == "strip" ? S_ACK NL : "";
		const auto line = shapes::maker(shape);
		while (s.size() < (std::string(shape) == "long" ? 2048 : kib / 4) * 1024)
			line(s);
		all.push_back({shape, s});
	}
	return all;
}

// Each engine's share of the work on each input, against its floors.
// Where the store has the cases, each window is stored one way only.
bool shares()
{
	bool ok = true;
	const auto inputs = shaped();
	// The least of each share that any engine showed, by input and kind.
	std::map<std::string, std::map<std::string, double>> seen;
	for (const engine *g : under) {
		if (g == &byteloop)
			continue;
		const auto &k = g->facts;
		for (const auto &shape : inputs) {
			// Named, not bound: C++17 lambdas capture no bindings.
			const std::string &name = shape.first, &input = shape.second;
			const floors *f = nullptr;
			for (const floors &row : least)
				if (name == row.input)
					f = &row;
			tally = {};
			doing = name.c_str();
			if (!f || filtered(input, g, wholeonly[0]) != model(input)) {
				std::printf("FAIL %s: %s comes out wrong, or has no floors\n", g->name, name.c_str());
				ok = false;
				continue;
			}
			const double size = static_cast<double>(input.size());
			auto share = [size](std::uint64_t n) { return static_cast<double>(n) / size; };
			// Of the windows' bytes, the share of windows of each kind.
			auto ofwindows = [&](std::uint64_t n) {
				return tally.windows ? share(n * window) / share(tally.windows) : 0;
			};
			// Every scan takes 16 bytes a step or more, the word scan in
			// its own loop of two words.
			std::uint64_t wide = 0;
			for (unsigned n = 16; n < std::size(tally.scan); n++)
				wide += tally.scan[n];
			const double w = share(tally.windows), scan = share(wide);
			const double plain = ofwindows(tally.plain), one = ofwindows(tally.oneruns);
			const double two = ofwindows(tally.tworuns), shuffled = ofwindows(tally.shuffles);
			std::uint64_t scanned = 0;
			for (std::uint64_t n : tally.scan)
				scanned += n;
			std::printf("%s on %s: windows %.3f (plain %.3f; stored as one run %.3f, two %.3f, shuffled %.3f), "
			            "steps of %u-byte scans %.3f (of 16 bytes or more %.3f, of any %.3f)\n",
			            g->name, name.c_str(), w, plain, one, two, shuffled, k.scan, share(tally.scan[k.scan]), scan,
			            share(scanned));
			// Blocks of a few hundred bytes leave the windows the first
			// reach bytes of fewer, and the kinds of window they cut
			// differ: the windows must still take half of the bytes, or the
			// build with them checks the room rule at no window, and the
			// other floors are the default block's.
			const bool small = bufsz < 65536;
			auto low = [&](const char *what, double got, double floor) {
				auto [at, fresh] = seen[name].emplace(what, got);
				at->second = fresh ? got : std::min(at->second, got);
				if (got >= floor || opt.floors)
					return;
				std::printf("FAIL %s on %s: %s %.3f, below its floor %.3f\n", g->name, name.c_str(), what, got, floor);
				ok = false;
			};
			if (k.windows && f->windows > 0 && small) {
				low("windows", w, std::min(f->windows, 0.5));
			} else if (k.windows && f->windows > 0) {
				low("windows", w, f->windows);
				low("plain windows", plain, f->plain);
				if (k.runs) {
					low("windows stored as one run", one, f->onerun);
					low("windows shuffled", shuffled, f->shuffles);
				}
				if (k.runs >= 2)
					low("windows stored as two runs", two, f->tworuns);
			} else if (!small) {
				low("steps of 16 bytes or more of the scan", scan, f->scan);
			}
			if (k.runs && tally.oneruns + tally.tworuns + tally.shuffles != tally.stores) {
				std::printf("FAIL %s on %s: %llu windows stored, but %llu ways of storing them taken\n", g->name,
				            name.c_str(), static_cast<unsigned long long>(tally.stores),
				            static_cast<unsigned long long>(tally.oneruns + tally.tworuns + tally.shuffles));
				ok = false;
			}
			if (k.either && tally.generic) {
				std::printf("FAIL %s on %s: its look-up of either of two bytes fell back to compares %llu times\n",
				            g->name, name.c_str(), static_cast<unsigned long long>(tally.generic));
				ok = false;
			}
		}
	}
	if (opt.floors) {
		// 95% of the least share seen, rounded down to 0.05.
		auto floor = [&](const std::string &input, const char *what) {
			const auto at = seen[input].find(what);
			return at == seen[input].end() ? 0 : std::floor(at->second * 0.95 * 20) / 20;
		};
		for (const floors &row : least)
			std::printf("    {\"%s\", %.2f, %.2f, %.2f, %.2f, %.2f, %.2f},\n", row.input, floor(row.input, "windows"),
			            floor(row.input, "plain windows"), floor(row.input, "windows stored as one run"),
			            floor(row.input, "windows stored as two runs"), floor(row.input, "windows shuffled"),
			            floor(row.input, "steps of 16 bytes or more of the scan"));
	}
	return ok;
}

#if defined(UNPROMPT_X86)
// The emulator's vpcompressb against a byte loop, in the form the AVX-512
// backend stores with, merging the window itself behind the bytes kept,
// over masks of every kind: none, all, one run, sparse, dense, all but
// one.  An emulator that gets one wrong cannot judge the backend.
[[gnu::target("avx512f,avx512bw,avx512vbmi2")]] bool compresswrong(std::uint64_t &bad)
{
	unsigned char src[64], got[64], want[64];
	for (int i = 0; i < 64; i++)
		src[i] = static_cast<unsigned char>(i + 1);
	std::mt19937_64 rng(1);
	for (int i = 0; i < 20000; i++) {
		std::uint64_t m = rng();
		switch (i % 6) {
		case 1: m &= rng(); break;                           // sparse
		case 2: m |= rng(); break;                           // dense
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
			return true;
		}
	}
	return false;
}
#endif

std::size_t number(const char *v)
{
	char *end = nullptr;
	const unsigned long long n = std::strtoull(v, &end, 10);
	if (!*v || *end || n == 0) {
		std::fprintf(stderr, "engines: %s is no positive number\n", v);
		std::exit(2);
	}
	return static_cast<std::size_t>(n);
}

}  // namespace

int main(int argc, char **argv)
{
	catchfaults();
	const engine *const chosen = eng;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a.rfind("--cpu-flags=", 0) == 0)
			opt.cpuflags = a.substr(12);
		else if (a == "--emulated-cpu")
			opt.emulated = true;
		else if (a.rfind("--must-run=", 0) == 0)
			opt.mustrun = a.substr(11);
		else if (a.rfind("--share=", 0) == 0)
			opt.share = number(argv[i] + 8);
		else if (a.rfind("--random=", 0) == 0)
			opt.random = number(argv[i] + 9);
		else if (a.rfind("--dump=", 0) == 0)
			opt.dump = a.substr(7);
		else if (a == "--floors")
			opt.floors = true;
		else {
			std::fprintf(stderr, "engines: unknown argument %s\n", argv[i]);
			return 2;
		}
	}
	std::setvbuf(stdout, nullptr, _IOLBF, 0);

	// The table against the processor: each engine runs where it has
	// all it needs, and only there, and the build chooses the first.
	const std::set<std::string> flags = cpuflags();
	under.push_back(&byteloop);
	const engine *best = nullptr;
	bool ok = true, mustran = opt.mustrun.empty();
	for (const engine &g : engines) {
		const std::string lacks = lacking(g, flags);
		if (g.usable != lacks.empty()) {
			std::printf("FAIL %s: the build says it %s, and the processor %s\n", g.name,
			            g.usable ? "runs" : "cannot run",
			            lacks.empty() ? "has all it needs" : ("lacks " + lacks).c_str());
			ok = false;
		}
		if (!g.usable) {
			std::printf("skip %s: this processor lacks %s\n", g.name, lacks.c_str());
			continue;
		}
		best = best ? best : &g;
		mustran = mustran || opt.mustrun == g.name;
		if (opt.mustrun.empty() || opt.mustrun == g.name)
			under.push_back(&g);
		else
			std::printf("not under test %s: this run is for %s, and others test it\n", g.name, opt.mustrun.c_str());
	}
	if (under.size() < 2) {
		std::printf("FAIL no engine of the table runs here: not a single one is tested\n");
		ok = false;
	}
	if (!chosen || chosen != best) {
		std::printf("FAIL the build chooses %s, not %s\n", chosen ? chosen->name : "none", best ? best->name : "none");
		ok = false;
	}
	if (!mustran) {
		std::printf("FAIL %s does not run here, and this run is for it\n", opt.mustrun.c_str());
		return 1;
	}
	std::printf("the build chooses %s\n", chosen ? chosen->name : "none");
#if defined(UNPROMPT_X86)
	if (opt.mustrun == "avx512") {
		std::uint64_t bad = 0;
		if (compresswrong(bad)) {
			std::printf("skip: the emulator's vpcompressb is wrong for mask %016llx\n",
			            static_cast<unsigned long long>(bad));
			return 77;
		}
	}
#endif
	if (!opt.dump.empty()) {
		for (const sweep &s : sweeps)
			if (s.run != random_transcripts)
				s.run();
		std::printf("%zu inputs written to %s\n", dumped, opt.dump.c_str());
		return dumped ? 0 : 1;
	}

	if (opt.floors)
		return shares() && ok ? 0 : 1;

	for (const engine *g : under)
		if (g->check) {
			unsigned long checks = 0;
			std::string where = std::string(g->name) + "'s self-check";
			doing = where.c_str();
			if (const char *what = g->check(checks)) {
				std::printf("FAIL %s: %s\n", where.c_str(), what);
				ok = false;
			} else {
				std::printf("%s: %lu checks passed\n", where.c_str(), checks);
			}
		}

	ran.assign(under.size(), 0);
	const auto start = std::chrono::steady_clock::now();
	std::size_t inputs = 0, stated = 0;
	for (const sweep &s : sweeps) {
		doing = s.name;
		const std::size_t all = s.run == random_transcripts ? opt.random : s.inputs;
		divisor = opt.share > 1 ? opt.share * s.weight : 1;
		divisor = divisor ? divisor : 1;
		offered = tested = 0;
		const auto t0 = std::chrono::steady_clock::now();
		s.run();
		const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		const std::size_t must = (all + divisor - 1) / divisor;
		std::printf("%s: %zu inputs", s.name, tested);
		if (divisor > 1)
			std::printf(", every %zu-th of %zu", divisor, offered);
		std::printf(", %.2f s\n", secs);
		if (offered != all || tested != must) {
			std::printf("FAIL %s offered %zu inputs and tested %zu; it must offer %zu and test %zu\n", s.name, offered,
			            tested, all, must);
			ok = false;
		}
		inputs += tested;
		stated += must;
	}
	const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	for (std::size_t g = 0; g < under.size(); g++)
		std::printf("%s: %zu cases passed\n", under[g]->name, ran[g]);
	ok = shares() && ok;
	std::printf("%zu inputs of the %zu stated, %zu engines and the byte loop, in %.1f s\n", inputs, stated,
	            under.size() - 1, secs);
	if (failures)
		std::printf("%zu cases failed\n", failures);
	return ok && !failures && inputs == stated ? 0 : 1;
}
