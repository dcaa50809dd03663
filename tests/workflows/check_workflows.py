"""Runs both workflow targets on a tiny config and checks what they gather.

    python3 check_workflows.py REPOSITORY SETTLE_BINARY

A 2 x 2 sweep in two chunks and 2 replicate fits with a small fitmodel, on 2 cores, in a fresh
folder; then an edited row, the job-array scripts' per-task bodies by hand, points that fail or
are cut off and the gather's check of them, and the pictures of a large sweep. Exits non-zero on
the first failed check. The scripts on a real cluster are tested by slurm_test.sh.
"""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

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
  chunk: 3
fits:
  parameters: fit.ini
  observed: observed.txt
  count: 2
  restarts: 0
""")
snakefile = os.path.join(repo, "workflows", "Snakefile")
snakemake = ["snakemake", "-s", snakefile, "--configfile", "config.yaml", "--cores", "2"]
run(snakemake + ["sweep", "fits"])

# The sweep's long table: every row of every point, the varied values, distinct seeds.
stats = table(os.path.join(work, "results", "sweep", "statistics.tsv"))
check(stats[0] == ["point", "lamda_ad", "delta", "seed", "time", "n", "settled", "var_settled",
                   "ona", "var_ona", "onb", "var_onb"], f"sweep header {stats[0]}")
points = {}
for row in stats[1:]:
    points.setdefault(row[0], []).append(row)
check(sorted(points) == ["1", "2", "3", "4"], f"sweep points {sorted(points)}")
expected_values = {"1": ["0.1", "0.8"], "2": ["0.1", "1.2"], "3": ["0.3", "0.8"],
                   "4": ["0.3", "1.2"]}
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

def read(*path):
    with open(os.path.join(work, *path)) as f:
        return f.read()


def pdf_text(*path):
    """The strings an R PDF shows, in order, a kerned string (a TJ array) as one."""
    with open(os.path.join(work, *path), "rb") as f:
        streams = re.findall(rb"stream\r?\n(.*?)endstream", f.read(), re.S)
    shown = []
    for stream in streams:
        for single, kerned in re.findall(rb"\(([^)]*)\) Tj|\[(.*?)\] TJ", zlib.decompress(stream)):
            shown.append((single or b"".join(re.findall(rb"\(([^)]*)\)", kerned))).decode("latin-1"))
    return shown


def modified(*path):
    return os.stat(os.path.join(work, *path)).st_mtime_ns


# Every path may hold a space: the repository's, the program's, the config's files and the
# results'. The run there gives the same files.
spaced = os.path.join(work, "a folder")
for name in ("workflows", "tools"):
    shutil.copytree(os.path.join(repo, name), os.path.join(spaced, "the repo", name))
os.symlink(settle, os.path.join(spaced, "the settle"))
for name in ("base.ini", "points.tsv", "fit.ini", "observed.txt"):
    shutil.copy(os.path.join(work, name), spaced)
write("spaced.yaml", """settle: a folder/the settle
out: my results
base_seed: 7
sweep:
  base: a folder/base.ini
  points: a folder/points.tsv
  chunk: 3
fits:
  parameters: a folder/fit.ini
  observed: a folder/observed.txt
  count: 2
  restarts: 0
""")
run(["snakemake", "-s", os.path.join(spaced, "the repo", "workflows", "Snakefile"),
     "--configfile", "spaced.yaml", "--cores", "2", "sweep", "fits"])
for name in ("sweep/statistics.tsv", "sweep/settlement_by_point.png", "fits/estimates.tsv",
             "fits/summary.tsv", "fits/fit_1/fitted.ini"):
    with open(os.path.join(work, "my results", name), "rb") as f, \
            open(os.path.join(work, "results", name), "rb") as g:
        check(f.read() == g.read(), f"{name} of paths with spaces differs")
# The other picture scripts find their shared file from a folder with a space as well.
for script, folder, picture in (("plot_settle.R", "my results/sweep/point_1", "settlement.png"),
                                ("plot_fit.R", "my results/fits/fit_1", "fit.png")):
    run(["Rscript", os.path.join(spaced, "the repo", "tools", script), folder])
    check(os.path.getsize(os.path.join(work, folder, picture)) > 1000,
          f"{script} in a folder with a space")

# Editing one row reruns that point alone: the other point of its chunk is skipped as complete,
# and the other chunk does not run at all.
POINT_FILES = ("params.ini", "settle.txt", "seed.txt", "larv_hab.txt", "d_matrix.txt",
               "console.txt", "stderr.txt", "stamp.txt")
before = {p: modified("results", "sweep", f"point_{p}", "settle.txt") for p in "1234"}
write("points.tsv", "lamda_ad\tdelta\n0.1\t0.8\n0.1\t1.1\n0.3\t0.8\n0.3\t1.2\n")
result = run(snakemake + ["sweep"])
after = {p: modified("results", "sweep", f"point_{p}", "settle.txt") for p in "1234"}
check([p for p in "1234" if before[p] != after[p]] == ["2"], f"an edited row 2 reran {after}")
check("\ndelta 1.1\n" in read("results", "sweep", "point_2", "params.ini"), "row 2's new value")
check(result.stderr.count("rule sweep_chunk:") == 1, "an edited row reruns one chunk")
check([r[2] for r in table(os.path.join(work, "results", "sweep", "statistics.tsv"))[1:]
       if r[0] == "2"][0] == "1.1", "the table holds the edited row")

# A picture that cannot be drawn fails its own rule and leaves the table whole.
os.makedirs(os.path.join(work, "broken_r"))
write(os.path.join("broken_r", "Rscript"), "#!/bin/sh\necho no picture today >&2\nexit 1\n")
os.chmod(os.path.join(work, "broken_r", "Rscript"), 0o755)
result = subprocess.run(snakemake + ["sweep", "--config", "out=broken_picture"], cwd=work,
                        capture_output=True, text=True,
                        env=dict(os.environ, PATH=os.path.join(work, "broken_r") + os.pathsep
                                 + os.environ["PATH"]))
check(result.returncode != 0 and "sweep_plot" in result.stderr,
      f"a failing picture fails its rule: {result.stderr[-2000:]}")
check(read("broken_picture", "sweep", "statistics.tsv")
      == read("results", "sweep", "statistics.tsv"), "a failing picture leaves the table whole")

# The job-array scripts: syntax, then the per-task bodies of sweep chunk 2 and fit task 2, each as
# an array task would run it, into a folder of their own.
slurm = os.path.join(repo, "workflows", "slurm")
for script in sorted(os.listdir(slurm)):
    run(["bash", "-n", os.path.join(slurm, script)])
helper = os.path.join(repo, "workflows", "scripts", "settle_workflow.py")
env = dict(os.environ, SETTLE=settle, BASE="base.ini", POINTS="points.tsv", OUT="by_hand",
           BASE_SEED="7", CHUNK="3", FIT_PARAMETERS="fit.ini", FIT_OBSERVED="observed.txt",
           FIT_RESTARTS="0", SLURM_ARRAY_TASK_ID="2", SLURM_ARRAY_JOB_ID="42")
run(["python3", helper, "run-chunk", "2"], env=env)
# A fit killed outright before left the temporaries of its outputs: the fit run again leaves none.
os.makedirs(os.path.join(work, "by_hand", "fits", "fit_2"))
write(os.path.join("by_hand", "fits", "fit_2", "report.tsv.settle-tmp-4242"), "seed\tfitm")
run(["bash", os.path.join(slurm, "array_task.sh"), os.path.join(slurm, "fit_task.sh")], env=env)
check(sorted(os.listdir(os.path.join(work, "by_hand", "fits", "fit_2")))
      == sorted(os.listdir(os.path.join(work, "results", "fits", "fit_2"))),
      "a fit run again holds the files of an uninterrupted one")
by_hand_files = [("sweep/point_4", name) for name in POINT_FILES]
by_hand_files += [("sweep/chunks", "chunk_2.tsv")]
by_hand_files += [("fits/fit_2", name) for name in
                  ("fit.ini", "observed.txt", "report.tsv", "fitted.ini", "console.txt",
                   "minimiser.txt", "seed.txt")]
for folder, name in by_hand_files:
    check(read("by_hand", folder, name) == read("results", folder, name),
          f"the array task by hand gives the workflow's {folder}/{name}")
check(sorted(os.listdir(os.path.join(work, "by_hand", "sweep"))) == ["chunks", "point_4"],
      "chunk 2 of 3-point chunks is point 4 alone")
status = read("by_hand", "slurm", "status", "42", "task_2")
check(status == "0\n", f"fit array task 2 recorded exit status {status!r}")


def gather(**settings):
    return subprocess.run(["python3", helper, "gather-sweep"], cwd=work, capture_output=True,
                          text=True, env=dict(env, **settings))


# Chunk 1 with a program that fails at point 2: the chunk runs its other points, says which
# failed and ends non-zero. The gather then names each point that is not complete (failed, never
# run, cut off, missing an output) and the chunks to run again, and writes no table.
write("fails_at_point_2", f"""#!/bin/sh
case $PWD in */point_2) echo "point 2 fails on purpose" >&2; exit 3 ;; esac
exec {settle} "$@"
""")
os.chmod(os.path.join(work, "fails_at_point_2"), 0o755)
result = subprocess.run(["python3", helper, "run-chunk", "1"], cwd=work, capture_output=True,
                        text=True, env=dict(env, SETTLE="fails_at_point_2"))
check(result.returncode == 1 and "point 2: failed, exit status 3" in result.stderr,
      f"a chunk with a failing point: {result.returncode} {result.stderr}")
check(read("by_hand", "sweep", "point_2", "stderr.txt") == "point 2 fails on purpose\n",
      "a point's standard error lands in its folder")
check(os.path.exists(os.path.join(work, "by_hand", "sweep", "point_3", "stamp.txt")),
      "a failing point does not stop the rest of its chunk")
check(not os.path.exists(os.path.join(work, "by_hand", "sweep", "chunks", "chunk_1.tsv")),
      "a chunk with a failed point leaves no manifest")
shutil.rmtree(os.path.join(work, "by_hand", "sweep", "point_1"))
os.remove(os.path.join(work, "by_hand", "sweep", "point_4", "larv_hab.txt"))
write("point_3_edited.tsv", "lamda_ad\tdelta\n0.1\t0.8\n0.1\t1.1\n0.35\t0.8\n0.3\t1.2\n")
gather_cases = [
    # (points table, chunk size, lines the message must hold)
    ("points.tsv", "3", ["3 of 4 points are not complete",
                         "point 1 (chunk 1): not run",
                         "point 2 (chunk 1): failed, exit status 3",
                         "point 4 (chunk 2): outputs missing (larv_hab.txt)",
                         "chunks to run again: 1,2"]),
    ("points.tsv", "1", ["point 1 (chunk 1): not run", "point 2 (chunk 2): failed",
                         "point 4 (chunk 4): outputs missing", "chunks to run again: 1,2,4"]),
    # Point 3 ran, but its row has changed since: its stamp is no longer the row's.
    ("point_3_edited.tsv", "3", ["4 of 4 points are not complete",
                                 "point 3 (chunk 1): incomplete or out of date"]),
]
for points_table, chunk, lines in gather_cases:
    result = gather(POINTS=points_table, CHUNK=chunk)
    case = f"gather-sweep of {points_table} in chunks of {chunk}"
    check(result.returncode == 1 and result.stderr.startswith("sweep: not gathered"),
          f"{case} must fail: {result.stderr}")
    for line in lines:
        check(line in result.stderr, f"{case} must say {line!r}: {result.stderr}")
    check(points_table != "points.tsv" or "point 3" not in result.stderr,
          f"{case} names the complete point 3: {result.stderr}")
    check(not os.path.exists(os.path.join(work, "by_hand", "sweep", "statistics.tsv")),
          f"{case} wrote a table")

# Running the named chunks again completes the sweep: the points already complete are skipped and
# the table is the workflow's, byte for byte.
# A job cancelled while it wrote point 2's failure record left that write's temporary, and a
# program killed outright at point 4 its own: the points run again leave none.
stamp_3 = modified("by_hand", "sweep", "point_3", "stamp.txt")
write(os.path.join("by_hand", "sweep", "point_2", "failed.txt.part"), "exit st")
write(os.path.join("by_hand", "sweep", "point_4", "settle.txt.settle-tmp-4242"), "time n set")
write(os.path.join("by_hand", "sweep", "point_4", "larv_hab.txt.settle-tmp-4242-1"), "")
for chunk in ("1", "2"):
    run(["python3", helper, "run-chunk", chunk], env=env)
for point in ("1", "2", "4"):
    listing = sorted(os.listdir(os.path.join(work, "by_hand", "sweep", f"point_{point}")))
    check(listing == sorted(POINT_FILES), f"point {point} run again holds {listing}")
check(modified("by_hand", "sweep", "point_3", "stamp.txt") == stamp_3,
      "a complete point is not run again")
run(["python3", helper, "gather-sweep"], env=env)
check(read("by_hand", "sweep", "statistics.tsv") == read("results", "sweep", "statistics.tsv"),
      "the completed sweep's table equals the workflow's")

bad_chunks = [  # (chunk size, chunk, what the message says)
    ("3", "0", "chunk 0 is outside 1..2 (4 points, 3 a chunk)"),
    ("3", "3", "chunk 3 is outside 1..2"),
    ("0", "1", "the chunk size must be at least 1, not 0"),
]
for chunk_size, chunk, message in bad_chunks:
    result = subprocess.run(["python3", helper, "run-chunk", chunk], cwd=work,
                            capture_output=True, text=True, env=dict(env, CHUNK=chunk_size))
    check(result.returncode == 1 and message in result.stderr,
          f"run-chunk {chunk} in chunks of {chunk_size}: {result.stderr}")

# A program that cannot be started fails each point with a message in its folder.
result = subprocess.run(["python3", helper, "run-chunk", "2"], cwd=work, capture_output=True,
                        text=True, env=dict(env, SETTLE="no_such_program", OUT="unstartable"))
check(result.returncode == 1 and "point 4: failed, exit status 127" in result.stderr,
      f"a program that cannot start: {result.stderr}")
check(read("unstartable", "sweep", "point_4", "stderr.txt").startswith("cannot start "),
      "the point's standard error says the program cannot start")

# A sweep too large for a panel per point on one page (ggplot refuses pages over 50 inches):
# 400 points made from the gathered table's, drawn as a summary and pages of 36 panels.
rows = table(os.path.join(work, "results", "sweep", "statistics.tsv"))
large = [rows[0]] + [[str(copy * 4 + int(r[0]))] + r[1:] for copy in range(100) for r in rows[1:]]
with open(os.path.join(work, "large.tsv"), "w") as f:
    f.write("".join("\t".join(r) + "\n" for r in large))
# Drawn again into the same folder as a small sweep and then as the large one again, each time
# the pictures of the other kind go, so none shows a sweep that is no longer there.
os.makedirs(os.path.join(work, "large"))
summary_pictures = ["settlement_pages.pdf", "sweep_summary.pdf", "sweep_summary.png"]
for points_table, pictures in (
        ("large.tsv", summary_pictures),
        (os.path.join("results", "sweep", "statistics.tsv"),
         ["settlement_by_point.pdf", "settlement_by_point.png"]),
        ("large.tsv", summary_pictures)):
    run(["Rscript", os.path.join(repo, "tools", "plot_sweep.R"), points_table, "large"])
    check(sorted(os.listdir(os.path.join(work, "large"))) == pictures,
          f"pictures of {points_table}: {os.listdir(os.path.join(work, 'large'))}")
with open(os.path.join(work, "large", "settlement_pages.pdf"), "rb") as f:
    pages = len(re.findall(rb"/Type /Page[^s]", f.read()))
check(pages == 12, f"400 points in pages of 36 panels make 12 pages, not {pages}")
for panels in ("0", "226", "many"):
    result = subprocess.run(["Rscript", os.path.join(repo, "tools", "plot_sweep.R"),
                             "--page-panels", panels, "large.tsv", "large"],
                            cwd=work, capture_output=True, text=True)
    check(result.returncode != 0 and "--page-panels needs a whole number from 1 to 225"
          in result.stderr, f"--page-panels {panels}: {result.stderr}")

# Point ids are names kept as written, even when they read as numbers: a sweep of points 01, 1, 1.0
# and NA in pages of 3 panels is 4 points on 2 pages, each panel titled with its point's id.
write("named_points.tsv",
      "point\tlamda_ad\tdelta\n01\t0.1\t0.8\n1\t0.1\t1.2\n1.0\t0.3\t0.8\nNA\t0.3\t1.2\n")
write("named_points.yaml", read("config.yaml").replace("out: results", "out: named")
      .replace("points: points.tsv", "points: named_points.tsv\n  page_panels: 3"))
run(["snakemake", "-s", snakefile, "--configfile", "named_points.yaml", "--cores", "2", "sweep"])
with open(os.path.join(work, "named", "sweep", "settlement_pages.pdf"), "rb") as f:
    pages = len(re.findall(rb"/Type /Page[^s]", f.read()))
titles = [text for text in pdf_text("named", "sweep", "settlement_pages.pdf")
          if text.startswith("point ")]
check(pages == 2 and titles == ["point 01", "point 1", "point 1.0", "point NA"],
      f"points named 01, 1, 1.0 and NA: {pages} pages, panels {titles}")

# Seeds are 31-bit, so two of many points can share one: under base seed 7, points 316 and 36753
# do. Such a sweep is refused before any point runs, by the workflow and by the count that the
# job array is submitted with, naming both points.
write("shared_seed.tsv", "point\tlamda_ad\tdelta\n316\t0.1\t0.8\n36753\t0.3\t1.2\n")
write("shared_seed.yaml", read("config.yaml").replace("out: results", "out: shared")
      .replace("points: points.tsv", "points: shared_seed.tsv"))
shared = "sweep: two runs share a seed (316 and 36753, seed 1554592374); choose another base seed"
for command, settings in (
        (["snakemake", "-s", snakefile, "--configfile", "shared_seed.yaml", "--cores", "2",
          "sweep"], {}),
        (["python3", helper, "count-chunks"], {"POINTS": "shared_seed.tsv", "OUT": "shared"})):
    result = subprocess.run(command, cwd=work, capture_output=True, text=True,
                            env=dict(env, **settings))
    check(result.returncode != 0 and shared in result.stdout + result.stderr,
          f"{command[1]} of points that share a seed: {result.stdout}{result.stderr}")
    check(not os.path.exists(os.path.join(work, "shared")), f"{command[1]} ran a point")

# A points table that does not say what every point is, is refused before any point runs, by the
# workflow and by the count the job array is submitted with. A column named twice ran each point
# at its second value while the table showed that value under both names; a missing cell ran the
# key at 0 (the program reads a key with no number as 0) while the table showed nothing.
bad_tables = [  # (table, what the message says)
    ("", "bad.tsv: no points"),
    ("lamda_ad\tdelta\n", "bad.tsv: no points"),
    ("lamda_ad\tlamda_ad\n0.1\t0.3\n", "bad.tsv: column lamda_ad is named more than once"),
    ("lamda_ad\tdelta\n0.1\t0.8\n0.3\n", "bad.tsv, line 3: 2 values are needed"),
    ("lamda_ad\tdelta\n0.1\t0.8\t5\n", "bad.tsv, line 2: 2 values are needed"),
    ("point\tlamda_ad\tdelta\na\t0.1\t \n", "bad.tsv, line 2: no value of delta"),
]
write("bad.yaml", read("config.yaml").replace("out: results", "out: bad")
      .replace("points: points.tsv", "points: bad.tsv"))
for points_table, message in bad_tables:
    write("bad.tsv", points_table)
    for command, settings in (
            (["snakemake", "-s", snakefile, "--configfile", "bad.yaml", "--cores", "2", "sweep"],
             {}),
            (["python3", helper, "count-chunks"], {"POINTS": "bad.tsv", "OUT": "bad"})):
        result = subprocess.run(command, cwd=work, capture_output=True, text=True,
                                env=dict(env, **settings))
        check(result.returncode != 0 and message in result.stdout + result.stderr,
              f"{command[1]} of the table {points_table!r}: {result.stdout}{result.stderr}")
        check(not os.path.exists(os.path.join(work, "bad")),
              f"{command[1]} of the table {points_table!r} ran a point")

# A table saved with a UTF-8 byte-order mark, as some editors save it, is the same table.
for name, mark in (("plain.tsv", b""), ("marked.tsv", b"\xef\xbb\xbf")):
    with open(os.path.join(work, name), "wb") as f:
        f.write(mark + b"lamda_ad\tdelta\n0.1\t0.8\n0.3\t1.2\n")
read_back = "import sys; sys.path.insert(0, sys.argv[1]); import settle_workflow as sw; " \
    "print(sw.read_points(sys.argv[2]))"
tables = [subprocess.run(["python3", "-c", read_back, os.path.dirname(helper), name], cwd=work,
                         capture_output=True, text=True) for name in ("plain.tsv", "marked.tsv")]
check(tables[1].returncode == 0 and tables[1].stdout == tables[0].stdout,
      f"a points table with a byte-order mark reads as {tables[1].stdout}{tables[1].stderr}")

# A sweep of one replicate a point (the table's rows with n 1 and no standard errors) promises no
# standard errors, in the panels or in the pages.
single = [rows[0]] + [r[:5] + ["1"] + [v if i % 2 == 0 else "nan" for i, v in enumerate(r[6:])]
                      for r in rows[1:]]
with open(os.path.join(work, "single.tsv"), "w") as f:
    f.write("".join("\t".join(r) + "\n" for r in single))
for panels, picture in (("36", "settlement_by_point.pdf"), ("2", "settlement_pages.pdf")):
    os.makedirs(os.path.join(work, "single_" + panels))
    run(["Rscript", os.path.join(repo, "tools", "plot_sweep.R"), "--page-panels", panels,
         "single.tsv", "single_" + panels])
    text = " ".join(pdf_text("single_" + panels, picture))
    check("Cumulative settlement by point of the sweep" in text and "1 standard error" not in text,
          f"a sweep of one replicate a point: {picture} says {text[:300]!r}")

# A fit task that fails records its status and ends with it; the gather check then names every
# task that failed or left no status, and passes only when all succeeded.
write("fails.sh", "echo task $1 fails >&2; exit 3\n")
result = subprocess.run(["bash", os.path.join(slurm, "array_task.sh"), "fails.sh"], cwd=work,
                        env=dict(env, SLURM_ARRAY_TASK_ID="3", SLURM_ARRAY_JOB_ID="41"),
                        capture_output=True, text=True)
check(result.returncode == 3 and "task 3 fails" in result.stderr, "a failing task's exit status")
status_41 = os.path.join("by_hand", "slurm", "status", "41")
write(os.path.join(status_41, "task_1"), "0\n")
write(os.path.join(status_41, "task_2"), "0\n")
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
    result = subprocess.run(["python3", helper, "check-tasks", folder, str(count), "fits 41"],
                            cwd=work, capture_output=True, text=True)
    case = f"check-tasks {folder} {count}"
    if lines is None:
        check(result.returncode == 0 and result.stderr == "", f"{case}: {result.stderr}")
        continue
    check(result.returncode == 1, f"{case} must fail")
    check(result.stderr.startswith("fits 41: not gathered"), f"{case}: {result.stderr}")
    message_lines = [line.strip() for line in result.stderr.splitlines()]
    for line in lines:
        check(any(line in m for m in message_lines), f"{case} must say {line!r}: {result.stderr}")

# No fits to gather is said so, and no table is begun.
result = subprocess.run(["python3", helper, "gather-fits", "no_fits", "0", "no_fits/e.tsv",
                         "no_fits/s.tsv"], cwd=work, capture_output=True, text=True)
check(result.returncode == 1 and "fits: the number of fits must be at least 1, not 0"
      in result.stderr and not os.path.exists(os.path.join(work, "no_fits")),
      f"a gather of no fits: {result.stderr}")

# A new base seed gives every point a new seed, so every point runs again: the table is that of a
# fresh run with that seed, not the old one.
table_target = os.path.join("{out}", "sweep", "statistics.tsv")
run(snakemake + [table_target.format(out="results"), "--config", "base_seed=8"])
run(snakemake + [table_target.format(out="fresh_seed_8"), "--config", "base_seed=8",
                 "out=fresh_seed_8"])
check(read("results", "sweep", "statistics.tsv") == read("fresh_seed_8", "sweep", "statistics.tsv"),
      "a sweep run again with base seed 8 equals a fresh run with base seed 8")

shutil.rmtree(work)
print("workflows: all checks passed")
