#!/usr/bin/env python3
"""Turns bench/run.sh's measurements into a table (printed, and saved as
results.md) and a plot of time and peak memory against the number of inputs."""

import csv
import os
import platform
import statistics
import subprocess
import sys
import time

TOOLS = ["quorvel-join", "libvips", "imagemagick"]
LABELS = {
    "quorvel-join": "quorvel-join",
    "libvips": "libvips `arrayjoin` (`filter=all`)",
    "imagemagick": "ImageMagick `convert -append`",
    "libpng": "single-threaded libpng join (reference)",
}


def first_line(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, check=False).stdout
        return out.strip().splitlines()[0] if out.strip() else "?"
    except OSError:
        return "?"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "?"


def load(path):
    rows = {}
    with open(path) as f:
        for r in csv.DictReader(f):
            key = (r["tool"], int(r["inputs"]))
            rows.setdefault(key, []).append(r)
    summary = {}
    for key, runs in rows.items():
        # The fastest run: other work on a shared machine only ever slows a run
        # down, so the best one is the least disturbed. Every figure of a row
        # comes from that one real run.
        runs.sort(key=lambda r: float(r["wall_s"]))
        mid = runs[0]
        summary[key] = {
            "wall": float(mid["wall_s"]),
            "cpu": float(mid["user_s"]) + float(mid["sys_s"]),
            "rss": int(mid["maxrss_kb"]) / 1024.0,
            "bytes": int(mid["bytes"]),
            "runs": len(runs),
            "walls": [float(r["wall_s"]) for r in runs],
        }
    return summary


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: report.py RESULTS.csv MAIN_COUNT LIBPNG_BYTES SAVE_FOLDER|'' VERSION")
    path, main_n, libpng_bytes, save_to, version = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    s = load(path)
    counts = sorted({n for (_, n) in s})
    q = s.get(("quorvel-join", main_n))
    if q is None:
        sys.exit("report: no quorvel-join run on %d inputs" % main_n)

    lines = []
    out = lines.append
    out("# Benchmark results")
    out("")
    out("Measured by `bench/run.sh` on %s: %s, %d cores, %s; %s." % (
        time.strftime("%Y-%m-%d"), cpu_model(), os.cpu_count() or 0, platform.platform(terse=True), version))
    out("Peers: %s; %s. zlib and libpng from Debian 12." % (
        first_line(["/usr/bin/vips", "--version"]), first_line(["/usr/bin/convert", "-version"]).replace("Version: ", "")))
    out("")
    out("Workload: %d screenshots of 1920x1080 RGBA 8-bit (three of every four editor pages, light monospace "
        "text on a dark background with a side bar; every fourth an ImageMagick `plasma:fractal` frame), "
        "joined into one 1920x%d image. Each tool ran %d times, interleaved; the fastest run of each is shown "
        "(other work on the machine only slows a run down; every run is listed below). "
        "Times and peak memory (maximum resident set size) from `/usr/bin/time -v`."
        % (main_n, 1080 * main_n, q["runs"]))
    out("")
    out("| tool | wall time | CPU time | peak memory | output size | quorvel-join's wall time ÷ this | quorvel-join's peak memory ÷ this |")
    out("|---|---:|---:|---:|---:|---:|---:|")
    for tool in TOOLS + ["libpng"]:
        r = s.get((tool, main_n))
        if r is None:
            continue
        out("| %s | %.2f s | %.2f s | %.1f MiB | %.2f MB | %.2f | %.3f |" % (
            LABELS[tool], r["wall"], r["cpu"], r["rss"], r["bytes"] / 1e6, q["wall"] / r["wall"], q["rss"] / r["rss"]))
    out("")
    size_delta = (q["bytes"] - libpng_bytes) / libpng_bytes * 100.0
    out("Output size: quorvel-join %d bytes, libpng's default encoding of the same rows %d bytes (%+.2f%%)."
        % (q["bytes"], libpng_bytes, size_delta))
    out("")

    out("## Against the number of inputs")
    out("")
    out("| inputs | " + " | ".join("%s wall / peak" % t for t in TOOLS) + " |")
    out("|---:|" + "---:|" * len(TOOLS))
    for n in counts:
        cells = []
        for tool in TOOLS:
            r = s.get((tool, n))
            cells.append("%.2f s / %.1f MiB" % (r["wall"], r["rss"]) if r else "–")
        out("| %d | %s |" % (n, " | ".join(cells)))
    out("")

    out("## Targets")
    out("")
    v, m = s.get(("libvips", main_n)), s.get(("imagemagick", main_n))
    checks = []
    if v:
        checks.append(("wall time at most 0.6 x libvips", "%.2f x" % (q["wall"] / v["wall"]), q["wall"] <= 0.6 * v["wall"]))
    if m:
        checks.append(("wall time at most 0.3 x ImageMagick", "%.2f x" % (q["wall"] / m["wall"]), q["wall"] <= 0.3 * m["wall"]))
    checks.append(("output size within 1% of libpng's default encoding", "%+.2f %%" % size_delta, abs(size_delta) <= 1.0))
    checks.append(("peak memory at most 64 MiB (%d inputs)" % main_n, "%.1f MiB" % q["rss"], q["rss"] <= 64.0))
    lo, hi = s.get(("quorvel-join", min(counts))), s.get(("quorvel-join", max(counts)))
    if lo and hi and lo is not hi:
        growth = (hi["rss"] - lo["rss"]) / lo["rss"] * 100.0
        checks.append(("peak memory flat: grows less than 10%% from %d to %d inputs" % (min(counts), max(counts)),
                       "%.1f MiB -> %.1f MiB (%+.1f %%)" % (lo["rss"], hi["rss"], growth), growth < 10.0))
    out("| target | measured | met |")
    out("|---|---:|:---:|")
    for name, value, ok in checks:
        out("| %s | %s | %s |" % (name, value, "yes" if ok else "**no**"))
    out("")
    out("All wall times of the %d-input runs (s): %s." % (main_n, "; ".join(
        "%s %s" % (t, ", ".join("%.2f" % w for w in sorted(s[(t, main_n)]["walls"])))
        for t in TOOLS + ["libpng"] if (t, main_n) in s)))
    out("")
    text = "\n".join(lines)
    print(text)

    if save_to:
        with open(os.path.join(save_to, "results.md"), "w") as f:
            f.write(text + "\n")
        plot(s, counts, os.path.join(save_to, "plot.png"))


def plot(s, counts, target):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    styles = {"quorvel-join": ("o-", "#1f77b4"), "libvips": ("s-", "#2ca02c"), "imagemagick": ("^-", "#d62728")}
    for tool in TOOLS:
        ns = [n for n in counts if (tool, n) in s]
        marker, colour = styles[tool]
        left.plot(ns, [s[(tool, n)]["wall"] for n in ns], marker, color=colour, label=tool)
        right.plot(ns, [s[(tool, n)]["rss"] for n in ns], marker, color=colour, label=tool)
    left.set_title("Wall time")
    left.set_xlabel("inputs (1920x1080 RGBA)")
    left.set_ylabel("seconds")
    right.set_title("Peak memory (max RSS)")
    right.set_xlabel("inputs (1920x1080 RGBA)")
    right.set_ylabel("MiB (log scale)")
    right.set_yscale("log")
    for ax in (left, right):
        ax.set_xticks(counts)
        ax.grid(True, alpha=0.3)
        ax.legend()
    fig.tight_layout()
    fig.savefig(target, dpi=100)


if __name__ == "__main__":
    main()
