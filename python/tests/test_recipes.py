"""The Spark and Hadoop recipes of batch/recipes/, run here without a
cluster: the input cut as a text input format cuts it, each split through
what a task runs, the outputs saved as the engine saves them."""

import os
import random
import runpy
import subprocess
import types

import pytest

from splits import splits_of

SOURCE = os.environ.get("ZK_SOURCE_DIR", "")
PROGRAM = os.environ.get("ZK_ZKPPS_BATCH", "")
GEN_CLAIMS = os.environ.get("ZK_GEN_CLAIMS", "")
RECIPES = os.path.join(SOURCE, "batch", "recipes")

pytestmark = pytest.mark.skipif(not (SOURCE and PROGRAM and GEN_CLAIMS),
                                reason="needs the source tree, zkpps-batch and gen_claims")


def lines_of(split):
    """The records a line reader gives: line ends (LF, CR LF) dropped."""
    lines = split.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [l[:-1] if l.endswith(b"\r") else l for l in lines]


@pytest.fixture(scope="module")
def claims(tmp_path_factory):
    """Claims with CR LF line ends on some (none rejected: a rejected line
    names its line number, which counts the lines of its split), and
    the splits of random cuts and of cuts at a line's edges."""
    path = tmp_path_factory.mktemp("claims") / "claims.txt"
    subprocess.run([GEN_CLAIMS, "--count", "3000", "--out", str(path)], check=True)
    data = b"".join(line.rstrip(b"\n") + (b"\r\n" if i % 7 == 0 else b"\n")
                    for i, line in enumerate(path.read_bytes().splitlines(keepends=True)))
    path.write_bytes(data)
    rng = random.Random(20100615)
    cuts = sorted({*rng.sample(range(1, len(data)), 10), 123, 124, 125, 124 * 40})
    return path, splits_of(data, cuts)


def whole(path, output):
    return subprocess.run([PROGRAM, "--batch", str(path), "--output", output, "--quiet", "--accept-rejects"],
                          stdout=subprocess.PIPE, check=True).stdout


def without_line_numbers(csv):
    return [l.split(b",", 1)[1] for l in csv.splitlines()]


def spark_recipe():
    return types.SimpleNamespace(**runpy.run_path(os.path.join(RECIPES, "spark_price.py")))


@pytest.mark.parametrize("output", ["records", "csv"])
def test_spark_tasks_give_what_one_machine_gives(claims, output):
    path, splits = claims
    recipe = spark_recipe()
    saved = b""
    for split in splits:
        texts = [l.decode("utf-8", "surrogateescape") for l in lines_of(split)]
        saved += b"".join(l.encode("utf-8", "surrogateescape") + b"\n"
                          for l in recipe.price_partition(iter(texts), PROGRAM, output))
    if output == "records":
        assert saved == whole(path, "records")
    else:  # CSV line numbers count the lines of each split
        assert without_line_numbers(saved) == without_line_numbers(whole(path, "csv"))


def test_spark_task_fails_when_the_program_does(tmp_path):
    recipe = spark_recipe()
    with pytest.raises(RuntimeError, match="status 1"):
        list(recipe.price_partition(iter(["x" * 123]), "/bin/false", "csv"))
    with pytest.raises(ValueError):
        recipe.batch_command(PROGRAM, "report")


def test_hadoop_archive_runs_alone_and_its_splits_give_the_whole(claims, tmp_path):
    path, splits = claims
    script = os.path.join(RECIPES, "hadoop_price.sh")
    archive = subprocess.run([script, "--program", PROGRAM, "--pack", str(tmp_path)], stdout=subprocess.PIPE,
                             check=True, text=True).stdout.strip()
    task_dir = tmp_path / "task"
    task_dir.mkdir()
    subprocess.run(["tar", "-C", str(task_dir), "-xzf", archive], check=True)
    assert sorted(os.listdir(task_dir / "zkpps" / "lib"))  # the libraries came along
    mapper = subprocess.run([script, "--mapper", "records"], stdout=subprocess.PIPE, check=True,
                            text=True).stdout.strip()
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    out = b""
    for split in splits:
        out += subprocess.run(mapper, shell=True, cwd=task_dir, env=env, input=split, stdout=subprocess.PIPE,
                              check=True).stdout
    assert b"\t" not in out
    assert out == whole(path, "records")
