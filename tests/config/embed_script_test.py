#!/usr/bin/env python3
"""The build steps that put the pages into the program: src/config/embed.py (when it rebuilds the
front end, and when it refuses to embed) and ui/scripts/prepare-icon.mjs (the pages' icon).

    embed_script_test.py --embed EMBED.PY --brotli BROTLI --prepare-icon PREPARE-ICON.MJS --node NODE

Each case runs the real scripts against a small front end of its own in a scratch folder, with a
stand-in for npm that writes the seven page files and the settings record as the real build does.
"""
import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

PAGE_FILES = ("index.html", "flyout.html", "assets/main-Aa1.js", "assets/flyout-Bb2.js",
              "assets/status-Cc3.js", "assets/status-Dd4.css", "assets/app_icon-Ee5.png")
SETTINGS = {"BRIVON_CONTACT_EMAIL": "support@kelpwork.com", "BRIVON_WEB_HOST": "kelpwork.com"}

# Stands in for npm: "npm run build" writes the pages into dist/ with the contact address of its
# environment, then the settings record, and notes each run in builds.log. FAKE_NPM_FAIL makes the
# build fail half-way, after it emptied dist/.
FAKE_NPM = r'''#!{python}
import json, os, shutil, sys
ui = os.getcwd()
with open(os.path.join(ui, "builds.log"), "a") as log:
    log.write(" ".join(sys.argv[1:]) + "\n")
dist = os.path.join(ui, "dist")
shutil.rmtree(dist, ignore_errors=True)
os.makedirs(os.path.join(dist, "assets"))
if os.environ.get("FAKE_NPM_FAIL"):
    sys.exit(3)
email = os.environ.get("BRIVON_CONTACT_EMAIL", "support@kelpwork.com")
for name in {files!r}:
    with open(os.path.join(dist, name), "w") as out:
        out.write(f"<a href=\"mailto:{{email}}\">{{name}}</a>\n")
if not os.environ.get("FAKE_NPM_NO_STAMP"):
    settings = {{"BRIVON_CONTACT_EMAIL": email, "BRIVON_WEB_HOST": os.environ.get("BRIVON_WEB_HOST", "kelpwork.com")}}
    with open(os.path.join(dist, ".brivon-build-settings.json"), "w") as out:
        json.dump(settings, out)
'''


class Scratch(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="brivon-embed-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.ui = os.path.join(self.root, "ui")
        os.makedirs(os.path.join(self.ui, "node_modules"))
        os.makedirs(os.path.join(self.ui, "src"))
        with open(os.path.join(self.ui, "src", "main.js"), "w") as source:
            source.write("export {};\n")
        self.npm = os.path.join(self.root, "npm")
        with open(self.npm, "w") as script:
            script.write(FAKE_NPM.format(python=sys.executable, files=PAGE_FILES))
        os.chmod(self.npm, os.stat(self.npm).st_mode | stat.S_IXUSR)
        self.output = os.path.join(self.root, "out", "embedded_assets.cpp")

    def embed(self, settings=None, ui=True, env=None):
        command = [sys.executable, ARGS.embed, "assets", "--dist", os.path.join(self.ui, "dist"),
                   "--output", self.output, "--function", "compiled_asset_set", "--brotli", ARGS.brotli]
        if ui:
            command += ["--ui", self.ui, "--npm", self.npm]
            for name, value in (settings or SETTINGS).items():
                command += ["--env", f"{name}={value}"]
        return subprocess.run(command, env={**os.environ, **(env or {})}, capture_output=True, text=True)

    def builds(self):
        try:
            with open(os.path.join(self.ui, "builds.log")) as log:
                return len(log.readlines())
        except FileNotFoundError:
            return 0

    def generated(self):
        with open(self.output) as out:
            return out.read()

    def assertRefused(self, result, *texts):
        self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
        for text in texts:
            self.assertIn(text, result.stderr)


class FrontEndBuild(Scratch):
    def test_a_missing_dist_is_built_then_kept_while_sources_and_settings_stay(self):
        result = self.embed()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.builds(), 1)
        self.assertIn('"/assets/app_icon-Ee5.png"', self.generated())
        self.assertNotIn("brivon-build-settings", self.generated())
        self.assertEqual(self.embed().returncode, 0)
        self.assertEqual(self.builds(), 1)

    def test_pages_built_with_other_settings_are_built_again(self):
        self.assertEqual(self.embed().returncode, 0)
        for changed in ({**SETTINGS, "BRIVON_CONTACT_EMAIL": "help@example.org"},
                        {**SETTINGS, "BRIVON_CONTACT_EMAIL": "help@example.org", "BRIVON_WEB_HOST": "example.org"}):
            before = self.builds()
            result = self.embed(changed)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(self.builds(), before + 1, changed)
        with open(os.path.join(self.ui, "dist", "index.html")) as page:
            self.assertIn("mailto:help@example.org", page.read())
        # Pages whose build left no record of its settings are not trusted either.
        os.remove(os.path.join(self.ui, "dist", ".brivon-build-settings.json"))
        self.assertEqual(self.embed().returncode, 0)
        self.assertEqual(self.builds(), 4)

    def test_a_newer_source_rebuilds(self):
        self.assertEqual(self.embed().returncode, 0)
        later = time.time() + 5
        os.utime(os.path.join(self.ui, "src", "main.js"), (later, later))
        self.assertEqual(self.embed().returncode, 0)
        self.assertEqual(self.builds(), 2)

    def test_missing_packages_fail_the_build(self):
        self.assertEqual(self.embed().returncode, 0)
        shutil.rmtree(os.path.join(self.ui, "node_modules"))
        self.assertRefused(self.embed(), "node_modules is missing")

    def test_a_failed_front_end_build_fails_and_embeds_nothing_old(self):
        self.assertEqual(self.embed().returncode, 0)
        before = self.generated()
        result = self.embed({**SETTINGS, "BRIVON_CONTACT_EMAIL": "help@example.org"}, env={"FAKE_NPM_FAIL": "1"})
        self.assertRefused(result, "the front-end build failed", "exit status 3")
        self.assertEqual(self.generated(), before)
        # The half-written dist/ is not mistaken for a finished one next time.
        self.assertRefused(self.embed(env={"FAKE_NPM_FAIL": "1"}), "the front-end build failed")

    def test_a_build_that_records_no_settings_fails(self):
        self.assertRefused(self.embed(env={"FAKE_NPM_NO_STAMP": "1"}), "did not record the build settings")


class Embedding(Scratch):
    def write_dist(self, names):
        for name in names:
            path = os.path.join(self.ui, "dist", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write(name)

    def test_a_missing_dist_fails(self):
        self.assertRefused(self.embed(ui=False), "dist is missing")
        self.assertFalse(os.path.exists(self.output))

    def test_each_missing_page_file_fails(self):
        for missing in PAGE_FILES:
            with self.subTest(missing=missing):
                shutil.rmtree(os.path.join(self.ui, "dist"), ignore_errors=True)
                self.write_dist([name for name in PAGE_FILES if name != missing])
                stem = missing.split("-")[0] if "-" in missing else missing
                self.assertRefused(self.embed(ui=False), "lacks the pages'", "/" + stem)
        self.assertFalse(os.path.exists(self.output))

    def test_the_seven_files_embed(self):
        self.write_dist(PAGE_FILES)
        result = self.embed(ui=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in PAGE_FILES:
            self.assertIn(f'"/{name}"', self.generated())


class AppIcon(unittest.TestCase):
    """prepare-icon.mjs in a copy of its surroundings, with a make-icons of the case's choosing."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="brivon-icon-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "ui", "scripts"))
        os.makedirs(os.path.join(self.root, "resources"))
        self.script = os.path.join(self.root, "ui", "scripts", "prepare-icon.mjs")
        shutil.copy(ARGS.prepare_icon, self.script)
        self.icon = os.path.join(self.root, "ui", "src", "assets", "app_icon.png")

    def make_icons(self, body):
        with open(os.path.join(self.root, "resources", "make-icons"), "w") as script:
            script.write("#!/bin/sh\n" + body)

    def run_script(self):
        return subprocess.run([ARGS.node, self.script], capture_output=True, text=True)

    def test_a_failing_make_icons_fails_without_a_stand_in(self):
        self.make_icons("echo 'rsvg-convert: not found' >&2\nexit 127\n")
        result = self.run_script()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("resources/make-icons failed", result.stderr)
        self.assertFalse(os.path.exists(self.icon))

    def test_the_drawn_icon_is_put_in_place(self):
        self.make_icons('printf "drawn" > "$1/app_icon.png"\n')
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.icon) as icon:
            self.assertEqual(icon.read(), "drawn")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--embed", required=True)
    parser.add_argument("--brotli", required=True)
    parser.add_argument("--prepare-icon", required=True)
    parser.add_argument("--node", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
