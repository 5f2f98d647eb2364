#!/usr/bin/env python3
"""Writes the benchmark corpora, deterministically (fixed seed, no network).

Usage: gen_corpus.py OUT_DIR [--smoke]

  site         20,000 files of ~8 KiB in ~2,000 nested folders, 90% templates
               with mixed extensions and case, a marked element per ~1.5 KiB
  dense        the same shape, a marked element per ~300 bytes, keys drawn
               from 700,000: about 330,000 keys, 17 MB of output
  project      a front-end project: 13,000 folders up to 16 deep, 44,000
               files, 40% of them templates of median 1.4 KiB (p99 48 KiB),
               the rest scripts, styles and images
  big          300 files of ~1 MiB
  adversarial  files of 32 MiB built against naive matchers
  adversarial2x  the same files at 64 MiB, to check that time is linear
  huge         one template of 1 GiB of ordinary markup, a marked element per
               ~2 KiB: memory must follow the longest element, not the file
  scale        1,000,000 templates of ~1.5 KiB, 100 to a folder, nested so
               that scale/g0/h0 holds 10,000 of them and scale/g0 100,000

--smoke makes every corpus tiny, to check that the tooling works.
-h or --help prints this and writes nothing.
"""
import os
import random
import sys

TEMPLATE_EXTS = [".html", ".HTML", ".htm", ".vue", ".Vue", ".php", ".jsx",
                 ".tsx", ".svelte", ".njk", ".hbs", ".ejs", ".erb", ".twig",
                 ".cshtml", ".liquid", ".astro", ".Html", ".PHP", ".jinja2"]
OTHER_EXTS = [".css", ".js", ".md", ".json", ".txt", ".svg"]
WORDS = ("the quick brown fox jumps over lazy dog bread bakery morning fresh "
         "flour water valley hills journal contact welcome back sign up news "
         "month read more nothing here yet find visit us oven crust rye wheat "
         "caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u00e0 la carte").split()
TAGS = ["p", "span", "h2", "h3", "a", "button", "label", "li", "td", "strong"]
# Class names and attributes as front-end code writes them, dashes and all,
# so that no byte of the marker is unnaturally rare.
CLASSES = ["site-header", "btn btn-primary", "col-md-6", "card__body--wide",
           "nav-item active", "text-muted", "grid-cell", "is-hidden", "row"]
ATTRS = ['aria-label="Close"', 'data-id="{n}"', 'role="button"',
         'data-track="click-{n}"', 'tabindex="0"', 'aria-hidden="true"',
         'href="/pages/item-{n}.html"', 'style="margin-top: 0.5rem"']


def sentence(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n))


def filler(rnd, size):
    """Markup without markers, about `size` bytes."""
    parts, total = [], 0
    while total < size:
        tag = rnd.choice(TAGS)
        attr = rnd.choice(ATTRS).replace("{n}", str(rnd.randrange(10**5)))
        piece = (f'<div class="{rnd.choice(CLASSES)}">\n  <{tag} {attr}>'
                 f"{sentence(rnd, rnd.randint(4, 14))}</{tag}>\n</div>\n")
        parts.append(piece)
        total += len(piece)
    return "".join(parts)


SLOT = "\x00key\x00"  # where each file gets keys of its own


def page(rnd, size, every):
    """A page of about `size` bytes with a marked element every ~`every` bytes."""
    parts, total = ["<!DOCTYPE html>\n<html>\n<body>\n"], 0
    while total < size:
        gap = filler(rnd, rnd.randint(every // 2, every * 3 // 2) - 80)
        key = SLOT
        if rnd.random() < 0.1:
            key += f" {SLOT}[title]"
        tag = rnd.choice(TAGS)
        marked = (f'<{tag} class="{rnd.choice(CLASSES)}" data-vorantel="{key}">\n      '
                  f"{sentence(rnd, rnd.randint(2, 9))}\n    </{tag}>\n")
        parts += [gap, marked]
        total += len(gap) + len(marked)
    parts.append("</body>\n</html>\n")
    return "".join(parts).encode()


def folders(rnd, count):
    dirs = [""]
    for i in range(count):
        parent = rnd.choice(dirs[-200:] if rnd.random() < 0.7 else dirs)
        if parent.count("/") >= 6:
            parent = ""
        dirs.append(f"{parent}{'d' if rnd.random() < 0.5 else 'D'}{i:04d}/")
    return dirs


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(out, rnd, files, dirs, size, every, keys):
    layout = folders(rnd, dirs)
    # Pages share their markup from a few hundred variants, as real sites
    # share layouts; keys are drawn afresh for every file.
    variants = [page(rnd, size, every).split(SLOT.encode()) for _ in range(256)]
    for i in range(files):
        d = rnd.choice(layout)
        if rnd.random() < 0.9:
            name = f"page{i:05d}{rnd.choice(TEMPLATE_EXTS)}"
        else:
            name = f"asset{i:05d}{rnd.choice(OTHER_EXTS)}"
        pieces = rnd.choice(variants)
        chosen = [rnd.choice(keys).encode() for _ in range(len(pieces) - 1)]
        data = b"".join(p for pair in zip(pieces, chosen + [b""]) for p in pair)
        write(os.path.join(out, d, name), data)


PROJECT_TEMPLATES = [".html", ".vue", ".tsx", ".jsx", ".svelte", ".hbs",
                     ".njk", ".php", ".astro", ".ejs"]
PROJECT_OTHERS = [".js", ".ts", ".mjs", ".css", ".scss", ".png", ".svg",
                  ".json", ".map", ".woff2"]


def project(out, rnd, files, dirs, keys):
    """A project's source tree: many small folders, few files in each."""
    layout = [""]
    depth = {"": 0}
    for i in range(dirs):
        # Mostly below a recent folder, so that branches grow deep.
        parent = rnd.choice(layout[-50:] if rnd.random() < 0.8 else layout)
        if depth[parent] >= 16:
            parent = ""
        d = f"{parent}{rnd.choice(['src', 'components', 'pages', 'lib', 'ui', 'x'])}{i:05d}/"
        layout.append(d)
        depth[d] = depth[parent] + 1
        os.makedirs(os.path.join(out, d), exist_ok=True)
    variants = [page(rnd, 256 << 10, 1536).split(SLOT.encode()) for _ in range(32)]
    for i in range(files):
        d = rnd.choice(layout)
        if rnd.random() < 0.4:
            # Log-normal sizes: median 1.4 KiB, 99th percentile 48 KiB.
            size = min(int(rnd.lognormvariate(7.27, 1.52)), 250 << 10)
            pieces, data = rnd.choice(variants), []
            total = 0
            for piece in pieces:
                data += [piece, rnd.choice(keys).encode()]
                total += len(piece)
                if total >= size:
                    break
            body = b"".join(data)[:size]
            write(os.path.join(out, d, f"view{i:05d}{rnd.choice(PROJECT_TEMPLATES)}"), body)
        else:
            write(os.path.join(out, d, f"mod{i:05d}{rnd.choice(PROJECT_OTHERS)}"),
                  b"export const x = 1;\n" * rnd.randint(1, 60))


def adversarial(out, size):
    units = {
        "never-closed.html": b'data-vorantel="a" ',
        "unclosed-value.html": None,
        "text-to-end.html": None,
        "bare-markers.html": b"data-vorantel=",
    }
    for name, unit in units.items():
        if name == "unclosed-value.html":
            data = b'<p data-vorantel="' + b"key.part " * (size // 9)
        elif name == "text-to-end.html":
            data = b'<p data-vorantel="k">' + b"lorem ipsum dolor " * (size // 18)
        else:
            data = unit * (size // len(unit))
        write(os.path.join(out, name), data[:size])


def huge(out, rnd, size, keys):
    # A few hundred pages of 1 MiB, repeated with fresh keys: real markup
    # at a size no generator should spend minutes on.
    pieces = page(rnd, 1 << 20, 2048).split(SLOT.encode())
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "huge.html"), "wb") as f:
        written = 0
        while written < size:
            chosen = [rnd.choice(keys).encode() for _ in range(len(pieces) - 1)]
            data = b"".join(p for pair in zip(pieces, chosen + [b""]) for p in pair)
            f.write(data[:size - written])
            written += min(len(data), size - written)


def scale_tree(out, rnd, leaves, per_leaf, keys):
    variants = [page(rnd, 1536, 700).split(SLOT.encode()) for _ in range(64)]
    for g in range(10):
        for h in range(10):
            for leaf in range(leaves):
                d = os.path.join(out, f"g{g}", f"h{h}", f"f{leaf:02d}")
                os.makedirs(d, exist_ok=True)
                for i in range(per_leaf):
                    pieces = rnd.choice(variants)
                    chosen = [rnd.choice(keys).encode() for _ in range(len(pieces) - 1)]
                    with open(os.path.join(d, f"p{i:03d}.html"), "wb") as f:
                        f.write(b"".join(p for pair in zip(pieces, chosen + [b""])
                                         for p in pair))


USAGE = "Usage: gen_corpus.py OUT_DIR [--smoke]"


def parse_args(args):
    """The output folder and --smoke. A call not understood stops here,
    before anything is written: a mistyped option must not start 6 GB."""
    if "-h" in args or "--help" in args:
        print(__doc__, end="")
        sys.exit(0)
    unknown = [a for a in args if a.startswith("-") and a != "--smoke"]
    folders = [a for a in args if not a.startswith("-")]
    if unknown:
        sys.exit(f"gen_corpus.py: unknown option {unknown[0]}\n{USAGE}")
    if len(folders) != 1:
        sys.exit(f"gen_corpus.py: expected one output folder, got {len(folders)}\n{USAGE}")
    return folders[0], "--smoke" in args


def main():
    out, smoke = parse_args(sys.argv[1:])
    scale = 0.005 if smoke else 1.0
    rnd = random.Random(20261216)
    many_keys = [f"section{i % 97}.item{i}" for i in range(60000)]
    dense_keys = [f"d{i % 89}.key{i}" for i in range(700000)]
    n = max(20, int(20000 * scale))
    tree(os.path.join(out, "site"), rnd, n, max(5, n // 10), 8192, 1536, many_keys)
    tree(os.path.join(out, "dense"), rnd, n, max(5, n // 10), 8192, 300, dense_keys)
    project(os.path.join(out, "project"), random.Random(1317), max(40, int(44000 * scale)),
            max(10, int(13000 * scale)), many_keys)
    tree(os.path.join(out, "big"), rnd, max(3, int(300 * scale)), 10,
         1 << 20 if not smoke else 1 << 16, 1536, many_keys)
    mib = 32 if not smoke else 1
    adversarial(os.path.join(out, "adversarial"), mib << 20)
    adversarial(os.path.join(out, "adversarial2x"), (2 * mib) << 20)
    huge(os.path.join(out, "huge"), rnd, (1 << 30) if not smoke else (4 << 20), many_keys)
    if smoke:
        scale_tree(os.path.join(out, "scale"), rnd, 2, 5, many_keys)
    else:
        scale_tree(os.path.join(out, "scale"), rnd, 100, 100, many_keys)


if __name__ == "__main__":
    main()
