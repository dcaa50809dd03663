# Ctrl-C is SIGINT to the R process: sent here from a shell a second into a fit that takes far
# longer, on R's own thread and on worker threads.

threads_running <- function() length(list.files("/proc/self/task"))

test_that("an interrupted fit stops at once, leaves no thread, and the session goes on", {
  skip_if_not(dir.exists("/proc/self/task"), "needs /proc to count the threads")
  p <- example_parameters("fit.ini")
  before <- threads_running()
  # The whole fit with its profiles takes minutes on so few threads, and so do the simplex's
  # rounds on simulated cohorts; the bound leaves room for a busy machine.
  cases <- list(list(profile = TRUE, threads = 1), list(profile = TRUE, threads = 3),
                list(optimizer = "simplex", objective = "simulated", restarts = 20, threads = 1))
  for (case in cases) {
    system(sprintf("sleep 1 && kill -INT %d", Sys.getpid()), wait = FALSE)
    started <- Sys.time()
    caught <- tryCatch(do.call(settle_fit, c(list(p, settle_example("observed.txt"), seed = 1),
                                             case)),
                       interrupt = function(condition) condition)
    elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    label <- paste(names(case), case, collapse = " ")
    expect_s3_class(caught, "interrupt")
    expect_identical(conditionMessage(caught), "The fit was stopped before its end.", label = label)
    expect_lt(elapsed, 5, label = label)
    expect_identical(threads_running(), before, label = label)
  }
  expect_identical(settle_expected(p), settle_expected(p))
})

test_that("an interrupted simulation stops, and the session goes on", {
  p <- example_parameters()
  system(sprintf("sleep 1 && kill -INT %d", Sys.getpid()), wait = FALSE)
  started <- Sys.time()
  # far more replicates than a second holds
  caught <- tryCatch(settle_simulate(p, replicates = 1e8, seed = 1),
                     interrupt = function(condition) condition)
  expect_s3_class(caught, "interrupt")
  expect_identical(conditionMessage(caught), "The simulation was stopped before its end.")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 5)
  expect_identical(nrow(settle_simulate(p, replicates = 2, seed = 1)), 60L)
})
