"""Fixtures of the tests of the tembra package: the player as the oracle and
streams made with sox and lame."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
VECTORS = REPO / "tests" / "vectors"
GOLDEN = REPO / "tests" / "golden" / "streams"


def player_path() -> Path:
    return Path(os.environ.get("TEMBRA_BINARY", REPO / "build" / "tembra")).resolve()


class Player:
    """The command-line player: `tembra -s` writes testout.raw in its directory."""

    def __init__(self, binary: Path, work: Path):
        self.binary = binary
        self.work = work

    def decode(self, stream: Path, *options: str):
        """(raw bytes of testout.raw, exit code)."""
        out = self.work / "testout.raw"
        if out.exists():
            out.unlink()
        run = subprocess.run([str(self.binary), "-s", *options, str(stream)], cwd=self.work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        data = out.read_bytes() if out.exists() else b""
        return data, run.returncode


@pytest.fixture(scope="session")
def player(tmp_path_factory) -> Player:
    binary = player_path()
    if not binary.is_file():
        pytest.fail(f"the player {binary} is missing: build it, or set TEMBRA_BINARY")
    return Player(binary, tmp_path_factory.mktemp("player"))


def _run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def need_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        pytest.fail(f"missing tools to make test streams: {' '.join(missing)}")


@pytest.fixture(scope="session")
def streams(tmp_path_factory):
    """Short streams made here: Layer III with a LAME information frame (CBR
    and VBR, MPEG-1 and MPEG-2), without one, mono, and a Layer II file."""
    need_tools("sox", "lame")
    d = tmp_path_factory.mktemp("streams")
    wav = d / "tone.wav"
    _run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(wav), "synth", "4",
         "sine", "300-3000", "sine", "440", "vol", "0.7")
    wav22 = d / "tone22.wav"
    _run("sox", "-n", "-r", "22050", "-c", "1", "-b", "16", str(wav22), "synth", "3", "pinknoise", "vol", "0.5")
    made = {}
    made["cbr"] = d / "cbr.mp3"
    _run("lame", "--quiet", "-b", "128", str(wav), str(made["cbr"]))
    made["vbr"] = d / "vbr.mp3"
    _run("lame", "--quiet", "-V", "4", str(wav), str(made["vbr"]))
    made["noinfo"] = d / "noinfo.mp3"
    _run("lame", "--quiet", "-t", "-b", "96", str(wav), str(made["noinfo"]))
    made["mono22"] = d / "mono22.mp3"
    _run("lame", "--quiet", "-b", "48", str(wav22), str(made["mono22"]))
    made["mp2"] = GOLDEN / "l2-44k-joint-128.mp2"
    made["wav"] = wav
    return made
