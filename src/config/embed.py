#!/usr/bin/env python3
"""Build-time generators of the compiled-in tables.

  embed.py assets --dist DIR --output FILE.cpp --function NAME [--namespace NS] --brotli PATH
      [--ui DIR --npm PATH --env KEY=VALUE ...]
  embed.py icon --rgba FILE --output FILE.cpp

`assets` compresses every file under DIR as one Brotli stream (22-bit window), keys it by its
path with a leading "/", stores the file's length beside its stream (the reader decodes straight
into a buffer of that size), computes a lookup table in which every key has a slot of its own (so a
lookup is one probe and one comparison), and the "'sha256-<Base64>'" hashes of the flyout page
script, the main page script and the shared module. A missing DIR gives the empty set. With
--ui, the front end is built first (npm run build) when DIR is missing or older than its sources.

Outputs are only rewritten when their content changes, so an unchanged front end costs no
recompilation.
"""
import argparse
import base64
import fcntl
import hashlib
import os
import subprocess
import sys
import tempfile

FNV_BASIS = 2166136261
FNV_PRIME = 16777619
SCRIPT_ORDER = ("flyout", "main", "status")
# Parts of ui/ that are not inputs of the front-end build.
UI_NOT_SOURCES = {"node_modules", "dist", "tests", "test-results", "playwright-report", "coverage"}


def key_hash(key: bytes, seed: int) -> int:
    h = (FNV_BASIS ^ seed) & 0xFFFFFFFF
    for b in key:
        h ^= b
        h = (h * FNV_PRIME) & 0xFFFFFFFF
    return h


def build_lookup(keys):
    """Smallest power-of-two table (at least twice the keys) and a seed with no two keys sharing a slot."""
    if not keys:
        return [], 0
    size = 1
    while size < 2 * len(keys):
        size *= 2
    while True:
        for seed in range(4096):
            slots = [key_hash(k, seed) & (size - 1) for k in keys]
            if len(set(slots)) == len(slots):
                table = [0] * size
                for index, slot in enumerate(slots):
                    table[slot] = index + 1
                return table, seed
        size *= 2
        if size > 65536:
            sys.exit("embed.py: cannot build the asset lookup table")


def c_string(data: bytes) -> str:
    out = []
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' kept out to avoid trigraph-like sequences
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def c_bytes(data: bytes) -> str:
    lines = []
    for start in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[start:start + 24]) + ",")
    return "\n".join(lines)


def write_if_changed(path: str, text: str) -> None:
    try:
        with open(path, "r", encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".embed-")
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temp, path)


def newest_mtime(root: str, skip_top=frozenset()) -> float:
    newest = 0.0
    for current, dirs, files in os.walk(root):
        if current == root:
            dirs[:] = [d for d in dirs if d not in skip_top and not d.startswith(".")]
        for name in files:
            newest = max(newest, os.stat(os.path.join(current, name)).st_mtime)
    return newest


def oldest_mtime(root: str) -> float:
    oldest = None
    for current, _dirs, files in os.walk(root):
        for name in files:
            m = os.stat(os.path.join(current, name)).st_mtime
            oldest = m if oldest is None else min(oldest, m)
    return oldest if oldest is not None else 0.0


def dist_is_stale(ui: str, dist: str) -> bool:
    if not os.path.isdir(dist) or not any(files for _c, _d, files in os.walk(dist)):
        return True
    return newest_mtime(ui, UI_NOT_SOURCES) > oldest_mtime(dist)


def refresh_ui_build(ui: str, dist: str, npm: str, env_pairs) -> None:
    if not os.path.isdir(os.path.join(ui, "node_modules")):
        return
    # Several build folders may share one ui/: one front-end build at a time.
    with open(os.path.join(ui, "node_modules", ".brivon-build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not dist_is_stale(ui, dist):
            return
        env = dict(os.environ)
        for pair in env_pairs:
            name, _, value = pair.partition("=")
            env[name] = value
        print("embed.py: building the front end (npm run build)", flush=True)
        result = subprocess.run([npm, "run", "build"], cwd=ui, env=env)
        if result.returncode != 0:
            # The program still builds, with whatever the front end's last build left.
            print("embed.py: warning: the front-end build failed; embedding the existing ui/dist",
                  file=sys.stderr, flush=True)


def compress(brotli: str, path: str) -> bytes:
    result = subprocess.run([brotli, "--stdout", "--quality=11", "--lgwin=22", path],
                            stdout=subprocess.PIPE, check=True)
    return result.stdout


def script_rank(key: str):
    # The content hash after the name may itself hold hyphens: match the name as a prefix.
    name = key.rsplit("/", 1)[-1]
    for rank, stem in enumerate(SCRIPT_ORDER):
        if name.startswith(stem + "-") or name == stem + ".js":
            return (rank, key)
    return (len(SCRIPT_ORDER), key)


def fingerprint(files, args) -> str:
    digest = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as script:
        digest.update(script.read())
    digest.update(f"{args.namespace}\0{args.function}\0".encode())
    for key, full in files:
        with open(full, "rb") as source:
            data = source.read()
        digest.update(f"{key}\0{len(data)}\0".encode())
        digest.update(data)
    return digest.hexdigest()


def first_line(path: str) -> str:
    try:
        with open(path, "r", encoding="utf-8") as existing:
            return existing.readline().rstrip("\n")
    except FileNotFoundError:
        return ""


def generate_assets(args) -> None:
    dist = args.dist
    if args.ui:
        refresh_ui_build(args.ui, dist, args.npm, args.env or [])
    files = []
    if os.path.isdir(dist):
        for current, dirs, names in os.walk(dist):
            dirs.sort()
            for name in names:
                full = os.path.join(current, name)
                rel = os.path.relpath(full, dist).replace(os.sep, "/")
                files.append(("/" + rel, full))
    files.sort()

    # Compressing at the highest quality takes seconds: skip it when nothing changed.
    stamp = f"// inputs {fingerprint(files, args)}"
    if first_line(args.output) == stamp:
        return

    namespace = args.namespace
    lines = [
        stamp,
        "// Generated at build time by src/config/embed.py from the front end's build output.",
        '#include "src/config/assets.hpp"',
        "",
        "#include <cstdint>",
        "#include <string_view>",
        "",
        f"namespace {namespace} {{",
    ]
    if not files:
        lines += [
            "",
            f"brivon::config::EmbeddedAssetSet {args.function}() {{ return {{}}; }}",
            "",
            f"}}  // namespace {namespace}",
            "",
        ]
        write_if_changed(args.output, "\n".join(lines))
        return

    keys = [key.encode("utf-8") for key, _ in files]
    table, seed = build_lookup(keys)
    scripts = []
    sizes = []
    lines += ["namespace {", ""]
    for index, (key, full) in enumerate(files):
        with open(full, "rb") as source:
            raw = source.read()
        stream = compress(args.brotli, full)
        sizes.append(len(raw))
        lines += [f"// {key}: {len(raw)} bytes, {len(stream)} compressed",
                  f"constexpr std::uint8_t ASSET_{index}[] = {{", c_bytes(stream), "};", ""]
        if key.endswith(".js"):
            digest = base64.b64encode(hashlib.sha256(raw).digest()).decode("ascii")
            scripts.append((key, f"'sha256-{digest}'"))
    scripts.sort(key=lambda item: script_rank(item[0]))

    lines.append("constexpr brivon::config::EmbeddedAsset ASSETS[] = {")
    for index, key in enumerate(keys):
        lines.append(f"    {{std::string_view({c_string(key)}, {len(key)}), ASSET_{index}, {sizes[index]}u}},")
    lines += ["};", ""]
    lines.append("constexpr std::uint16_t LOOKUP[] = {")
    lines.append("    " + ", ".join(str(v) for v in table) + ",")
    lines += ["};", ""]
    if scripts:
        lines.append("constexpr std::string_view SCRIPT_HASHES[] = {")
        for key, text in scripts:
            lines.append(f"    {c_string(text.encode('ascii'))},  // {key}")
        lines += ["};", ""]
    lines += ["}  // namespace", ""]
    hashes = "SCRIPT_HASHES" if scripts else "{}"
    lines += [
        f"brivon::config::EmbeddedAssetSet {args.function}() {{",
        f"  return {{ASSETS, LOOKUP, {seed}u, {hashes}}};",
        "}",
        "",
        f"}}  // namespace {namespace}",
        "",
    ]
    write_if_changed(args.output, "\n".join(lines))


def generate_icon(args) -> None:
    with open(args.rgba, "rb") as source:
        rgba = source.read()
    if len(rgba) != 32 * 32 * 4:
        sys.exit(f"embed.py: {args.rgba}: expected 4096 bytes of 32 x 32 RGBA, found {len(rgba)}")
    text = "\n".join([
        "// Generated at build time by src/config/embed.py from the 32 x 32 image of icons/icon.ico.",
        '#include "src/config/default_icon.hpp"',
        "",
        "namespace brivon::config {",
        "namespace {",
        "",
        "constexpr std::uint8_t ICON_RGBA[DEFAULT_ICON_SIZE * DEFAULT_ICON_SIZE * 4] = {",
        c_bytes(rgba),
        "};",
        "",
        "}  // namespace",
        "",
        "std::span<const std::uint8_t, DEFAULT_ICON_SIZE * DEFAULT_ICON_SIZE * 4> default_icon_rgba() { return ICON_RGBA; }",
        "",
        "}  // namespace brivon::config",
        "",
    ])
    write_if_changed(args.output, text)


def main() -> None:
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    assets = sub.add_parser("assets")
    assets.add_argument("--dist", required=True)
    assets.add_argument("--output", required=True)
    assets.add_argument("--function", required=True)
    assets.add_argument("--namespace", default="brivon::config")
    assets.add_argument("--brotli", required=True)
    assets.add_argument("--ui")
    assets.add_argument("--npm", default="npm")
    assets.add_argument("--env", action="append")
    icon = sub.add_parser("icon")
    icon.add_argument("--rgba", required=True)
    icon.add_argument("--output", required=True)
    args = parser.parse_args()
    if args.command == "assets":
        generate_assets(args)
    else:
        generate_icon(args)


if __name__ == "__main__":
    main()
