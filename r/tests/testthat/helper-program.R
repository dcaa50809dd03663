# The command-line program these tests compare the package with: make r-check names the one it
# built in SETTLE_BINARY.
program <- function() {
  binary <- Sys.getenv("SETTLE_BINARY")
  skip_if(binary == "" || !file.exists(binary),
          "SETTLE_BINARY does not name the program (make r-check sets it)")
  binary
}

# Runs the program in a fresh folder holding `files` (named by their names there), with standard
# input from /dev/null; the folder goes when the calling test ends.
run_program <- function(arguments, files, env = parent.frame()) {
  binary <- program()
  folder <- withr::local_tempdir("settle-program-", .local_envir = env)
  for (name in names(files)) file.copy(files[[name]], file.path(folder, name))
  status <- withr::with_dir(folder, system2(binary, arguments, stdin = "/dev/null",
                                            stdout = "stdout.txt", stderr = "stderr.txt"))
  list(folder = folder, status = status, stderr = readLines(file.path(folder, "stderr.txt")))
}

in_run <- function(run, name) file.path(run$folder, name)

example_parameters <- function(name = "default.ini") settle_parameters(settle_example(name))

# A parameter file with the values of `p`, removed when the calling test ends.
parameter_file <- function(p, env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ".ini", .local_envir = env)
  write_settle_parameters(p, path)
  path
}

# The number as printf's %.Nf writes it, "nan" for a value that is not a number.
fixed <- function(value, digits) {
  ifelse(is.nan(value), "nan", sprintf(paste0("%.", digits, "f"), value))
}
