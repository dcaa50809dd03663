# Ctrl-C is SIGINT to the R process: sent here from a shell a second into a fit that takes far
# longer, on R's own thread and on worker threads.

threads_running <- function() length(list.files("/proc/self/task"))

test_that("an interrupted fit stops at once, leaves no thread, and the session goes on", {
  skip_if_not(dir.exists("/proc/self/task"), "needs /proc to count the threads")
  p <- example_parameters("fit.ini")
  before <- threads_running()
  for (threads in c(1, 3)) {
    system(sprintf("sleep 1 && kill -INT %d", Sys.getpid()), wait = FALSE)
    started <- Sys.time()
    caught <- tryCatch(settle_fit(p, settle_example("observed.txt"), profile = TRUE,
                                  threads = threads, seed = 1),
                       interrupt = function(condition) condition)
    elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    expect_s3_class(caught, "interrupt")
    expect_identical(conditionMessage(caught), "The fit was stopped before its end.")
    # The whole fit with its profiles takes minutes on so few threads; the bound leaves room for
    # a busy machine.
    expect_lt(elapsed, 5)
    expect_identical(threads_running(), before)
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
