"""The Makefile's choice of interpreter, checked by dry runs (`make -n`) in an empty folder:
outside a virtual environment it makes `.venv` and runs every step from it; inside one, or
with PYTHON= given, it uses that interpreter. The build runs once and shows its progress.
One real run makes `.venv` from an externally managed interpreter, where the machine has one."""

import os
import shutil
import stat
import subprocess
import sys
import venv
from pathlib import Path

import pytest

MAKEFILE = Path(__file__).resolve().parents[2] / "Makefile"
BASE_PYTHON = Path(sys.base_prefix) / "bin" / "python3"
BUILD_STEP = "-m pip install -v --no-build-isolation '.[test]'"

pytestmark = pytest.mark.skipif(shutil.which("make") is None or not BASE_PYTHON.exists(),
                                reason="needs make and the base interpreter")


def python3_on_path(folder, real, refuse_pip):
    """A `python3` that runs `real`; with refuse_pip it answers pip as an externally managed
    interpreter does."""
    folder.mkdir()
    script = folder / "python3"
    refusal = ('if [ "$1" = "-m" ] && [ "$2" = "pip" ]; then\n'
               '  echo "error: externally-managed-environment" >&2; exit 1\nfi\n') if refuse_pip else ""
    script.write_text(f'#!/bin/sh\n{refusal}exec "{real}" "$@"\n')
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return folder


def dry_run(workdir, path_first, *arguments):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHON", "MAKEFLAGS", "MFLAGS", "VIRTUAL_ENV")}
    env["PATH"] = f"{path_first}:{env['PATH']}"
    done = subprocess.run(["make", "-n", "-f", str(MAKEFILE), "-C", str(workdir), "test", *arguments],
                          env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def steps_run_by(lines, python):
    return [line for line in lines if line.startswith(f"{python} -m ")]


def test_outside_a_virtual_environment_the_checkout_gets_one(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    lines = dry_run(work, python3_on_path(tmp_path / "bin", BASE_PYTHON, refuse_pip=True))
    own = f"{work}/.venv/bin/python"
    assert "python3 -m venv .venv" in lines
    assert not [line for line in lines if line.startswith("python3 -m pip")]
    steps = steps_run_by(lines, own)
    assert [line for line in steps if BUILD_STEP in line] == [f"{own} {BUILD_STEP}"]  # built once
    assert f"{own} -m pytest -q tests/python" in steps
    # the venv is made before anything is installed into it, and the build is announced
    venv_at = lines.index("python3 -m venv .venv")
    build_at = lines.index(f"{own} {BUILD_STEP}")
    assert venv_at < build_at
    assert any("Building the C++ core" in line for line in lines[venv_at:build_at])


def test_inside_a_virtual_environment_that_interpreter_is_used(tmp_path):
    env_dir = tmp_path / "env"
    venv.create(env_dir, with_pip=False)
    work = tmp_path / "work"
    work.mkdir()
    lines = dry_run(work, python3_on_path(tmp_path / "bin", env_dir / "bin" / "python", refuse_pip=False))
    assert not [line for line in lines if "-m venv" in line]
    assert [line for line in steps_run_by(lines, "python3") if BUILD_STEP in line] == [f"python3 {BUILD_STEP}"]


def test_a_given_interpreter_is_used_as_it_is(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    lines = dry_run(work, python3_on_path(tmp_path / "bin", BASE_PYTHON, refuse_pip=True), "PYTHON=/opt/py/bin/python")
    assert not [line for line in lines if "-m venv" in line]
    assert f"/opt/py/bin/python {BUILD_STEP}" in lines
    assert "/opt/py/bin/python -m pytest -q tests/python" in lines


def externally_managed(python):
    """Whether `python` refuses pip installs outside a virtual environment (PEP 668)."""
    if not python.exists():
        return False
    stdlib = subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_path('stdlib'))"],
                            capture_output=True, text=True, timeout=60).stdout.strip()
    return bool(stdlib) and (Path(stdlib) / "EXTERNALLY-MANAGED").exists()


def test_on_an_externally_managed_interpreter_the_made_environment_takes_installs(tmp_path):
    # Not a dry run: the Makefile's own rule makes .venv with the machine's python3, which
    # refuses pip installs itself; the environment it makes accepts them. The package
    # set-up step (apt) is left out, and no install reaches an index (--no-index --dry-run).
    managed = next((python for python in (BASE_PYTHON, Path("/usr/bin/python3")) if externally_managed(python)), None)
    if managed is None:
        pytest.skip("no externally managed interpreter on this machine")
    work = tmp_path / "work"
    work.mkdir()
    own = work / ".venv" / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHON", "MAKEFLAGS", "MFLAGS", "VIRTUAL_ENV")}
    env["PATH"] = f"{python3_on_path(tmp_path / 'bin', managed, refuse_pip=False)}:{env['PATH']}"
    done = subprocess.run(["make", "-f", str(MAKEFILE), "-C", str(work), "-o", "system-deps", str(own)],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    probe = ["-c", "import sys; print(sys.prefix != sys.base_prefix)"]
    assert subprocess.run([str(own), *probe], capture_output=True, text=True, timeout=60).stdout.strip() == "True"

    def install(python):
        return subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--dry-run", "zelk-no-such-package"],
                              capture_output=True, text=True, timeout=60)
    refused = install(managed)
    if "No module named pip" not in refused.stderr:
        assert "externally-managed-environment" in refused.stderr
    accepted = install(own)
    assert "externally-managed-environment" not in accepted.stderr
    assert "No matching distribution found for zelk-no-such-package" in accepted.stderr
