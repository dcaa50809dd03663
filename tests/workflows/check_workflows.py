"""Runs both workflow targets on a tiny config and checks what they gather.

    python3 check_workflows.py REPOSITORY SETTLE_BINARY

A 2 x 2 sweep and 2 replicate fits with a small fitmodel, on 2 cores, in a fresh folder; then the
job-array scripts' per-task bodies by hand, and the check their gathers make. Exits non-zero on
the first failed check. The scripts on a real cluster are tested by slurm_test.sh.
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile

repo, settle = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
golden = os.path.join(repo, "tests", "golden")
work = tempfile.mkdtemp(prefix="settle-workflow-")


def check(condition, message):
    if not condition:
        sys.exit(f"FAILED: {message} (in {work})")


def table(path):
    with open(path, newline="") as f:
        return list(csv.reader(f, delimiter="\t"))


def run(command, **kwargs):
    result = subprocess.run(command, cwd=work, capture_output=True, text=True, **kwargs)
    check(result.returncode == 0, f"{command[0]} failed:\n{result.stdout}\n{result.stderr}")
    return result


def write(name, text):
    with open(os.path.join(work, name), "w") as f:
        f.write(text)


shutil.copy(os.path.join(golden, "decision", "worked_example", "params.ini"), work + "/base.ini")
shutil.copy(os.path.join(golden, "fit", "noisy_fit", "fit.ini"), work + "/fit.ini")
shutil.copy(os.path.join(golden, "fit", "noisy_fit", "observed.txt"), work + "/observed.txt")
write("points.tsv", "lamda_ad\tdelta\n0.1\t0.8\n0.1\t1.2\n0.3\t0.8\n0.3\t1.2\n")
write("config.yaml", f"""settle: {settle}
out: results
base_seed: 7
sweep:
  base: base.ini
  points: points.tsv
fits:
  parameters: fit.ini
  observed: observed.txt
  count: 2
  restarts: 0
""")
snakefile = os.path.join(repo, "workflows", "Snakefile")
run(["snakemake", "-s", snakefile, "--configfile", "config.yaml", "--cores", "2", "sweep", "fits"])

# The sweep's long table: every row of every point, the varied values, distinct seeds.
stats = table(os.path.join(work, "results", "sweep", "statistics.tsv"))
check(stats[0] == ["point", "lamda_ad", "delta", "seed", "time", "n", "settled", "var_settled",
                   "ona", "var_ona", "onb", "var_onb"], f"sweep header {stats[0]}")
points = {}
for row in stats[1:]:
    points.setdefault(row[0], []).append(row)
check(sorted(points) == ["1", "2", "3", "4"], f"sweep points {sorted(points)}")
expected_values = {"1": ["0.1", "0.8"], "2": ["0.1", "1.2"], "3": ["0.3", "0.8"], "4": ["0.3", "1.2"]}
for point, rows in points.items():
    check(all(r[1:3] == expected_values[point] for r in rows), f"point {point} values")
    check(len({r[3] for r in rows}) == 1, f"point {point} has one seed")
    check([int(r[4]) for r in rows] == list(range(len(rows))), f"point {point} times")
seeds = {rows[0][3] for rows in points.values()}
check(len(seeds) == 4, "sweep seeds are distinct")

# A point's numbers equal those of a direct run with its seed in a fresh folder.
direct = os.path.join(work, "direct")
os.makedirs(direct)
params = open(os.path.join(work, "results", "sweep", "point_3", "params.ini")).read()
check("\nlamda_ad 0.3\n" in params and "\ndelta 0.8\n" in params, "point 3 parameter file")
check(params.replace("lamda_ad 0.3", "lamda_ad 0.1").replace("delta 0.8", "delta 1")
      == open(work + "/base.ini").read(), "point 3 keeps every other line in its place")
open(os.path.join(direct, "params.ini"), "w").write(params)
seed3 = points["3"][0][3]
subprocess.run([settle, "--seed", seed3, "params.ini"], cwd=direct, stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, check=True)
with open(os.path.join(direct, "settle.txt")) as f:
    direct_rows = [line.split() for line in f.read().splitlines()[1:]]
check(direct_rows == [r[4:] for r in points["3"]], "point 3 equals a direct run")
for picture in ("settlement_by_point.png", "settlement_by_point.pdf"):
    check(os.path.getsize(os.path.join(work, "results", "sweep", picture)) > 1000, picture)

# The replicate fits: one row each, distinct seeds, a summary of every estimate.
estimates = table(os.path.join(work, "results", "fits", "estimates.tsv"))
check(estimates[0][:3] == ["fit", "seed", "fitmodel"] and estimates[0][-1] == "meanx",
      f"estimates header {estimates[0]}")
check([r[0] for r in estimates[1:]] == ["1", "2"], "two fits")
check(estimates[1][1] != estimates[2][1], "fit seeds are distinct")
check(not seeds & {estimates[1][1], estimates[2][1]}, "fit seeds differ from sweep seeds")
summary = table(os.path.join(work, "results", "fits", "summary.tsv"))
check(summary[0] == ["quantity", "mean", "sd", "fits"], f"summary header {summary[0]}")
check([r[0] for r in summary[1:]] == ["best_value"] + estimates[0][estimates[0].index("lamda_ad"):],
      "summary rows")
values = [float(r[estimates[0].index("lamda_ad")]) for r in estimates[1:]]
check(abs(float(summary[2][1]) - sum(values) / 2) < 1e-12, "summary mean of lamda_ad")

# The job-array scripts: syntax, then the per-task bodies of sweep task 2 and fit task 2, each as
# an array task would run it, into a folder of their own.
slurm = os.path.join(repo, "workflows", "slurm")
for script in sorted(os.listdir(slurm)):
    run(["bash", "-n", os.path.join(slurm, script)])
env = dict(os.environ, SETTLE=settle, BASE="base.ini", POINTS="points.tsv", OUT="by_hand",
           BASE_SEED="7", FIT_PARAMETERS="fit.ini", FIT_OBSERVED="observed.txt", FIT_RESTARTS="0",
           SLURM_ARRAY_TASK_ID="2", SLURM_ARRAY_JOB_ID="41")
run(["bash", os.path.join(slurm, "array_task.sh"), os.path.join(slurm, "sweep_task.sh")], env=env)
run(["bash", os.path.join(slurm, "array_task.sh"), os.path.join(slurm, "fit_task.sh")],
    env=dict(env, SLURM_ARRAY_JOB_ID="42"))
by_hand_files = [("sweep/point_2", name) for name in
                 ("params.ini", "settle.txt", "seed.txt", "larv_hab.txt", "d_matrix.txt",
                  "console.txt")]
by_hand_files += [("fits/fit_2", name) for name in
                  ("fit.ini", "observed.txt", "report.tsv", "fitted.ini", "console.txt",
                   "minimiser.txt", "seed.txt")]
for folder, name in by_hand_files:
    by_hand = open(os.path.join(work, "by_hand", folder, name)).read()
    by_snakemake = open(os.path.join(work, "results", folder, name)).read()
    check(by_hand == by_snakemake, f"task 2 by hand gives the workflow's {folder}/{name}")
for job in ("41", "42"):
    status = open(os.path.join(work, "by_hand", "slurm", "status", job, "task_2")).read()
    check(status == "0\n", f"array job {job} task 2 recorded exit status {status!r}")

# A task that fails records its status and ends with it; the gather check then names every task
# that failed or left no status, and passes only when all succeeded.
write("fails.sh", "echo task $1 fails >&2; exit 3\n")
result = subprocess.run(["bash", os.path.join(slurm, "array_task.sh"), "fails.sh"], cwd=work,
                        env=dict(env, SLURM_ARRAY_TASK_ID="3", SLURM_ARRAY_JOB_ID="41"),
                        capture_output=True, text=True)
check(result.returncode == 3 and "task 3 fails" in result.stderr, "a failing task's exit status")
helper = os.path.join(repo, "workflows", "scripts", "settle_workflow.py")
status_41 = os.path.join("by_hand", "slurm", "status", "41")
write(os.path.join(status_41, "task_1"), "0\n")
gather_cases = [
    # (status folder, task count, the lines the message must hold, or None for success)
    (status_41, 2, None),
    (status_41, 3, ["1 of 3 tasks did not succeed", "task 3: exit status 3"]),
    (status_41, 4, ["2 of 4 tasks did not succeed", "task 3: exit status 3",
                    "task 4: no exit status"]),
    ("by_hand/slurm/status/99", 2, ["2 of 2 tasks", "task 1: no exit status",
                                    "task 2: no exit status"]),
]
for folder, count, lines in gather_cases:
    result = subprocess.run(["python3", helper, "check-tasks", folder, str(count), "sweep 41"],
                            cwd=work, capture_output=True, text=True)
    case = f"check-tasks {folder} {count}"
    if lines is None:
        check(result.returncode == 0 and result.stderr == "", f"{case}: {result.stderr}")
        continue
    check(result.returncode == 1, f"{case} must fail")
    check(result.stderr.startswith("sweep 41: not gathered"), f"{case}: {result.stderr}")
    message_lines = [line.strip() for line in result.stderr.splitlines()]
    for line in lines:
        check(any(line in m for m in message_lines), f"{case} must say {line!r}: {result.stderr}")

shutil.rmtree(work)
print("workflows: all checks passed")
