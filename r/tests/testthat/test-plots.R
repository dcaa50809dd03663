# The pictures are drawn by the program's own plotting functions; here they must draw without
# error from the package's data frames.

test_that("every plot method draws", {
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("gtable")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  p <- example_parameters()
  expected <- settle_expected(p)
  expect_error(plot(settle_decide(p)), NA)
  expect_error(plot(expected), NA)
  expect_error(plot(settle_simulate(p, seed = 1), expected = expected), NA)
  fit <- settle_fit(example_parameters("fit.ini"), settle_example("observed.txt"),
                    optimizer = "local", profile = TRUE, fix = c("lamda_ad", "lamda_bio", "rho1",
                    "rho2", "biofilmed", "gamma", "cost", "phi"), seed = 1, threads = 2,
                    profile_points = 5)
  expect_error(plot(fit), NA)
  expect_error(plot(fit, "profiles", truth = p), NA)
  every <- settle_fit(example_parameters("fit.ini"), settle_example("observed.txt"),
                      optimizer = "local", profile = TRUE, fix = names(coef(fit)), seed = 1)
  expect_error(plot(every, "profiles"), "^the fit has no profiles to draw: every parameter was fixed$")
})
