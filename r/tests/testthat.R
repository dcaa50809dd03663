library(testthat)
library(settle)

test_check("settle")
