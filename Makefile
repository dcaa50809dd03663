# The two commands a newcomer needs: `make run` and `make test`.
BUILD       ?= build
SAN_BUILD   ?= build-sanitize
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
RUN_DIR     ?= run

.PHONY: all build run test sanitize bench plot sweep fits clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# The decision run on the example parameters, in a folder of its own so the
# output files do not land among the sources.
run: build
	mkdir -p $(RUN_DIR)
	cp examples/default.ini $(RUN_DIR)/default.ini
	cd $(RUN_DIR) && ../$(BUILD)/settle

# Pictures of the example run (needs Rscript with ggplot2: Debian r-base-core, r-cran-ggplot2).
plot: build
	mkdir -p $(RUN_DIR)
	cp examples/default.ini $(RUN_DIR)/default.ini
	cd $(RUN_DIR) && ../$(BUILD)/settle < /dev/null > /dev/null
	Rscript tools/plot_settle.R $(RUN_DIR)

# The example sweep and replicate fits on this machine's cores (needs snakemake, and R for the plot).
SNAKEMAKE = snakemake -s workflows/Snakefile --configfile workflows/config.yaml --cores $(JOBS)
sweep: build
	$(SNAKEMAKE) sweep

fits: build
	$(SNAKEMAKE) fits

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSETTLE_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DSETTLE_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target settle_bench
	$(BENCH_BUILD)/settle_bench

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(BENCH_BUILD) $(RUN_DIR) results .snakemake
