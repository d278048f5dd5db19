// The options and inputs of the in-process timings (inprocess.cpp, ab.cpp):
//
//   --mib=N     the size of each input, generated or repeated
//   --rounds=N  how many alternating rounds
//   NAME=FILE   a transcript of one's own, as NAME, repeated to the size
//
// and then the bench's four shapes at that size.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "shapes.h"

struct timing {
	std::size_t mib, rounds;
	std::vector<std::pair<std::string, std::string>> inputs;
};

// Fills t from the arguments, past the defaults t holds; false, having
// said why, on an argument it does not know or a file it cannot read.
inline bool timingargs(int argc, char **argv, timing &t, const char *program)
{
	std::vector<std::pair<std::string, std::string>> files;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a.rfind("--mib=", 0) == 0)
			t.mib = std::strtoul(argv[i] + 6, nullptr, 10);
		else if (a.rfind("--rounds=", 0) == 0)
			t.rounds = std::strtoul(argv[i] + 9, nullptr, 10);
		else if (a.find('=') != std::string::npos && a[0] != '-')
			files.push_back({a.substr(0, a.find('=')), a.substr(a.find('=') + 1)});
		else {
			std::fprintf(stderr, "usage: %s [--mib=N] [--rounds=N] [NAME=FILE...]\n", program);
			return false;
		}
	}
	if (t.mib == 0 || t.rounds == 0) {
		std::fprintf(stderr, "%s: no bytes or no rounds to time\n", program);
		return false;
	}
	for (const auto &[name, path] : files) {
		std::ifstream f(path, std::ios::binary);
		const std::string one{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
		if (one.empty()) {
			std::fprintf(stderr, "%s: %s is empty or unreadable\n", program, path.c_str());
			return false;
		}
		t.inputs.push_back({name, shapes::repeated(one, t.mib << 20)});
	}
	for (const char *shape : {"realistic", "short", "long", "strip"})
		t.inputs.push_back({shape, shapes::made(shape, t.mib << 20)});
	return true;
}
