// The suite's own cases, for the black-box tests of the built binary and
// for the engine test alike: the table of byte-exact cases, and random
// transcripts built from the bytes that matter.
#pragma once

#include <cstddef>
#include <iterator>
#include <random>
#include <string>

// The bytes that matter, as strings to paste into cases; the control
// bytes named apart from the tool's own ACK, BEL and BS.
#define NL "\n"
#define S_ACK "\x06"
#define S_BEL "\x07"
#define S_BS "\x08"
#define DQ "\""

namespace cases {

inline std::string bytes(const char *s, std::size_t n)
{
	return std::string(s, n);
}

struct Case {
	const char *name;
	std::string in;
	std::string out;
};

// clang-format off
inline const Case line_cases[] = {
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
	{"BackspaceJoinsComment", "one" NL "> #" S_BS "two" NL, "onetwo" NL},
	{"BackspaceJoinsContinuationComment", "one" NL "+ #" S_BS "two" NL, "onetwo" NL},
	{"HeldNewlineSurvivesPromptLines", "one" NL "> cmd" NL "> #" S_BS "two" NL, "onetwo" NL},
	{"BackspaceOnTextLineDoesNotJoin", "one" NL S_BS "two" NL, "one" NL "two" NL},
	{"BackspaceNotRightBehindHash", "one" NL "> # " S_BS "two" NL, "one" NL " two" NL},
	{"BackspaceNotRightBehindHashStripped", S_ACK NL "one" NL "> # " S_BS "two" NL, "one" NL "two" NL},
	{"EmptyCommentAtEndReleasesNewline", "abc" NL "> #", "abc" NL NL},
	{"JoinOnFirstLine", "> #" S_BS "a" NL, "a" NL},
	{"ControlBytesInPromptLineAreInert", ">" S_ACK NL "  \"x\"" NL, "  \"x\"" NL},
	{"AckLineAfterText", "abc" NL S_ACK NL, "abc" NL NL},
	{"BelLineAfterText", "abc" NL S_BEL NL, "abc" NL NL},
	{"AckAtEndOfInput", "abc" NL S_ACK, "abc" NL NL},
	{"TrailingPromptLeavesNoEmptyLine", "abc" NL "> x" NL, "abc" NL},
};

inline const Case text_cases[] = {
	{"EmptyLinesPass", "a" NL NL "b" NL, "a" NL NL "b" NL},
	{"StripModeDropsLeadingBlanksAndQuotes",
	 S_ACK NL "   " DQ "quoted" DQ " text" NL S_BEL NL "  " DQ "q" DQ NL,
	 "quoted text" NL "  " DQ "q" DQ NL},
	{"AckCutsLineAndJoinsNext", "abc" S_ACK "xyz" NL "next" NL, "abcnext" NL},
	{"BelCutsLineAndJoinsNext", "abc" S_BEL "xyz" NL "next" NL, "abcnext" NL},
	{"TabIsNotABlankToStrip", S_ACK NL "\t x" NL, "\t x" NL},
	{"BlankLineBecomesEmptyInStripMode", S_ACK NL "   " NL, NL},
	{"CommentStartingWithAck", "a" NL "> #" S_ACK NL "b" NL, "a" NL "b" NL},
	{"StrippedComment", S_ACK NL "> #   note" NL, "note" NL},
	{"NothingToJoinAfterControlLine", "x" NL S_ACK NL "> #" S_BS "  note" NL, "x" NL "  note" NL},
	{"BackspaceLineEndsStripMode",
	 S_ACK NL "say " DQ "hi" DQ " there" NL S_BS NL "say " DQ "hi" DQ NL,
	 "say hi there" NL NL "say " DQ "hi" DQ NL},
	{"JoinAfterComment", "x" NL "> # a" NL "> #" S_BS "b" NL, "x" NL " ab" NL},
	{"QuotesBehindBackspaceAreKept", S_ACK NL "a" DQ "b" S_BS DQ "c" DQ NL, "ab" DQ "c" DQ NL},
	{"InnerBlanksStayInStripMode", S_ACK NL "  a  b " NL, "a  b " NL},
	{"StripModeCarriesAcrossPromptLines", S_ACK NL "> cmd" NL "  " DQ "x" DQ NL, "x" NL},
	// Bytes right above those the word scan looks for: a vertical tab
	// above a newline or a control byte, a '#' above a double quote.
	{"VerticalTabsAndHashesAreOrdinary",
	 "some text, then\v" NL "\v\v tabs" S_BS "\v" NL S_ACK NL "say " DQ "#" DQ "## or " DQ "#" DQ NL,
	 "some text, then\v" NL "\v\v tabs\v" NL "say ### or #" NL},
	{"NulAndHighBytesPass", bytes("a\0b\xff" "c\x80" NL, 7), bytes("a\0b\xff" "c\x80" NL, 7)},
	{"CarriageReturnIsOrdinary", "a\r" NL "b\r" NL, "a\r" NL "b\r" NL},
};
// clang-format on

// Random transcripts built from the bytes that matter, line by line, so
// that prefixes, control bytes and newlines meet in every combination.
inline std::string transcript(std::mt19937_64 &rng, std::size_t lines, std::size_t maxlen)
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

}  // namespace cases
