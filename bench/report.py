#!/usr/bin/env python3
"""Turns bench/run.sh's measurements into tables (printed, and saved as
results.md) and a plot: time and peak memory against the number of
screenshots, and every workload's wall time against the peers'."""

import csv
import os
import platform
import subprocess
import sys
import time

PEERS = ["libvips", "imagemagick", "graphicsmagick"]
TOOLS = ["quorvel-join"] + PEERS
LABELS = {
    "quorvel-join": "quorvel-join",
    "libvips": "libvips `arrayjoin` (`filter=all`)",
    "imagemagick": "ImageMagick `convert -append`",
    "graphicsmagick": "GraphicsMagick `gm convert -append`",
    "libpng": "single-threaded libpng join (reference)",
    "quorvel-recompress": "quorvel-join `--recompress` (every row deflated anew)",
    "inflate-floor": "only inflating the inputs' streams on all cores (the floor)",
    "quorvel-overlap": "quorvel-join --overlap (stitched)",
    "quorvel-pages": "quorvel-join `--pages 5000`",
    "quorvel-pages-recompress": "quorvel-join `--pages 5000 --recompress` (every row deflated anew)",
    "libvips-pages": "libvips `arrayjoin` into one strip, then `crop` per page",
    "quorvel-strip": "quorvel-join, the same join as one image",
    "imagemagick-pages": "ImageMagick `convert -append -crop 100%x5000 +repage`",
    "quorvel-chapters": "quorvel-join `--each --pages 5000`",
    "libvips-chapters": "a shell loop of libvips `arrayjoin`, then `crop` per page",
    "imagemagick-chapters": "a shell loop of ImageMagick `convert -append +repage -crop 800x5000 +repage`",
}
PAGE_TOOLS = ["quorvel-pages", "quorvel-pages-recompress", "quorvel-strip", "libvips-pages", "imagemagick-pages"]
CHAPTER_TOOLS = ["quorvel-chapters", "libvips-chapters", "imagemagick-chapters"]
WORKLOADS = {
    "screenshots": "screenshots of 1920x1080 RGBA 8-bit (three of every four editor pages, light monospace text "
                   "on a dark background with a side bar; every fourth an ImageMagick `plasma:fractal` frame)",
    "labels": "labels of 300x40 RGB 8-bit (strips of code cut from the editor pages)",
    "photos": "photo-like images of 4000x3000 RGB 16-bit (plasma frames scaled up smoothly, with sensor-like noise)",
    "palette": "palette screenshots of 1920x1080, 8-bit indices into one shared 256-colour palette",
    "interlaced": "interlaced (Adam7) RGBA 8-bit images of 1024x768 cut from the screenshots; interlaced output",
    "across": "screenshots of 1920x1080 RGBA 8-bit side by side (`quorvel-join -x`, `vips arrayjoin` across, "
              "`convert +append`, `gm convert +append`)",
    "overlap": "screenshots of 1920x1080 RGBA 8-bit of one tall page taken while scrolling, 700 rows apart, "
               "stitched with `--overlap` against the plain join of the same files",
    "pages": "screenshots of 1920x1080 RGBA 8-bit written as pages of at most 5,000 rows",
    "chapters": "pages of 800x1280 RGB 8-bit in chapter folders (p1.png, p2.png, ...; 20 folders of 60 unless "
                "`--chapters` says otherwise), each folder into pages of at most 5,000 rows",
    "scaled": "4:3 screenshots of widths from 720 to 1440 RGBA 8-bit, each scaled to 1080 wide "
              "(`quorvel-join --width 1080`; `vips thumbnail` per image, then `arrayjoin`; "
              "`convert -resize 1080x -append`; `gm convert -resize 1080x -append`)",
    "icons": "icons of 16 to 256 pixels square in mixed formats (4-bit and 8-bit palettes, one with tRNS, grey 8 "
             "and 16, grey with alpha, RGB, RGBA 8 and 16), each kept whole (`quorvel-join --format auto --size max`, "
             "`convert -background none -append` into 16-bit RGBA)",
    "jpeg": "webtoon pages of 800x1280 as JPEG (quality 90) into PNG pages of 5,000 rows (`quorvel-join --pages 5000 "
            "--cut exact`; `vips arrayjoin` into one strip, then `vips crop` for each page; "
            "`convert -append +repage -crop 800x5000 +repage`)",
    "webp": "screenshots of 1920x1080 as lossy WebP (`cwebp -noalpha -q 90`) into PNG pages of 5,000 rows, as for the JPEG pages",
}
# One 1920x1080 RGBA shot: what stitching may hold beyond the plain join.
SHOT_MIB = 1920 * 1080 * 4 / 1048576.0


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
            key = (r["workload"], r["tool"], int(r["inputs"]))
            rows.setdefault(key, []).append(r)
    summary = {}
    for key, runs in rows.items():
        # The fastest run: other work on a shared machine only ever slows a run
        # down, so the best one is the least disturbed. Every figure of a row
        # comes from that one real run.
        runs.sort(key=lambda r: float(r["wall_s"]))
        best = runs[0]
        summary[key] = {
            "wall": float(best["wall_s"]),
            "cpu": float(best["user_s"]) + float(best["sys_s"]),
            "rss": int(best["maxrss_kb"]) / 1024.0,
            "bytes": int(best["bytes"]),
            "runs": len(runs),
            "walls": [float(r["wall_s"]) for r in runs],
        }
    return summary


def load_notes(path):
    """Lines WORKLOAD,TOOL,INPUTS,TEXT: a peer's refusal, or the icons an output holds."""
    notes = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split(",", 3)
                if len(parts) == 4:
                    notes[(parts[0], parts[1], int(parts[2]))] = parts[3]
    return notes


def load_sizes(path):
    sizes = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    sizes[parts[0]] = int(parts[1])
    return sizes


def tool_table(out, s, workload, n, tools, refused=None, base="quorvel-join"):
    q = s[(workload, base, n)]
    refused = refused or {}
    out("| tool | wall time | CPU time | peak memory | output size | %s's wall time ÷ this | %s's peak memory ÷ this |"
        % (LABELS[base], LABELS[base]))
    out("|---|---:|---:|---:|---:|---:|---:|")
    for tool in tools:
        r = s.get((workload, tool, n))
        if r is None:
            if (workload, tool, n) in refused:
                out("| %s | refused: %s | | | | | |" % (LABELS[tool], refused[(workload, tool, n)].replace("|", "/")))
            continue
        label = LABELS[tool].replace("-append", "+append") if workload == "across" else LABELS[tool]
        out("| %s | %.2f s | %.2f s | %.1f MiB | %.2f MB | %.2f | %.3f |" % (
            label, r["wall"], r["cpu"], r["rss"], r["bytes"] / 1e6, q["wall"] / r["wall"], q["rss"] / r["rss"]))
    out("")


def page_section(out, s, n, checks):
    p = s.get(("pages", "quorvel-pages", n))
    if p is None:
        return
    out("## Pages: %d %s" % (n, WORKLOADS["pages"]))
    out("")
    tool_table(out, s, "pages", n, PAGE_TOOLS, base="quorvel-pages")
    strip, m = s.get(("pages", "quorvel-strip", n)), s.get(("pages", "imagemagick-pages", n))
    if strip:
        checks.append(("pages", "wall time within 1.1 x the same join without --pages",
                       "%.2f x" % (p["wall"] / strip["wall"]), p["wall"] <= 1.1 * strip["wall"]))
    if m:
        checks.append(("pages", "wall time at most 0.12 x ImageMagick's -append -crop",
                       "%.2f x" % (p["wall"] / m["wall"]), p["wall"] <= 0.12 * m["wall"]))


def chapter_section(out, s, n, checks):
    q = s.get(("chapters", "quorvel-chapters", n))
    if q is None:
        return
    out("## Chapters: %d %s" % (n, WORKLOADS["chapters"]))
    out("")
    tool_table(out, s, "chapters", n, CHAPTER_TOOLS, base="quorvel-chapters")
    v, m = s.get(("chapters", "libvips-chapters", n)), s.get(("chapters", "imagemagick-chapters", n))
    if v:
        checks.append(("chapters", "wall time at most 0.25 x the libvips loop",
                       "%.2f x" % (q["wall"] / v["wall"]), q["wall"] <= 0.25 * v["wall"]))
    if m:
        checks.append(("chapters", "wall time at most 0.15 x the ImageMagick loop",
                       "%.2f x" % (q["wall"] / m["wall"]), q["wall"] <= 0.15 * m["wall"]))
    checks.append(("chapters", "peak memory under 64 MiB", "%.1f MiB" % q["rss"], q["rss"] < 64.0))


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: report.py RESULTS.csv MAIN_COUNT LIBPNG_SIZES SAVE_FOLDER|'' VERSION")
    path, main_n, sizes_path, save_to, version = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    s = load(path)
    sizes = load_sizes(sizes_path)
    refused = load_notes(os.path.join(os.path.dirname(path), "refused.txt"))
    held = load_notes(os.path.join(os.path.dirname(path), "held.txt"))
    workloads = [w for w in WORKLOADS if any(k[0] == w for k in s)]
    if not workloads:
        sys.exit("report: no measurements")

    lines = []
    out = lines.append
    out("# Benchmark results")
    out("")
    out("Measured by `bench/run.sh` on %s: %s, %d cores, %s; %s." % (
        time.strftime("%Y-%m-%d"), cpu_model(), os.cpu_count() or 0, platform.platform(terse=True), version))
    out("Peers: %s; %s; %s. zlib, libdeflate and libpng from Debian 12." % (
        first_line(["/usr/bin/vips", "--version"]),
        first_line(["/usr/bin/convert", "-version"]).replace("Version: ", ""),
        first_line(["/usr/bin/gm", "version"])))
    out("")
    out("Each tool ran several times per workload, interleaved; the fastest run of each is shown "
        "(other work on the machine only slows a run down; every run is listed at the end). "
        "Times and peak memory (maximum resident set size) from `/usr/bin/time -v`.")
    out("")

    checks = []
    for w in workloads:
        ns = sorted({k[2] for k in s if k[0] == w})
        n = main_n if w == "screenshots" and main_n in ns else max(ns)
        if w == "pages":
            page_section(out, s, n, checks)
            continue
        if w == "chapters":
            chapter_section(out, s, n, checks)
            continue
        q = s.get((w, "quorvel-join", n))
        if q is None:
            continue
        out("## %s: %d %s" % (w.capitalize(), n, WORKLOADS[w]))
        out("")
        extra = {"screenshots": ["libpng", "quorvel-recompress", "inflate-floor"],
                 "overlap": ["quorvel-overlap"]}.get(w, [])
        tool_table(out, s, w, n, TOOLS + extra, refused)
        kept = [(t, held[(w, t, n)]) for t in TOOLS if (w, t, n) in held]
        if kept:
            out("Icons shown exactly (every sample at 16 bits): %s." % "; ".join("%s %s" % k for k in kept))
            out("")
        base = sizes.get(w)
        delta = None
        if base:
            delta = (q["bytes"] - base) / base * 100.0
            out("Output size: quorvel-join %d bytes, libpng's default encoding of the same rows %d bytes (%+.2f%%)."
                % (q["bytes"], base, delta))
            out("")
        v, m = s.get((w, "libvips", n)), s.get((w, "imagemagick", n))
        if w == "screenshots":
            if v:
                checks.append((w, "wall time at most 0.10 x libvips", "%.2f x" % (q["wall"] / v["wall"]),
                               q["wall"] <= 0.10 * v["wall"]))
            if m:
                checks.append((w, "wall time at most 0.05 x ImageMagick", "%.2f x" % (q["wall"] / m["wall"]),
                               q["wall"] <= 0.05 * m["wall"]))
            f = s.get((w, "inflate-floor", n))
            if f:
                checks.append((w, "wall time at most 1.4 x only inflating the inputs", "%.2f x" % (q["wall"] / f["wall"]),
                               q["wall"] <= 1.4 * f["wall"]))
            own = sizes.get("screenshots-inputs")
            if own:
                over = (q["bytes"] - own) / own * 100.0
                checks.append((w, "output at most 1% above the inputs' IDAT bytes", "%+.2f %%" % over, over <= 1.0))
            checks.append((w, "peak memory at most 64 MiB (%d inputs)" % n, "%.1f MiB" % q["rss"], q["rss"] <= 64.0))
            if len(ns) > 1:
                lo, hi = s.get((w, "quorvel-join", ns[0])), s.get((w, "quorvel-join", ns[-1]))
                peak = max(s[(w, "quorvel-join", k)]["rss"] for k in ns)
                growth = (hi["rss"] - lo["rss"]) / lo["rss"] * 100.0
                checks.append((w, "peak memory at most 64 MiB and flat from %d to %d inputs" % (ns[0], ns[-1]),
                               "%.1f -> %.1f MiB (%+.1f %%)" % (lo["rss"], hi["rss"], growth),
                               peak <= 64.0 and growth < 10.0))
                out("### Against the number of inputs")
                out("")
                present = [t for t in TOOLS if any((w, t, k) in s for k in ns)]
                out("| inputs | " + " | ".join("%s wall / peak" % t for t in present) + " |")
                out("|---:|" + "---:|" * len(present))
                for k in ns:
                    cells = []
                    for tool in present:
                        r = s.get((w, tool, k))
                        cells.append("%.2f s / %.1f MiB" % (r["wall"], r["rss"]) if r else "–")
                    out("| %d | %s |" % (k, " | ".join(cells)))
                out("")
        elif w in ("jpeg", "webp"):
            if v:
                checks.append((w, "wall time at most 0.25 x libvips", "%.2f x" % (q["wall"] / v["wall"]),
                               q["wall"] <= 0.25 * v["wall"]))
            if m:
                checks.append((w, "wall time at most 0.15 x ImageMagick", "%.2f x" % (q["wall"] / m["wall"]),
                               q["wall"] <= 0.15 * m["wall"]))
            checks.append((w, "peak memory under 64 MiB", "%.1f MiB" % q["rss"], q["rss"] < 64.0))
        elif w == "overlap":
            o = s.get((w, "quorvel-overlap", n))
            if o:
                checks.append((w, "stitched wall time at most 1.2 x the plain join", "%.2f x" % (o["wall"] / q["wall"]),
                               o["wall"] <= 1.2 * q["wall"]))
                checks.append((w, "stitched peak memory at most the plain join's plus one shot",
                               "%.1f MiB vs %.1f MiB" % (o["rss"], q["rss"]), o["rss"] <= q["rss"] + SHOT_MIB))
        else:
            if v:
                checks.append((w, "wall time at most 0.5 x libvips", "%.2f x" % (q["wall"] / v["wall"]),
                               q["wall"] <= 0.5 * v["wall"]))
            if m:
                checks.append((w, "wall time at most 0.5 x ImageMagick", "%.2f x" % (q["wall"] / m["wall"]),
                               q["wall"] <= 0.5 * m["wall"]))
            if v:
                checks.append((w, "peak memory no more than libvips'", "%.1f MiB vs %.1f MiB" % (q["rss"], v["rss"]),
                               q["rss"] <= v["rss"]))

    out("## Targets")
    out("")
    out("| workload | target | measured | met |")
    out("|---|---|---:|:---:|")
    for w, name, value, ok in checks:
        out("| %s | %s | %s | %s |" % (w, name, value, "yes" if ok else "**no**"))
    out("")
    out("## Every run")
    out("")
    for w in workloads:
        for n in sorted({k[2] for k in s if k[0] == w}):
            runs = ["%s %s" % (t, ", ".join("%.2f" % x for x in sorted(s[(w, t, n)]["walls"])))
                    for t in TOOLS + ["libpng", "quorvel-recompress", "inflate-floor", "quorvel-overlap"] + PAGE_TOOLS
                    + CHAPTER_TOOLS if (w, t, n) in s]
            out("- %s, %d inputs, wall times (s): %s." % (w, n, "; ".join(runs)))
    out("")
    text = "\n".join(lines)
    print(text)

    if save_to:
        with open(os.path.join(save_to, "results.md"), "w") as f:
            f.write(text + "\n")
        plot(s, workloads, main_n, os.path.join(save_to, "plot.png"))


def plot(s, workloads, main_n, target):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    styles = {"quorvel-join": ("o-", "#1f77b4"), "libvips": ("s-", "#2ca02c"),
              "imagemagick": ("^-", "#d62728"), "graphicsmagick": ("v-", "#9467bd")}
    fig, (left, middle, right) = plt.subplots(1, 3, figsize=(16, 4.4))
    counts = sorted({k[2] for k in s if k[0] == "screenshots"})
    for tool in TOOLS:
        ns = [n for n in counts if ("screenshots", tool, n) in s]
        if not ns:
            continue
        marker, colour = styles[tool]
        left.plot(ns, [s[("screenshots", tool, n)]["wall"] for n in ns], marker, color=colour, label=tool)
        middle.plot(ns, [s[("screenshots", tool, n)]["rss"] for n in ns], marker, color=colour, label=tool)
    left.set_title("Screenshots: wall time")
    left.set_xlabel("inputs (1920x1080 RGBA)")
    left.set_ylabel("seconds")
    middle.set_title("Screenshots: peak memory (max RSS)")
    middle.set_xlabel("inputs (1920x1080 RGBA)")
    middle.set_ylabel("MiB (log scale)")
    middle.set_yscale("log")
    for ax in (left, middle):
        if counts:
            ax.set_xticks(counts)
        ax.grid(True, alpha=0.3)
        ax.legend()

    # Every workload: wall time relative to libvips', one bar per tool.
    names = []
    for w in workloads:
        if w in ("pages", "chapters"):  # their peers differ: in the tables only
            continue
        ns = sorted({k[2] for k in s if k[0] == w})
        n = main_n if w == "screenshots" and main_n in ns else max(ns)
        names.append((w, n))
    width = 0.8 / len(TOOLS)
    for i, tool in enumerate(TOOLS):
        xs, ys = [], []
        for j, (w, n) in enumerate(names):
            r, v = s.get((w, tool, n)), s.get((w, "libvips", n))
            if r and v:
                xs.append(j + (i - (len(TOOLS) - 1) / 2) * width)
                ys.append(r["wall"] / v["wall"])
        if xs:
            right.bar(xs, ys, width, color=styles[tool][1], label=tool)
    right.set_xticks(range(len(names)))
    right.set_xticklabels(["%s\n(%d)" % (w, n) for w, n in names], fontsize=8)
    right.set_title("Every workload: wall time ÷ libvips'")
    right.set_ylabel("ratio (log scale)")
    right.set_yscale("log")
    right.axhline(1.0, color="#2ca02c", linewidth=0.8)
    right.grid(True, axis="y", alpha=0.3)
    right.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(target, dpi=100)


if __name__ == "__main__":
    main()
