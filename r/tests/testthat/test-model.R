# The decision table, the simulated cohorts and the exact curve against the program's files on the
# example, and in immortal mode, whose rows end otherwise.

cases <- list(
  example = function(p) p,
  immortal = function(p) { p$immortal <- 75L; p$simulate <- 3L; p },
  narrow = function(p) { p$stdx <- 0; p$meanx <- 3.5; p })

test_that("settle_decide holds the numbers of larv_hab.txt and the codes of the chart", {
  for (name in names(cases)) {
    p <- cases[[name]](example_parameters())
    run <- run_program(c("--seed", "1", "p.ini"), list(p.ini = parameter_file(p)))
    file <- utils::read.table(in_run(run, "larv_hab.txt"), comment.char = "t",
                              col.names = c("time", "energy", "d1", "d2", "d3", "fitness"))
    decided <- settle_decide(p)
    expect_identical(decided$time, file$time, label = name)
    expect_identical(decided$energy, file$energy, label = name)
    expect_identical(decided$fitness, file$fitness, label = name)
    # the chart: energies 20..0 down the page, one character per time step 0..60
    chart <- readLines(warn = FALSE, in_run(run, "d_matrix.txt"))
    grid <- chart[grepl("^  [ 0-9][0-9] ", chart)]
    codes <- do.call(rbind, strsplit(substring(grid, 6), ""))
    expect_identical(decided$code, codes[cbind(21 - decided$energy, decided$time + 1)],
                     label = name)
    expect_match(as.character(decided$decision[decided$code == "D"][1]), "dead")
  }
})

# The statistics file's lines from a simulation's columns, with the program's formats.
statistics_lines <- function(s) {
  columns <- c("settled", "var_settled", "ona", "var_ona", "onb", "var_onb")
  numbers <- do.call(paste, lapply(columns, function(k) fixed(s[[k]], 1)))
  c("time n settled var_settled ona var_ona onb var_onb",
    paste(sprintf("%d %.0f", as.integer(s$time), s$n), numbers))
}

test_that("settle_simulate gives the program's statistics with the same seed", {
  for (name in names(cases)) {
    p <- cases[[name]](example_parameters())
    run <- run_program(c("--seed", "2026", "p.ini"), list(p.ini = parameter_file(p)))
    simulated <- settle_simulate(p, seed = 2026)
    expect_identical(statistics_lines(simulated), readLines(warn = FALSE, in_run(run, "settle.txt")),
                     label = name)
  }
  p <- example_parameters()
  few <- p
  few$simulate <- 4L
  run <- run_program(c("--seed", "3", "p.ini"), list(p.ini = parameter_file(few)))
  expect_identical(statistics_lines(settle_simulate(p, replicates = 4, seed = 3)),
                   readLines(warn = FALSE, in_run(run, "settle.txt")))
})

test_that("a seed repeats a simulation and another seed does not", {
  p <- example_parameters()
  first <- settle_simulate(p, replicates = 5, seed = 11)
  expect_identical(settle_simulate(p, replicates = 5, seed = 11), first)
  expect_false(identical(settle_simulate(p, replicates = 5, seed = 12)$settled, first$settled))
  expect_identical(attr(first, "seed"), 11)
  expect_error(settle_simulate(p, seed = -1), "'seed' must be a whole number")
})

test_that("settle_expected holds the numbers of --expected", {
  for (name in names(cases)) {
    p <- cases[[name]](example_parameters())
    run <- run_program(c("--seed", "1", "--expected", "e.txt", "p.ini"),
                       list(p.ini = parameter_file(p)))
    curve <- settle_expected(p)
    lines <- c("time settled ona onb",
               sprintf("%d %s %s %s", curve$time, fixed(curve$settled, 6), fixed(curve$ona, 6),
                       fixed(curve$onb, 6)))
    expect_identical(lines, readLines(warn = FALSE, in_run(run, "e.txt")), label = name)
  }
  expect_s3_class(settle_expected(example_parameters()), "data.frame")
})
