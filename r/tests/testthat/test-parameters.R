test_that("the example reads to the twenty keys, and prints as a file would", {
  p <- example_parameters()
  expect_s3_class(p, "settle_parameters")
  expect_equal(length(p), 20)
  expect_identical(p$meanx, 8)
  expect_identical(p$simulate, 20L)
  shown <- capture.output(print(p))
  expect_identical(shown[1], "lamda_ad 0.3")
  expect_identical(shown[20], "real_N 100")
})

test_that("a written file runs the program exactly as the file it came from", {
  p <- example_parameters()
  again <- parameter_file(p)
  expect_identical(settle_parameters(again), p)
  original <- run_program(c("--seed", "7", "p.ini"), list(p.ini = settle_example("default.ini")))
  written <- run_program(c("--seed", "7", "p.ini"), list(p.ini = again))
  for (name in c("larv_hab.txt", "d_matrix.txt", "settle.txt")) {
    expect_identical(readLines(warn = FALSE, in_run(written, name)), readLines(warn = FALSE, in_run(original, name)),
                     label = name)
  }
})

test_that("the reader's warnings are R warnings with the program's text", {
  lines <- readLines(settle_example("default.ini"))
  path <- withr::local_tempfile(fileext = ".ini")
  # a key with no number, and the last key missing
  writeLines(sub("^cost .*", "cost none", lines[!startsWith(lines, "real_N")]), path)
  run <- run_program("p.ini", list(p.ini = path))
  expected <- sub("p\\.ini", path, grep("^Warning", run$stderr, value = TRUE))
  expect_length(expected, 2)
  got <- character(0)
  p <- withCallingHandlers(settle_parameters(path), warning = function(w) {
    got <<- c(got, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(got, expected)
  expect_identical(p$cost, 0)
  expect_identical(p$real_N, 1L)
})

test_that("files and records that cannot be used are R errors", {
  expect_error(settle_parameters("no/such/file.ini"), "^Cannot open no/such/file\\.ini\\.$")
  expect_error(settle_parameters(tempdir()), "Cannot open")
  p <- example_parameters()
  cases <- list(
    list(change = function(p) { p$meanx <- NULL; p }, message = "'p' has no 'meanx'"),
    list(change = function(p) { p$simulate <- 2.5; p }, message = "p\\$simulate must be a whole"),
    list(change = function(p) { p$delta <- "one"; p }, message = "p\\$delta must be one number"),
    list(change = function(p) { p$rho1 <- NA_real_; p }, message = "p\\$rho1 must be one number"),
    list(change = function(p) unclass(p)[1:3], message = "has no"))
  for (case in cases) {
    expect_error(settle_expected(case$change(p)), case$message)
  }
  expect_error(write_settle_parameters(p, file.path(tempdir(), "no", "such", "p.ini")),
               "^Cannot open .*p\\.ini\\.$")
  expect_error(settle_example("missing.ini"), "must be one of")
})

test_that("the least integer the program reads, which R's integers cannot hold, is kept", {
  lines <- readLines(settle_example("default.ini"))
  path <- withr::local_tempfile(fileext = ".ini")
  writeLines(sub("^(immortal|simulate) .*", "\\1 -2147483648", lines), path)
  p <- expect_silent(settle_parameters(path))
  expect_identical(p$immortal, -2147483648)
  expect_identical(p$simulate, -2147483648)
  expect_identical(settle_parameters(parameter_file(p)), p)
  run <- run_program(c("--seed", "1", "--expected", "e.txt", "p.ini"), list(p.ini = path))
  expect_identical(run$status, 0L)
  expect_identical(nrow(settle_simulate(p, seed = 1)), 0L)
  expect_identical(nrow(settle_expected(p)) + 1L,
                   length(readLines(warn = FALSE, in_run(run, "e.txt"))))
  expect_error(settle_expected(modifyList(p, list(immortal = -2147483649))),
               "p\\$immortal must be a whole number")
})
