// The shapes of the benchmark's synthetic transcripts, one line at a
// time from a fixed seed, the same bytes on every machine: for bench/gen
// and for the engine test, which requires the fast path's share of them,
// and whole inputs of them for the in-process timings.
//
// realistic: about 40 bytes a line, a quarter of the lines prompts, some
//            comments and joined comments, quoted strings, and now and then
//            a strip-mode region.
// short:     lines of 0 to 6 bytes, so per-line cost dominates.
// long:      lines of 32 to 256 KiB, longer than the filter's blocks.
// strip:     mostly strip mode: indented lines full of double quotes.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace shapes {

inline std::uint64_t state = 0x9e3779b97f4a7c15u;

inline std::uint64_t rnd()
{
	// xorshift64*: fixed seed, same bytes on every machine.
	state ^= state >> 12;
	state ^= state << 25;
	state ^= state >> 27;
	return state * 0x2545f4914f6cdd1du;
}

inline unsigned below(unsigned n)
{
	return static_cast<unsigned>(rnd() % n);
}

inline const char *const words[] = {"value", "result", "x", "mean", "fit", "data", "1.25", "42",
                             "TRUE", "NA", "matrix", "[1]", "0.001", "summary", "model"};

inline void words_to(std::string &s, unsigned n, bool quotes)
{
	for (unsigned i = 0; i < n; i++) {
		if (i)
			s += ' ';
		bool q = quotes && below(4) == 0;
		if (q)
			s += '"';
		s += words[below(std::size(words))];
		if (q)
			s += '"';
	}
}

inline void realistic(std::string &s)
{
	unsigned k = below(100);
	if (k < 20) {
		s += "> ";
		words_to(s, 3 + below(7), true);
	} else if (k < 25) {
		s += "+   ";
		words_to(s, 2 + below(5), false);
	} else if (k < 29) {
		s += "> # ";
		words_to(s, 4 + below(6), false);
	} else if (k < 30) {
		s += "> #\b and ";
		words_to(s, 3 + below(4), false);
	} else if (k == 30 && below(4) == 0) {
		// A short strip-mode region of indented, quoted output.
		s += "\x06\n";
		for (unsigned n = 1 + below(4); n > 0; n--) {
			s += "    ";
			words_to(s, 4 + below(6), true);
			s += '\n';
		}
		s += '\x07';
	} else {
		s.append(below(3) * 2, ' ');
		words_to(s, 4 + below(7), true);
	}
	s += '\n';
}

inline void shortline(std::string &s)
{
	static const char *const lines[] = {"", "a", "ok", "> x", "+", "> #", "> # c", "12", " x", "\"q\""};
	s += lines[below(std::size(lines))];
	s += '\n';
}

inline void longline(std::string &s)
{
	if (below(4) == 0)
		s += "> ";
	std::size_t n = 32768 + below(229376);
	while (n > 0) {
		const char *w = words[below(std::size(words))];
		std::size_t k = std::strlen(w);
		s.append(w, k < n ? k : n);
		n -= k < n ? k : n;
		if (n > 0) {
			s += ' ';
			n--;
		}
	}
	s += '\n';
}

inline void stripline(std::string &s)
{
	unsigned k = below(100);
	if (k < 3)
		s += "\x06\n";
	else if (k < 15)
		s += "> cmd\n";
	else {
		s.append(below(8), ' ');
		words_to(s, 3 + below(6), true);
		s += " \"";
		words_to(s, 2, false);
		s += "\"\n";
	}
}


// The line maker of a shape, by its name; the stream starts in strip
// mode for strip.
inline void (*maker(const std::string &shape))(std::string &)
{
	return shape == "short" ? shortline : shape == "long" ? longline : shape == "strip" ? stripline : realistic;
}

// An input of a shape, bytes long, from the fixed seed, its last line cut
// where the size ends.
inline std::string made(const std::string &shape, std::size_t bytes)
{
	state = 0x9e3779b97f4a7c15u;
	std::string s = shape == "strip" ? "\x06\n" : "";
	const auto line = maker(shape);
	while (s.size() < bytes)
		line(s);
	s.resize(bytes);
	return s;
}

// One transcript repeated to bytes.
inline std::string repeated(const std::string &one, std::size_t bytes)
{
	std::string s;
	while (!one.empty() && s.size() < bytes)
		s += one.substr(0, bytes - s.size());
	return s;
}

}  // namespace shapes
