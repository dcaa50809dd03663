"""Shared pieces of the sweep and replicate-fit workflows: seeds, the points of a sweep in chunks
with the stamps that tell a complete point, gathering.

Used by the Snakefile and, for clusters without Snakemake, by the job-array scripts; standard
library only, so it runs on any Python 3.
"""
import csv
import hashlib
import math
import os
import subprocess
import sys

MAX_SEED = 2147483647


class SweepError(Exception):
    """A sweep that cannot run as configured (a bad table, base file or chunk number)."""


def derive_seed(base_seed, kind, run_id):
    """A seed for one run, fixed by the base seed, the kind of run and its id.

    Runs started in the same second would otherwise share one random stream, and their
    "replicates" would be copies.
    """
    digest = hashlib.sha256(f"{base_seed}/{kind}/{run_id}".encode()).digest()
    return int.from_bytes(digest[:8], "big") % (MAX_SEED + 1)


def read_points(path):
    """The sweep's points: (varied keys, list of rows), each row a dict with its point id.

    A row must give every column a value: the program reads a key with nothing after it as 0, so
    a missing cell would run a point the table does not describe. A column named twice would
    leave one of its two values unused while the table showed the other under both names. A
    UTF-8 byte-order mark that an editor put before the header is dropped, as the program drops
    it before a bounds file's first line."""
    with open(path, newline="", encoding="utf-8-sig") as f:
        reader = csv.DictReader(f, delimiter="\t")
        columns = reader.fieldnames or []
        twice = sorted({name for name in columns if columns.count(name) > 1})
        if twice:
            raise SweepError(f"{path}: column {', '.join(twice)} is named more than once")
        keys = [k for k in columns if k != "point"]
        rows = []
        for number, row in enumerate(reader, start=1):
            if None in row or None in row.values():
                raise SweepError(f"{path}, line {reader.line_num}: {len(columns)} values are "
                                 f"needed, one for each column of the header")
            row = {k: v.strip() for k, v in row.items()}
            empty = [k for k in keys if not row[k]]
            if empty:
                raise SweepError(f"{path}, line {reader.line_num}: no value of {empty[0]}")
            row.setdefault("point", str(number))
            if not row["point"]:
                row["point"] = str(number)
            rows.append(row)
    if not rows:
        raise SweepError(f"{path}: no points (a header of the varied keys, then a row for each "
                         "point)")
    ids = [r["point"] for r in rows]
    if len(set(ids)) != len(ids):
        raise SweepError(f"{path}: point ids must be distinct")
    return keys, rows


def check_tasks(status_folder, count, what):
    """Ends with a message naming each task of 1..count that failed or left no exit status.

    Each job-array task writes its exit status to status_folder/task_N as it ends, so a task
    that was cancelled, ran out of time or never started is seen as well as one that failed.
    """
    problems = []
    for task in range(1, count + 1):
        try:
            with open(os.path.join(status_folder, f"task_{task}")) as f:
                status = f.read().strip()
        except FileNotFoundError:
            problems.append(f"task {task}: no exit status (cancelled, out of time or not run)")
            continue
        if status != "0":
            problems.append(f"task {task}: exit status {status}")
    if problems:
        sys.exit(f"{what}: not gathered, {len(problems)} of {count} tasks did not succeed "
                 f"(their SLURM output files tell why):\n  " + "\n  ".join(problems))


def point_parameters(base_text, keys, row, base_path="base"):
    """The base parameter file with the varied keys' values replaced, every line in its place.

    The program reads its keys in a fixed order, so lines are replaced, never added or moved.
    """
    lines = base_text.split("\n")
    for key in keys:
        places = [i for i, line in enumerate(lines) if line.split(maxsplit=1)[:1] == [key]]
        if len(places) != 1:
            raise SweepError(f"{base_path}: key {key} must stand on exactly one line")
        lines[places[0]] = f"{key} {row[key]}"
    return "\n".join(lines)


def count_chunks(point_count, chunk_size):
    return -(-point_count // chunk_size)


def check_chunk_size(chunk_size):
    if chunk_size < 1:
        raise SweepError(f"the chunk size must be at least 1, not {chunk_size}")
    return chunk_size


def chunk_rows(rows, chunk_size, chunk):
    """The rows of chunk number `chunk` (from 1): the table's rows taken chunk_size at a time."""
    check_chunk_size(chunk_size)
    chunks = count_chunks(len(rows), chunk_size)
    if not 1 <= chunk <= chunks:
        raise SweepError(f"chunk {chunk} is outside 1..{chunks} "
                         f"({len(rows)} points, {chunk_size} a chunk)")
    return rows[(chunk - 1) * chunk_size:chunk * chunk_size]


def chunk_of_row(row_index, chunk_size):
    """The chunk holding the row at row_index (from 0)."""
    return row_index // chunk_size + 1


class Sweep:
    """What every point of a sweep is made from: the settle binary, the base parameter file, the
    varied keys, the base seed and the sweep's folder. A point is fixed by its row."""

    def __init__(self, base_path, keys, base_seed, folder, settle=None):
        with open(base_path) as f:
            self.base_text = f.read()
        self.base_path, self.keys = base_path, keys
        self.base_seed, self.folder, self.settle = int(base_seed), folder, settle

    def point_folder(self, row):
        return os.path.join(self.folder, f"point_{row['point']}")

    def plan(self, row):
        """The point's parameter file, its seed and the stamp its complete outputs carry."""
        parameters = point_parameters(self.base_text, self.keys, row, self.base_path)
        seed = sweep_seed(self.base_seed, row["point"])
        stamp = hashlib.sha256(f"{parameters}\n--seed {seed}\n".encode()).hexdigest()
        return parameters, seed, stamp

    def state(self, row, stamp):
        """None when the point is complete (every output there and its stamp that of its row),
        else why not."""
        folder = self.point_folder(row)
        if read_text(os.path.join(folder, STAMP)) == stamp + "\n":
            missing = [name for name in POINT_OUTPUTS
                       if not os.path.isfile(os.path.join(folder, name))]
            if not missing:
                return None
            return f"outputs missing ({', '.join(missing)})"
        failure = read_text(os.path.join(folder, FAILED))
        if failure is not None:
            return f"failed, {failure.strip()} (its standard error: {folder}/stderr.txt)"
        if not os.path.isdir(folder):
            return "not run"
        return "incomplete or out of date (cut off, or its row changed since it ran)"

    def run_point(self, row):
        """Runs the point unless it is complete; None on success, else what went wrong."""
        parameters, seed, stamp = self.plan(row)
        if self.state(row, stamp) is None:
            return None
        folder = self.point_folder(row)
        os.makedirs(folder, exist_ok=True)
        # The stamp goes first and comes back last, so a point cut off half way is never taken
        # for complete. A job cancelled while it wrote leaves that write's temporary behind (a
        # cancelled point's failure record, above all, which a success never writes again), and
        # a program killed outright (SIGKILL, the out-of-memory killer) leaves its own, which its
        # next run, under another process number, would not replace.
        for name in (STAMP, FAILED):
            remove_if_present(os.path.join(folder, name))
        for name in os.listdir(folder):
            if name.endswith(TEMPORARY_SUFFIX) or SETTLE_TEMPORARY in name:
                remove_if_present(os.path.join(folder, name))
        write_text(os.path.join(folder, "params.ini"), parameters)
        with open(os.devnull) as stdin, open(os.path.join(folder, "console.txt"), "w") as out, \
                open(os.path.join(folder, "stderr.txt"), "w") as err:
            try:
                status = subprocess.run([self.settle, "--seed", seed, "params.ini", "settle.txt"],
                                        cwd=folder, stdin=stdin, stdout=out,
                                        stderr=err).returncode
            except OSError as error:
                print(f"cannot start {self.settle}: {error.strerror}", file=err)
                status = 127
        if status != 0:
            write_text(os.path.join(folder, FAILED), f"exit status {status}\n")
            return f"failed, exit status {status} (its standard error: {folder}/stderr.txt)"
        write_text(os.path.join(folder, "seed.txt"), seed + "\n")
        write_text(os.path.join(folder, STAMP), stamp + "\n")
        return None

    def run_chunk(self, rows, manifest_path, log):
        """Runs every point of a chunk that is not complete; returns the number that failed.

        A failing point does not stop the others. The manifest (each point with its stamp) is
        written once all are complete.
        """
        failed = 0
        for row in rows:
            problem = self.run_point(row)
            if problem is not None:
                failed += 1
                print(f"point {row['point']}: {problem}", file=log)
        if failed:
            print(f"{failed} of {len(rows)} points of this chunk failed", file=log)
            return failed
        manifest = "".join(f"{row['point']}\t{self.plan(row)[2]}\n" for row in rows)
        write_text(manifest_path, manifest)
        return 0

    def problems(self, rows, chunk_size):
        """(point, chunk, why) for every point of the table that is not complete."""
        found = []
        for index, row in enumerate(rows):
            problem = self.state(row, self.plan(row)[2])
            if problem is not None:
                found.append((row["point"], chunk_of_row(index, chunk_size), problem))
        return found


STAMP = "stamp.txt"
FAILED = "failed.txt"
TEMPORARY_SUFFIX = ".part"
# What the program puts in the names of the temporaries it writes its outputs to.
SETTLE_TEMPORARY = ".settle-tmp-"
POINT_OUTPUTS = ("params.ini", "settle.txt", "larv_hab.txt", "d_matrix.txt", "console.txt",
                 "stderr.txt", "seed.txt")


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def write_text(path, text):
    """Writes through a temporary beside the file, so a reader never sees half a file."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    temporary = path + TEMPORARY_SUFFIX
    with open(temporary, "w", newline="") as f:
        f.write(text)
    os.replace(temporary, path)


def remove_if_present(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def read_tsv(path, delimiter="\t"):
    with open(path, newline="") as f:
        return list(csv.reader(f, delimiter=delimiter))


def shared_seed_message(runs, what):
    """The message that refuses (id, seed) runs two of which share a seed, naming the first two;
    None when none do.

    Seeds are 31-bit, so among many runs two share one by chance (about 2 % of base seeds at
    10,000 points, 44 % at 50,000): such a set must be refused, since two points would then be
    one random stream."""
    first = {}
    for run_id, seed in runs:
        if seed in first:
            return (f"{what}: two runs share a seed ({first[seed]} and {run_id}, seed {seed}); "
                    "choose another base seed")
        first[seed] = run_id
    return None


def sweep_seed(base_seed, point):
    return str(derive_seed(base_seed, "sweep", point))


def fit_seed(base_seed, fit):
    return str(derive_seed(base_seed, "fit", fit))


def sweep_seeds(base_seed, rows):
    return [(row["point"], sweep_seed(base_seed, row["point"])) for row in rows]


def fit_seeds(base_seed, count):
    return [(str(fit), fit_seed(base_seed, fit)) for fit in range(1, count + 1)]


def check_distinct_seeds(runs, what):
    message = shared_seed_message(runs, what)
    if message:
        sys.exit(message)


def gather_sweep(sweep, keys, rows, chunk_size, out_path):
    """One long table: point, the varied values, the seed, then every statistics column.

    Every point must be complete (its outputs there, with the stamp of its row); otherwise
    nothing is written and the message names each point that is not, and the chunks to run
    again.
    """
    problems = sweep.problems(rows, chunk_size)
    if problems:
        chunks = sorted({chunk for _, chunk, _ in problems})
        raise SweepError(
            f"sweep: not gathered, {len(problems)} of {len(rows)} points are not complete:\n  "
            + "\n  ".join(f"point {point} (chunk {chunk}): {why}" for point, chunk, why in problems)
            + f"\nchunks to run again: {','.join(map(str, chunks))}")
    header, table, seeds = None, [], []
    for row in rows:
        seed = sweep.plan(row)[1]
        seeds.append((row["point"], seed))
        stats = read_tsv(os.path.join(sweep.point_folder(row), "settle.txt"), delimiter=" ")
        header = ["point"] + keys + ["seed"] + stats[0]
        table += [[row["point"]] + [row[k] for k in keys] + [seed] + line for line in stats[1:]]
    check_distinct_seeds(seeds, "sweep")
    write_tsv(out_path, header, table)


def gather_fits(fits_folder, count, estimates_path, summary_path):
    """The reports of all fits in one table, and the mean and spread of each estimate."""
    if count < 1:
        raise SweepError(f"fits: the number of fits must be at least 1, not {count}")
    header, table = None, []
    for fit in range(1, count + 1):
        report = read_tsv(os.path.join(fits_folder, f"fit_{fit}", "report.tsv"))
        header = ["fit"] + report[0]
        table.append([str(fit)] + report[1])
    check_distinct_seeds([(row[0], row[header.index("seed")]) for row in table], fits_folder)
    write_tsv(estimates_path, header, table)
    quantities = ["best_value"] + header[header.index("lamda_ad"):]
    summary = []
    for name in quantities:
        values = [float(row[header.index(name)]) for row in table]
        summary.append([name, repr_real(mean(values)), repr_real(sd(values)), str(len(values))])
    write_tsv(summary_path, ["quantity", "mean", "sd", "fits"], summary)


def mean(values):
    return sum(values) / len(values)


def sd(values):
    if len(values) < 2:
        return math.nan
    m = mean(values)
    return math.sqrt(sum((v - m) ** 2 for v in values) / (len(values) - 1))


def repr_real(value):
    return "nan" if math.isnan(value) else repr(value)


def write_tsv(path, header, rows):
    """Writes through a temporary beside the file, so a failed gather leaves no table."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    temporary = path + TEMPORARY_SUFFIX
    with open(temporary, "w", newline="") as f:
        writer = csv.writer(f, delimiter="\t", lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)
    os.replace(temporary, path)


def sweep_from_environment():
    """The sweep of the job-array scripts: settings from the environment, with the example's
    values (those of workflows/config.yaml) as defaults, relative to the repository's top
    folder."""
    env = os.environ.get
    keys, rows = read_points(env("POINTS", "workflows/points.tsv"))
    settle = os.path.abspath(env("SETTLE", "build/settle"))
    sweep = Sweep(env("BASE", "examples/default.ini"), keys, env("BASE_SEED", "20261222"),
                  os.path.join(env("OUT", "results"), "sweep"), settle)
    return sweep, keys, rows, check_chunk_size(int(env("CHUNK", "100")))


def chunk_manifest(sweep_folder, chunk):
    return os.path.join(sweep_folder, "chunks", f"chunk_{chunk}.tsv")


def count_chunks_command(_):
    """count-chunks: the number of chunks, which is the number of tasks of the sweep's array; a
    sweep two of whose points share a seed is refused here, before its array is submitted."""
    sweep, _, rows, chunk_size = sweep_from_environment()
    check_distinct_seeds(sweep_seeds(sweep.base_seed, rows), "sweep")
    print(count_chunks(len(rows), chunk_size))


def run_chunk_command(args):
    """run-chunk CHUNK: one chunk of the sweep, as one job-array task runs it."""
    sweep, _, rows, chunk_size = sweep_from_environment()
    chunk = int(args[0])
    failed = sweep.run_chunk(chunk_rows(rows, chunk_size, chunk),
                             chunk_manifest(sweep.folder, chunk), sys.stderr)
    return 1 if failed else 0


def gather_sweep_command(args):
    """gather-sweep: the sweep's table, $OUT/sweep/statistics.tsv."""
    sweep, keys, rows, chunk_size = sweep_from_environment()
    gather_sweep(sweep, keys, rows, chunk_size, os.path.join(sweep.folder, "statistics.tsv"))


def main(argv):
    commands = {
        "seed": lambda a: print(derive_seed(int(a[0]), a[1], a[2])),
        "count-chunks": count_chunks_command,
        "check-tasks": lambda a: check_tasks(a[0], int(a[1]), a[2]),
        "run-chunk": run_chunk_command,
        "gather-sweep": gather_sweep_command,
        "gather-fits": lambda a: gather_fits(a[0], int(a[1]), a[2], a[3]),
    }
    if len(argv) < 2 or argv[1] not in commands:
        sys.exit("usage: settle_workflow.py {" + ",".join(commands) + "} ARGS...")
    try:
        sys.exit(commands[argv[1]](argv[2:]))
    except SweepError as error:
        sys.exit(str(error))


if __name__ == "__main__":
    main(sys.argv)
