#!/usr/bin/env python3
"""Build-time generators of the compiled-in tables.

  embed.py assets --dist DIR --output FILE.cpp --function NAME [--namespace NS] --brotli PATH
      [--ui DIR --npm PATH --env KEY=VALUE ...]
  embed.py icon --rgba FILE --output FILE.cpp

`assets` compresses every file under DIR as one Brotli stream (22-bit window), keys it by its
path with a leading "/", stores the file's length beside its stream (the reader decodes straight
into a buffer of that size), computes a lookup table in which every key has a slot of its own (so a
lookup is one probe and one comparison), and the "'sha256-<Base64>'" hashes of the flyout page
script, the main page script and the shared module. DIR must hold the seven files of the pages
(PAGE_FILES); anything less ends the build with an error, since a program without its pages
shows nothing but "not found" in its windows. With --ui, the front end is built first
(npm run build, with the --env settings) when DIR is missing, older than its sources or was built
with other settings; a missing ui/node_modules or a failed front-end build ends the build.

Outputs are only rewritten when their content changes, so an unchanged front end costs no
recompilation.
"""
import argparse
import base64
import fcntl
import hashlib
import json
import os
import subprocess
import sys
import tempfile

FNV_BASIS = 2166136261
FNV_PRIME = 16777619
SCRIPT_ORDER = ("flyout", "main", "status")
# Parts of ui/ that are not inputs of the front-end build.
UI_NOT_SOURCES = {"node_modules", "dist", "tests", "test-results", "playwright-report", "coverage"}
# Written by the front end's build (vite.config.js) beside its output: the build settings the
# pages were made with. Not one of the pages' files, so never embedded.
SETTINGS_STAMP = ".brivon-build-settings.json"
# The build settings that the pages carry (or may carry) in their text; pages built with other
# values than the program's are rebuilt.
PAGE_SETTINGS = ("BRIVON_CONTACT_EMAIL", "BRIVON_WEB_HOST")
# The pages' files: the two pages by their keys, the others by the key up to their content hash
# and the extension after it.
PAGE_FILES = (
    ("/index.html", ""),
    ("/flyout.html", ""),
    ("/assets/main-", ".js"),
    ("/assets/flyout-", ".js"),
    ("/assets/status-", ".js"),
    ("/assets/status-", ".css"),
    ("/assets/app_icon-", ".png"),
)


def fail(message: str) -> None:
    sys.exit(f"embed.py: error: {message}")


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


def built_settings(dist: str):
    """The settings the pages in DIST were built with, or None when unknown."""
    try:
        with open(os.path.join(dist, SETTINGS_STAMP), "r", encoding="utf-8") as stamp:
            settings = json.load(stamp)
    except (OSError, ValueError):
        return None
    return settings if isinstance(settings, dict) else None


def built_with(dist: str, settings) -> bool:
    """Whether the pages in DIST were built with these values of the PAGE_SETTINGS."""
    built = built_settings(dist)
    return built is not None and all(built.get(name) == settings[name] for name in PAGE_SETTINGS if name in settings)


def dist_is_stale(ui: str, dist: str, settings) -> bool:
    if not os.path.isdir(dist) or not any(files for _c, _d, files in os.walk(dist)):
        return True
    # The pages bake some settings in (the contact address of the About link): pages built with
    # other values would disagree with the program's own copy of them.
    if not built_with(dist, settings):
        return True
    return newest_mtime(ui, UI_NOT_SOURCES) > oldest_mtime(dist)


def refresh_ui_build(ui: str, dist: str, npm: str, env_pairs) -> None:
    modules = os.path.join(ui, "node_modules")
    if not os.path.isdir(modules):
        fail(f"{modules} is missing: install the front end's packages first (scripts/setup, "
             "or npm ci in ui/)")
    settings = {}
    for pair in env_pairs:
        name, _, value = pair.partition("=")
        settings[name] = value
    # Several build folders may share one ui/: one front-end build at a time.
    with open(os.path.join(modules, ".brivon-build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not dist_is_stale(ui, dist, settings):
            return
        env = dict(os.environ)
        env.update(settings)
        print("embed.py: building the front end (npm run build)", flush=True)
        try:
            result = subprocess.run([npm, "run", "build"], cwd=ui, env=env)
        except OSError as error:
            fail(f"could not run {npm}: {error}")
        # Embedding what an earlier build left would ship pages that no longer match the
        # program (or none at all): a failed front-end build fails the program's build.
        if result.returncode != 0:
            fail(f"the front-end build failed (npm run build in {ui}, exit status {result.returncode})")
        if not built_with(dist, settings):
            fail(f"the front-end build did not record the build settings in {os.path.join(dist, SETTINGS_STAMP)}")


def is_page_file(key: str, stem: str, extension: str) -> bool:
    if not extension:
        return key == stem
    if not (key.startswith(stem) and key.endswith(extension)):
        return False
    content_hash = key[len(stem):len(key) - len(extension)]
    return content_hash != "" and "/" not in content_hash


def check_page_files(dist: str, files) -> None:
    missing = [stem + (f"*{extension}" if extension else "")
               for stem, extension in PAGE_FILES
               if not any(is_page_file(key, stem, extension) for key, _full in files)]
    if missing:
        fail(f"{dist} lacks the pages' {', '.join(missing)}: build the front end (npm run build in ui/)")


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
    if not os.path.isdir(dist):
        fail(f"{dist} is missing: build the front end (npm run build in ui/)")
    files = []
    for current, dirs, names in os.walk(dist):
        dirs.sort()
        for name in names:
            full = os.path.join(current, name)
            rel = os.path.relpath(full, dist).replace(os.sep, "/")
            if rel == SETTINGS_STAMP:
                continue
            files.append(("/" + rel, full))
    files.sort()
    check_page_files(dist, files)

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
