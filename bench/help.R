# One package's help pages, as a session that asks for each in turn
# prints them: R's plain-text rendering, with titles and bold made by
# overstrike (X BS X, _ BS X), as a pager without a terminal shows them.
#   R --vanilla --quiet --no-echo -f bench/help.R --args PACKAGE
pkg <- commandArgs(TRUE)[1]
db <- tools::Rd_db(pkg)
for (name in names(db)) {
	cat("> help(\"", sub("\\.Rd$", "", name), "\", package = \"", pkg, "\")\n", sep = "")
	try(tools::Rd2txt(db[[name]], out = stdout(), package = pkg), silent = TRUE)
}
