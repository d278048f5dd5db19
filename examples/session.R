# Fitting a line to a small sample
x <- c(1, 2, 3, 4, 5)
y <- c(2.1, 3.9, 6.2, 7.8,
       10.1)
mean(y)
# The mean is close to 6,
# which is what theory predicts.
labels <- c("low", "high")
cat("\006\n")
print(labels)
cat('    "quoted" names lose their quotes here\n')
cat("\a\n")
summary(x)
# Done.
quit()
