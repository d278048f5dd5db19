# A real session transcript for the benchmark: R runs the examples of
# every help page and every demo of one package, with its commands
# echoed as in an interactive session:
#   R --vanilla --quiet --args PACKAGE < bench/real.R > transcript.txt
# One package to a process, so that one that crashes R loses only itself.
# The loop keeps its variables out of the global environment, where the
# examples run and may assign or remove anything.
local({
  options(device = function(...) pdf(NULL), example.ask = FALSE, demo.ask = FALSE, warn = -1)
  set.seed(1)
  pkg <- commandArgs(trailingOnly = TRUE)[1]
  run <- function(f) try({
    setTimeLimit(elapsed = 10, transient = TRUE)
    f()
  }, silent = TRUE)
  rd <- file.path(find.package(pkg), "help", "aliases.rds")
  if (file.exists(rd))
    for (t in sort(unique(readRDS(rd))))
      run(function() example(t, package = pkg, character.only = TRUE, echo = TRUE, ask = FALSE,
                             prompt.prefix = ""))
  for (d in demo(package = pkg)$results[, "Item"])
    run(function() demo(d, package = pkg, character.only = TRUE, echo = TRUE, ask = FALSE))
})
