# Code as the vignettes of survival and rpart have it, which set the
# continuation prompt to two spaces: R -f then echoes continuation lines
# without the "+" by which the filter knows them.
options(continue = "  ", width = 70)
# A comment longer than the 150 characters at which source(echo = TRUE) cuts what it echoes: all of it must reach the clean text, and so must the comment behind it.
# The comment behind it.
fit <- lm(dist ~
            speed,
          data = cars)
round(coef(fit), 3)
message("fitted ", nrow(cars), " rows")
sqrt(-1)
# The square root of -1 is NaN, with a warning.
