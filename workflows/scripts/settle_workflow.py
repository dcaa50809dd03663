"""Shared pieces of the sweep and replicate-fit workflows: seeds, point parameter files, gathering.

Used by the Snakefile and, for clusters without Snakemake, by the job-array scripts; standard
library only, so it runs on any Python 3.
"""
import csv
import hashlib
import math
import os
import sys

MAX_SEED = 2147483647


def derive_seed(base_seed, kind, run_id):
    """A seed for one run, fixed by the base seed, the kind of run and its id.

    Runs started in the same second would otherwise share one random stream, and their
    "replicates" would be copies.
    """
    digest = hashlib.sha256(f"{base_seed}/{kind}/{run_id}".encode()).digest()
    return int.from_bytes(digest[:8], "big") % (MAX_SEED + 1)


def read_points(path):
    """The sweep's points: (varied keys, list of rows), each row a dict with its point id."""
    with open(path, newline="") as f:
        reader = csv.DictReader(f, delimiter="\t")
        keys = [k for k in reader.fieldnames if k != "point"]
        rows = []
        for number, row in enumerate(reader, start=1):
            row = {k: v.strip() for k, v in row.items()}
            row.setdefault("point", str(number))
            if not row["point"]:
                row["point"] = str(number)
            rows.append(row)
    ids = [r["point"] for r in rows]
    if len(set(ids)) != len(ids):
        sys.exit(f"{path}: point ids must be distinct")
    return keys, rows


def point_row(points_path, point_id):
    keys, rows = read_points(points_path)
    for row in rows:
        if row["point"] == str(point_id):
            return keys, row
    sys.exit(f"{points_path}: no point {point_id}")


def point_id_of_task(points_path, task_index):
    """The id of the point in row task_index (1-based) of the table, for a job-array task."""
    _, rows = read_points(points_path)
    if not 1 <= task_index <= len(rows):
        sys.exit(f"{points_path}: task {task_index} is outside rows 1..{len(rows)}")
    return rows[task_index - 1]["point"]


def count_points(points_path):
    return len(read_points(points_path)[1])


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


def write_point_parameters(base_path, points_path, point_id, out_path):
    """The base parameter file with the varied keys' values replaced, every line in its place.

    The program reads its keys in a fixed order, so lines are replaced, never added or moved.
    """
    keys, row = point_row(points_path, point_id)
    with open(base_path) as f:
        lines = f.read().split("\n")
    for key in keys:
        places = [i for i, line in enumerate(lines) if line.split(maxsplit=1)[:1] == [key]]
        if len(places) != 1:
            sys.exit(f"{base_path}: key {key} must stand on exactly one line")
        lines[places[0]] = f"{key} {row[key]}"
    os.makedirs(os.path.dirname(out_path) or ".", exist_ok=True)
    with open(out_path, "w") as f:
        f.write("\n".join(lines))


def read_tsv(path, delimiter="\t"):
    with open(path, newline="") as f:
        return list(csv.reader(f, delimiter=delimiter))


def check_distinct_seeds(seeds, what):
    if len(set(seeds)) != len(seeds):
        sys.exit(f"{what}: two runs share a seed; choose another base seed")


def gather_sweep(points_path, sweep_folder, out_path):
    """One long table: point, the varied values, the seed, then every statistics column."""
    keys, rows = read_points(points_path)
    header, table, seeds = None, [], []
    for row in rows:
        folder = os.path.join(sweep_folder, f"point_{row['point']}")
        with open(os.path.join(folder, "seed.txt")) as f:
            seed = f.read().strip()
        seeds.append(seed)
        stats = read_tsv(os.path.join(folder, "settle.txt"), delimiter=" ")
        header = ["point"] + keys + ["seed"] + stats[0]
        table += [[row["point"]] + [row[k] for k in keys] + [seed] + line for line in stats[1:]]
    check_distinct_seeds(seeds, points_path)
    write_tsv(out_path, header, table)


def gather_fits(fits_folder, count, estimates_path, summary_path):
    """The reports of all fits in one table, and the mean and spread of each estimate."""
    header, table = None, []
    for fit in range(1, count + 1):
        report = read_tsv(os.path.join(fits_folder, f"fit_{fit}", "report.tsv"))
        header = ["fit"] + report[0]
        table.append([str(fit)] + report[1])
    check_distinct_seeds([row[header.index("seed")] for row in table], fits_folder)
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
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", newline="") as f:
        writer = csv.writer(f, delimiter="\t", lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)


def main(argv):
    commands = {
        "seed": lambda a: print(derive_seed(int(a[0]), a[1], a[2])),
        "point-of-task": lambda a: print(point_id_of_task(a[0], int(a[1]))),
        "count-points": lambda a: print(count_points(a[0])),
        "check-tasks": lambda a: check_tasks(a[0], int(a[1]), a[2]),
        "point-parameters": lambda a: write_point_parameters(a[0], a[1], a[2], a[3]),
        "gather-sweep": lambda a: gather_sweep(a[0], a[1], a[2]),
        "gather-fits": lambda a: gather_fits(a[0], int(a[1]), a[2], a[3]),
    }
    if len(argv) < 2 or argv[1] not in commands:
        sys.exit("usage: settle_workflow.py {" + ",".join(commands) + "} ARGS...")
    commands[argv[1]](argv[2:])


if __name__ == "__main__":
    main(sys.argv)
