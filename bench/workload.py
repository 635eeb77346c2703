#!/usr/bin/env python3
"""Makes the benchmark's inputs with ImageMagick: 1920x1080 RGBA 8-bit screenshots,
mostly editor pages (light monospace text on a dark background with a side bar),
every fourth a photo-like plasma frame. The same count always gives the same files."""

import os
import subprocess
import sys

CONVERT = "/usr/bin/convert"  # the real ImageMagick, not a wrapper earlier in PATH
WIDTH, HEIGHT = 1920, 1080

WORDS = ("return if else for while const auto std vector string size_t uint8_t int void "
         "static struct class namespace template typename include define rows width height "
         "encoder block deflate filter window buffer stream error result status entry path "
         "file header image chunk palette threads queue mutex lock push_back emplace_back "
         "begin end data size resize reserve memcpy fwrite fflush fopen fclose").split()


class Lcg:
    """A fixed generator, so the pages do not depend on Python's random module."""

    def __init__(self, seed):
        self.state = (seed * 2654435761 + 12345) & 0xFFFFFFFF

    def next(self, bound):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % bound


def code_lines(rng, count):
    lines = []
    depth = 0
    for _ in range(count):
        kind = rng.next(10)
        if kind == 0:
            lines.append("")
            continue
        if kind == 1 and depth > 0:
            depth -= 1
            lines.append("    " * depth + "}")
            continue
        words = [WORDS[rng.next(len(WORDS))] for _ in range(2 + rng.next(9))]
        text = " ".join(words)
        if kind == 2 and depth < 4:
            lines.append("    " * depth + text + " {")
            depth += 1
        elif kind == 3:
            lines.append("    " * depth + "// " + text)
        else:
            lines.append("    " * depth + text + "(" + words[0] + ", " + str(rng.next(4096)) + ");")
    return lines


def text_page(path, index):
    rng = Lcg(index)
    body = code_lines(rng, 48)
    numbers = [str(rng.next(900) + 1 + k) for k in range(48)]
    tree = []
    for k in range(40):
        name = WORDS[rng.next(len(WORDS))] + ("/" if rng.next(5) == 0 else "." + ("cpp", "h", "txt")[rng.next(3)])
        tree.append("  " * rng.next(3) + name)
    # The text goes on the command line: ImageMagick's policy forbids reading it from @files.
    files = {"body": "\n".join(body), "numbers": "\n".join(numbers), "tree": "\n".join(tree)}
    title = "%s.cpp - project - Editor" % WORDS[index % len(WORDS)]
    cmd = [CONVERT, "-size", "%dx%d" % (WIDTH, HEIGHT), "xc:#1e1e1e",
           "-fill", "#252526", "-draw", "rectangle 0,0 299,%d" % (HEIGHT - 1),
           "-fill", "#2d2d2d", "-draw", "rectangle 300,0 %d,34" % (WIDTH - 1),
           "-fill", "#007acc", "-draw", "rectangle 0,%d %d,%d" % (HEIGHT - 24, WIDTH - 1, HEIGHT - 1),
           "-font", "DejaVu-Sans-Mono", "-pointsize", "15", "-interline-spacing", "2",
           "-fill", "#cccccc", "-annotate", "+16+60", files["tree"],
           "-fill", "#858585", "-annotate", "+312+60", files["numbers"],
           "-fill", "#d4d4d4", "-annotate", "+372+60", files["body"],
           "-fill", "#ffffff", "-annotate", "+312+23", title,
           "-annotate", "+10+%d" % (HEIGHT - 7), "main  Ln %d, Col %d  UTF-8  C++" % (index + 1, 4 * index + 1),
           "PNG32:" + path]
    subprocess.run(cmd, check=True)


def photo_frame(path, index):
    cmd = [CONVERT, "-size", "%dx%d" % (WIDTH, HEIGHT), "-seed", str(1000 + index), "plasma:fractal",
           "-blur", "0x1", "PNG32:" + path]
    subprocess.run(cmd, check=True)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: workload.py FOLDER COUNT")
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    for index in range(count):
        path = os.path.join(folder, "shot-%03d.png" % index)
        if os.path.exists(path):
            continue
        if index % 4 == 3:
            photo_frame(path, index)
        else:
            text_page(path, index)
        print(path, flush=True)


if __name__ == "__main__":
    main()
