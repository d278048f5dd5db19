// An independent statement of what unprompt must output, for differential
// tests: it splits the whole input into lines first and then decides each
// line on its own, where the program streams bytes through a state
// machine.  It is written for obviousness, not speed.
#pragma once

#include <string>

inline std::string model(const std::string &in)
{
	const char ACK = 0x06, BEL = 0x07, BS = 0x08;
	std::string out;
	bool strip = false;  // strip mode, carried across lines
	bool held = false;   // newline of the last passed line, not yet written

	std::size_t i = 0;
	while (i < in.size()) {
		std::size_t end = in.find('\n', i);
		bool has_newline = end != std::string::npos;
		if (!has_newline)
			end = in.size();
		std::string line = in.substr(i, end - i);
		i = has_newline ? end + 1 : in.size();

		std::string text;
		if (!line.empty() && (line[0] == '>' || line[0] == '+')) {
			if (line.size() < 3 || line[1] != ' ' || line[2] != '#')
				continue;  // an echoed command: gone without a trace
			text = line.substr(3);
			if (!text.empty() && text[0] == BS)
				held = false;  // join onto the previous output line
		} else {
			text = line;
		}

		if (held)
			out += '\n';
		held = false;
		std::size_t k = 0;
		if (strip)
			while (k < text.size() && text[k] == ' ')
				k++;
		bool cut = false;  // the line was ended by ACK or BEL
		for (; k < text.size() && !cut; k++) {
			char b = text[k];
			if (b == ACK || b == BEL) {
				strip = b == ACK;
				cut = true;
			} else if (b == BS) {
				strip = false;
			} else if (!(b == '"' && strip)) {
				out += b;
			}
		}
		if (!cut && has_newline)
			held = true;
	}
	return out + '\n';
}
