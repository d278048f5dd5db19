// The straightforward filter, one stdio call per byte, kept as the
// yardstick the benchmark checks unprompt's output against and times it
// with.  Same rules, no fast paths.
#include <cstdio>

static int c, strip, holdnl;

static void eatline()
{
	while (c != '\n' && c != EOF)
		c = getchar();
}

static void passthrough()
{
	if (holdnl)
		putchar('\n');
	holdnl = 0;
	if (strip)
		while (c == ' ')
			c = getchar();
	for (;; c = getchar()) {
		switch (c) {
		case 0x06:
		case 0x07:
			strip = c == 0x06;
			eatline();
			return;
		case 0x08:
			strip = 0;
			break;
		case '\n':
			holdnl = 1;
			return;
		case EOF:
			return;
		case '"':
			if (!strip)
				putchar(c);
			break;
		default:
			putchar(c);
		}
	}
}

int main()
{
	while ((c = getchar()) != EOF) {
		if (c != '>' && c != '+') {
			passthrough();
			continue;
		}
		if ((c = getchar()) != ' ' || (c = getchar()) != '#') {
			eatline();
			continue;
		}
		if ((c = getchar()) == 0x08)
			holdnl = 0;
		passthrough();
	}
	putchar('\n');
	return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
