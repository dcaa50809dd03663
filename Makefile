# The two commands a newcomer needs: `make run` and `make test`.
BUILD       ?= build
SAN_BUILD   ?= build-sanitize
TSAN_BUILD  ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
VALGRIND_DIR ?= build-valgrind
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
RUN_DIR     ?= run
PREFIX      ?= /usr/local
FIT_DIR     ?= run-fit
# The parameter file of `make run`, copied into RUN_DIR under its own name.
PARAMS      ?= examples/default.ini

.PHONY: all build run test check-expected install package sanitize fuzz valgrind bench plot plot-fit \
  plot-compare recovery start-study coverage sweep fits \
  slurm-test sweep-study r-package r-check r-bench format-check clean

all: build

# As root the packages of setup/packages.txt that are missing are installed first; as another user a
# missing build package stops here with the apt-get line that installs it.
build:
	@setup/packages.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# The run of PARAMS (the example's parameters unless named), in a folder of its own so the output
# files do not land among the sources. The file is copied in, with the observed.txt beside it for a
# fit, so the copy in RUN_DIR is rewritten at every run: edit your own file and name it.
PARAMS_NAME = $(notdir $(PARAMS))
OBSERVED    = $(dir $(PARAMS))observed.txt
run: build
	@[ -f "$(PARAMS)" ] || { echo "make run: the parameter file $(PARAMS) does not exist" >&2; exit 2; }
	mkdir -p $(RUN_DIR)
	@for f in "$(PARAMS)" "$(OBSERVED)"; do [ -f "$$f" ] || continue; \
	  to="$(RUN_DIR)/$$(basename "$$f")"; \
	  [ "$$(realpath "$$f")" = "$$(realpath -m "$$to")" ] || { echo "cp $$f $$to"; cp "$$f" "$$to"; }; \
	done
	cd $(RUN_DIR) && ../$(BUILD)/settle $(PARAMS_NAME)

# Pictures of the example run with seed 1, the exact expected curve over the simulated means (needs
# Rscript with ggplot2: Debian r-base-core, r-cran-ggplot2).
plot: build
	mkdir -p $(RUN_DIR)
	cp examples/default.ini $(RUN_DIR)/default.ini
	cd $(RUN_DIR) && ../$(BUILD)/settle --seed 1 --expected expected.txt < /dev/null > /dev/null
	Rscript tools/plot_settle.R --params examples/default.ini --seed 1 $(RUN_DIR)

# Pictures of the example fit: the exact objective with the global search from the tutorial's
# start, the profiles of the fitted parameters and the exact curve at the answer, with the truth
# the observations were made from and its exact curve (needs Rscript with ggplot2).
plot-fit: build
	mkdir -p $(FIT_DIR)/truth
	cp examples/fit.ini examples/observed.txt $(FIT_DIR)/
	cp examples/default.ini $(FIT_DIR)/truth.ini
	cd $(FIT_DIR) && ../$(BUILD)/settle --seed 1 --objective exact --optimizer global \
	  --profile profile.tsv --fit-report report.tsv --expected expected.txt fit.ini \
	  < /dev/null > fit.out
	cd $(FIT_DIR)/truth && ../../$(BUILD)/settle --seed 1 --expected expected.txt ../truth.ini \
	  < /dev/null > /dev/null
	Rscript tools/plot_fit.R --truth truth.ini --truth-curve truth/expected.txt $(FIT_DIR)

# The settlement curves of several run folders in one picture, labelled by folder, into
# COMPARE_DIR: make plot-compare RUNS="run other-run" (needs Rscript with ggplot2).
COMPARE_DIR ?= compare
plot-compare:
	@[ -n "$(RUNS)" ] || { echo 'make plot-compare: name the run folders: RUNS="a b"' >&2; exit 2; }
	mkdir -p $(COMPARE_DIR)
	Rscript tools/plot_settle.R --out $(COMPARE_DIR) $(RUNS)

# The recovery study of the exact global fit: three truths, their synthetic observations, fits with
# profiles, and the table of what came back (examples/recovery.sh; results in docs/fitting-trust.md).
RECOVERY_DIR ?= recovery
recovery: build
	examples/recovery.sh $(BUILD)/settle $(RECOVERY_DIR)

# How often one start of each of several searches reaches the best value, on the recovery study's
# datasets (run `make recovery` first) and on one-cohort datasets (examples/start_study.sh).
START_STUDY_DIR ?= start-study
start-study: build
	examples/start_study.sh $(BUILD)/settle $(RECOVERY_DIR) $(START_STUDY_DIR)

# The coverage study of the profile intervals under both likelihoods: K datasets of one simulated
# cohort each (default 200), fits with each parameter fixed at the truth, the table and the
# picture (examples/coverage.sh, tools/plot_coverage.R; results in docs/fitting-trust.md). Needs
# Rscript with ggplot2; runs on $(JOBS) cores.
COVERAGE_DIR ?= coverage
K ?= 200
coverage: build
	K=$(K) JOBS=$(JOBS) examples/coverage.sh $(BUILD)/settle $(COVERAGE_DIR)

# The example sweep and replicate fits on this machine's cores (needs snakemake, and R for the plot).
SNAKEMAKE = snakemake -s workflows/Snakefile --configfile workflows/config.yaml --cores $(JOBS)
sweep: build
	$(SNAKEMAKE) sweep

fits: build
	$(SNAKEMAKE) fits

# The tests run with a temporary folder of their own, which must be empty again when they end. As
# root the test packages that are missing are installed first; as another user their tests skip.
# The reasons of the skipped tests are shown after CTest's summary, which names them only.
TEST_TMP = $(abspath $(BUILD))/test-tmp
SHOW_SKIPS = tests/support/show_skips.sh
test: build
	@setup/packages.sh test
	rm -rf $(TEST_TMP) && mkdir -p $(TEST_TMP)
	TMPDIR=$(TEST_TMP) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	  $(SHOW_SKIPS) $(BUILD)/Testing/Temporary/LastTest.log; exit $$status
	@left=$$(ls -A $(TEST_TMP)); if [ -n "$$left" ]; then \
	  echo "make test: the tests left this in $(TEST_TMP):"; echo "$$left"; exit 1; fi

# The exact curve against simulated cohorts on 2000 random parameter files (make test checks 100):
# for changes to the curve, about half a minute.
check-expected: build
	SETTLE_EXPECTED_FILES=2000 $(BUILD)/settle_tests \
	  --gtest_filter='ExpectedCurve.AgreesWithSimulatedCohortsOnRandomParameterFiles'

# The program, its manual page, plot scripts, examples and documents under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, $(BUILD)/settle_VERSION_ARCH.deb.
package: build
	cd $(BUILD) && cpack --config CPackConfig.cmake

# The example sweep and fits as job arrays and through the Snakemake profile on a one-node SLURM
# cluster the test brings up and down (workflows/slurm/local_cluster.sh), compared with a run on
# local cores. Needs root and the Debian packages slurmctld, slurmd, slurm-client and munge, and
# is skipped without them; three to six minutes, and ended after twenty whatever happens.
slurm-test: build
	timeout --kill-after=60 1200 bash tests/workflows/slurm_test.sh . $(BUILD)/settle

# A sweep of 10,000 points through the Snakemake profile and as job arrays on a one-node SLURM
# cluster, and 2,000 of them on local cores: wall times and job counts in $(STUDY_DIR)/study.tsv,
# with the summary picture (workflows/slurm/sweep_study.sh; figures in docs/cluster.md). Needs
# root and the cluster test's packages; about seven minutes.
STUDY_DIR ?= sweep-study
sweep-study: build
	bash workflows/slurm/sweep_study.sh . $(BUILD)/settle $(STUDY_DIR)

# The R package: the library's layers below the command line, the examples, the plotting
# functions and the licence copied into r/ (git-ignored), then R CMD build into
# $(BUILD)/settle_VERSION.tar.gz (needs R and the Debian package r-cran-cpp11; the vignette needs
# r-cran-knitr, r-cran-rmarkdown and pandoc). `make r-check` checks that tarball.
VERSION := $(shell sed -n '/^project/s/.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
R_LAYERS = base numeric model sim fit
r-package:
	@grep -qx "Version: $(VERSION)" r/DESCRIPTION || \
	  { echo "r/DESCRIPTION must say Version: $(VERSION), as CMakeLists.txt does"; exit 1; }
	for layer in $(R_LAYERS); do \
	  rm -rf r/src/$$layer && mkdir -p r/src/$$layer && cp src/$$layer/*.h src/$$layer/*.cpp r/src/$$layer/; \
	done
	rm -rf r/inst/extdata r/inst/plots && mkdir -p r/inst/extdata r/inst/plots
	cp examples/default.ini examples/fit.ini examples/observed.txt examples/cohort.ini \
	  examples/cohort_observed.txt examples/cohort_counts.txt r/inst/extdata/
	cp tools/settle_plots.R r/inst/plots/
	cp packaging/copyright r/LICENSE
	mkdir -p $(BUILD)
	cd $(BUILD) && MAKEFLAGS=-j$(JOBS) R CMD build ../r

# R CMD check of the package's tarball, with its tests against this build's program: no error and
# no warning may remain (the notes that do are in docs/r.md), and the compiled code may call
# nothing that ends the process or writes to the standard streams.
R_CHECK_DIR = $(abspath $(BUILD))/r-check
r-check: build r-package
	rm -rf $(R_CHECK_DIR) && mkdir -p $(R_CHECK_DIR)
	cd $(R_CHECK_DIR) && SETTLE_BINARY=$(abspath $(BUILD))/settle MAKEFLAGS=-j$(JOBS) \
	  R CMD check --no-manual $(abspath $(BUILD))/settle_$(VERSION).tar.gz
	@log=$(R_CHECK_DIR)/settle.Rcheck/00check.log; \
	if grep -qE '\.\.\. (WARNING|ERROR)$$' $$log; then \
	  echo "make r-check: R CMD check gave warnings or errors (see $$log)"; exit 1; fi
	@found=$$(nm -u $(R_CHECK_DIR)/settle.Rcheck/settle/libs/settle.so | \
	  grep -wE 'exit|_exit|_Exit|abort|printf|__printf_chk|puts|putchar|stdout|stderr|_ZSt4cout|_ZSt4cerr'); \
	if [ -n "$$found" ]; then echo "make r-check: the package's code calls:"; echo "$$found"; exit 1; fi
	@echo "make r-check: no errors, no warnings; no exit, abort, printf, puts, stdout or stderr"

# The R package's targets (bench/r_package.R): settle_expected() per call, and a profiled fit
# against the program's; the package is installed into $(BUILD)/r-library first.
R_BENCH_ROUNDS ?= 3
r-bench: build r-package
	mkdir -p $(BUILD)/r-library
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL -l $(BUILD)/r-library $(BUILD)/settle_$(VERSION).tar.gz
	R_LIBS=$(abspath $(BUILD))/r-library Rscript bench/r_package.R $(BUILD)/settle $(R_BENCH_ROUNDS)

sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSETTLE_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	  $(SHOW_SKIPS) $(SAN_BUILD)/Testing/Temporary/LastTest.log; exit $$status

# The tests that run threads, under ThreadSanitizer: the fit's starts and profiles, the task pool.
TSAN_TESTS ?= MultiStart|TaskPool|TrustedFit|FitDriver|Profiles
tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETTLE_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Each fuzz target for FUZZ_SECONDS under the sanitizers (needs clang and libFuzzer: Debian clang and
# libclang-rt-14-dev). New inputs collect in the build folder and the committed corpus is only read;
# an input that breaks a check stops the run and lands in $(FUZZ_BUILD)/artifacts/<target>/, to be
# committed under tests/fuzz/corpus/<target>/ once the fault is mended.
FUZZ_TARGETS = parameter_reader observations_reader decision_run bounds_reader option_parser \
  counts_reader fixed_keys
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DSETTLE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix settle_fuzz_,$(FUZZ_TARGETS))
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/artifacts/$$t; \
	  dict=tests/fuzz/$$t.dict; [ -f $$dict ] && dict=-dict=$$dict || dict=; \
	  echo "== fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/settle_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 $$dict \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t/ -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t; \
	done

# A decision run and a short fit of the release build under memcheck; a memory error or a leak
# fails, and the log is shown.
VALGRIND = valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
valgrind: build
	rm -rf $(VALGRIND_DIR)
	mkdir -p $(VALGRIND_DIR)
	cp examples/default.ini $(VALGRIND_DIR)/default.ini
	cp tests/golden/fit/noisy_fit/fit.ini tests/golden/fit/noisy_fit/observed.txt $(VALGRIND_DIR)/
	cd $(VALGRIND_DIR) && $(VALGRIND) --log-file=decision.log ../$(BUILD)/settle --seed 1 \
	  < /dev/null > decision.out 2> decision.err || { cat decision.err decision.log; exit 1; }
	cd $(VALGRIND_DIR) && $(VALGRIND) --log-file=fit.log ../$(BUILD)/settle --seed 1 \
	  --fit-report report.tsv --write-fitted fitted.ini fit.ini \
	  < /dev/null > fit.out 2> fit.err || { tail -n 5 fit.err; cat fit.log; exit 1; }
	@echo "valgrind: no memory errors and no leaks in a decision run and a fit"

# Pinned to one core (BENCH_CPU, the last by default) where taskset is at hand, so that the
# medians are not moved about by migrations.
BENCH_CPU ?= $(shell expr $(JOBS) - 1)
BENCH_PIN = $(if $(shell command -v taskset),taskset -c $(BENCH_CPU))
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DSETTLE_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target settle_bench
	$(BENCH_PIN) $(BENCH_BUILD)/settle_bench

# Every C++ file that git tracks, held to the repository's .clang-format (needs clang-format).
format-check:
	@files=$$(git ls-files '*.cpp' '*.h'); \
	if ! clang-format --dry-run --Werror $$files; then \
	  echo "make format-check: run clang-format -i on the files above"; exit 1; fi
	@echo "make format-check: every C++ file is formatted"

clean:
	rm -rf r/src/base r/src/numeric r/src/model r/src/sim r/src/fit r/inst/extdata r/inst/plots r/LICENSE
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(VALGRIND_DIR) $(RUN_DIR) $(FIT_DIR) $(RECOVERY_DIR) $(COMPARE_DIR) $(STUDY_DIR) results .snakemake
