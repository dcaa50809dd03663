#pragma once

namespace settle {

/// Most threads a fit runs on.
constexpr int MAX_FIT_THREADS = 1024;

/// The threads a fit may use when nothing says otherwise: what SLURM gave the task
/// (SLURM_CPUS_PER_TASK), else the cores this process may run on (a SLURM node without a task
/// plugin does not restrict them), at least 1 and at most MAX_FIT_THREADS.
int available_threads();

}  // namespace settle
