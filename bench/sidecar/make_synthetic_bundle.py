#!/usr/bin/env python3
"""Writes a synthetic server bundle shaped like a Next.js standalone build
(many small JavaScript modules, some larger chunks, binary media) and packs
it as standalone.tar.gz.

usage: make_synthetic_bundle.py OUT_DIR [--files 15000] [--megabytes 120]
"""
import argparse
import os
import random
import subprocess
import sys

WORDS = ("function const return import export default module require exports object value "
         "props state render component async await promise then catch error result index "
         "length push map filter reduce string number boolean undefined null true false").split()


def js_text(rng, size):
    parts = []
    total = 0
    while total < size:
        line = "  " * rng.randint(0, 4) + " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
        line += "(" + str(rng.randint(0, 99999)) + ");\n"
        parts.append(line)
        total += len(line)
    return "".join(parts)[:size].encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--files", type=int, default=15000)
    ap.add_argument("--megabytes", type=int, default=120)
    args = ap.parse_args()

    rng = random.Random(20240101)
    root = os.path.join(args.out, "bundle")
    os.makedirs(root, exist_ok=True)
    budget = args.megabytes * 1024 * 1024

    # Fixed files first: the paths the desktop client requires.
    fixed = {
        "server.js": b"require('http').createServer((q, s) => { s.writeHead(200); s.end(); })"
                     b".listen(+process.env.PORT, process.env.HOSTNAME);\n",
        "node_modules/next/package.json": b'{"name":"next"}\n',
        ".next/static/chunks/webpack.js": js_text(rng, 4096),
        ".next/static/media/logo.woff2": os.urandom(8192),
    }
    files = dict(fixed)
    # 70% of the bytes in JS modules, 10% in media (incompressible), the rest in big chunks.
    count = args.files - len(files)
    n_media = count // 50
    n_chunks = count // 20
    n_modules = count - n_media - n_chunks
    module_bytes = int(budget * 0.55) // max(n_modules, 1)
    chunk_bytes = int(budget * 0.35) // max(n_chunks, 1)
    media_bytes = int(budget * 0.10) // max(n_media, 1)
    packages = [f"pkg{i:03d}" for i in range(400)]
    for i in range(n_modules):
        pkg = packages[i % len(packages)]
        depth = "/".join(f"d{rng.randint(0, 5)}" for _ in range(rng.randint(0, 3)))
        path = f"node_modules/{pkg}/dist/{depth}/m{i}.js".replace("//", "/")
        files[path] = js_text(rng, max(64, int(module_bytes * rng.uniform(0.3, 1.7))))
    for i in range(n_chunks):
        files[f".next/static/chunks/c{i}.js"] = js_text(rng, max(64, int(chunk_bytes * rng.uniform(0.5, 1.5))))
    for i in range(n_media):
        files[f".next/static/media/f{i}.bin"] = os.urandom(max(64, int(media_bytes * rng.uniform(0.5, 1.5))))

    total = 0
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)

    archive = os.path.join(args.out, "standalone.tar.gz")
    subprocess.run(["tar", "-C", root, "-czf", archive, "."], check=True)
    print(f"{len(files)} files, {total / 1e6:.1f} MB unpacked, archive {os.path.getsize(archive) / 1e6:.1f} MB: {archive}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
