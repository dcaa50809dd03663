// Registers the entry points of settle_r.cpp with R.

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {
// C linkage keeps parameter types out of the symbol names, so a parameter list that differs from
// the definition in settle_r.cpp would still link; change both together.
SEXP settle_keys_();
SEXP settle_option_limits_();
SEXP settle_read_parameters_(SEXP path);
SEXP settle_write_parameters_(SEXP values, SEXP path);
SEXP settle_decide_(SEXP values);
SEXP settle_expected_(SEXP values);
SEXP settle_simulate_(SEXP values, SEXP seed);
SEXP settle_fit_(SEXP values, SEXP observed, SEXP choices, SEXP seed, SEXP folder);

// The number is the argument count R checks on each .Call, 5 for settle_fit_; the casts hide a
// mismatch from the compiler. R reads entries up to the null one, which must stay last.
static const R_CallMethodDef CALLS[] = {
    {"settle_keys_", reinterpret_cast<DL_FUNC>(&settle_keys_), 0},
    {"settle_option_limits_", reinterpret_cast<DL_FUNC>(&settle_option_limits_), 0},
    {"settle_read_parameters_", reinterpret_cast<DL_FUNC>(&settle_read_parameters_), 1},
    {"settle_write_parameters_", reinterpret_cast<DL_FUNC>(&settle_write_parameters_), 2},
    {"settle_decide_", reinterpret_cast<DL_FUNC>(&settle_decide_), 1},
    {"settle_expected_", reinterpret_cast<DL_FUNC>(&settle_expected_), 1},
    {"settle_simulate_", reinterpret_cast<DL_FUNC>(&settle_simulate_), 2},
    {"settle_fit_", reinterpret_cast<DL_FUNC>(&settle_fit_), 5},
    {nullptr, nullptr, 0}};

// R finds this function by its name, R_init_ plus the library's name, when it loads the library.
void R_init_settle(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, CALLS, nullptr, nullptr);
  // Limits lookup to the registered routines, so an entry point left out of CALLS cannot be called
  // from R.
  R_useDynamicSymbols(dll, FALSE);
  // R code must pass the registered symbol objects to .Call; a name given as a string is refused.
  R_forceSymbols(dll, TRUE);
}
}
