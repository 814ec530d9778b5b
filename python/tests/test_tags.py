"""Tags and pictures as python3-mutagen wrote them."""

import importlib.util
import shutil
from pathlib import Path

import pytest

import tembra

mutagen_id3 = pytest.importorskip("mutagen.id3")

FIELDS = {
    "title": ("TIT2", "Tëst Tïtle ♪"),
    "artist": ("TPE1", "Some Artist"),
    "album": ("TALB", "An Album"),
    "date": ("TDRC", "2024"),
    "track": ("TRCK", "3/12"),
    "genre": ("TCON", "Jazz"),
}
PICTURE = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 8


def _lame_replaygain(path):
    """The ReplayGain of lame's information frame as mutagen reads it: the
    fields' last source."""
    info = pytest.importorskip("mutagen.mp3").MP3(path).info
    out = {}
    if info.track_gain is not None:
        out["replaygain_track_gain"] = "%+f dB" % info.track_gain
    if info.track_peak is not None:
        out["replaygain_track_peak"] = "%f" % info.track_peak
    return out


@pytest.mark.parametrize("version", [3, 4])
def test_id3v2_tags_and_picture(streams, tmp_path, version):
    path = tmp_path / f"tagged-v2{version}.mp3"
    shutil.copy(streams["cbr"], path)
    tags = mutagen_id3.ID3()
    for key, (frame, text) in FIELDS.items():
        tags.add(getattr(mutagen_id3, frame)(encoding=3, text=[text]))
    tags.add(mutagen_id3.COMM(encoding=3, lang="eng", desc="", text=["a comment"]))
    tags.add(mutagen_id3.APIC(encoding=3, mime="image/png", type=3, desc="cover", data=PICTURE))
    tags.save(path, v2_version=version)

    with tembra.open(path) as f:
        expected = {key: text for key, (_, text) in FIELDS.items()}
        expected["comment"] = "a comment"
        expected.update(_lame_replaygain(path))
        assert f.tags == expected
        assert f.picture == ("image/png", PICTURE)
    # The tag changes nothing of the sound.
    assert (tembra.decode(path)[0] == tembra.decode(streams["cbr"])[0]).all()


def test_id3v1_alone(streams, tmp_path):
    path = tmp_path / "v1.mp3"
    shutil.copy(streams["noinfo"], path)
    tags = mutagen_id3.ID3()
    for key, (frame, text) in FIELDS.items():
        tags.add(getattr(mutagen_id3, frame)(encoding=3, text=[text if key != "title" else "Plain title"]))
    tags.save(path, v1=2, v2_version=3)
    mutagen_id3.delete(path, delete_v1=False, delete_v2=True)  # only the ID3v1 tag at the end is left
    assert path.read_bytes()[-128:-125] == b"TAG"
    with tembra.open(path) as f:
        got = f.tags
        assert {k: got.get(k) for k in ("title", "artist", "album", "date", "genre")} == {
            "title": "Plain title", "artist": "Some Artist", "album": "An Album", "date": "2024", "genre": "Jazz"}
        assert got.get("track", "").startswith("3")
        assert f.picture is None
    assert (tembra.decode(path)[0] == tembra.decode(streams["noinfo"])[0]).all()


def test_untagged_stream_has_empty_tags(streams):
    with tembra.open(streams["noinfo"]) as f:
        assert f.tags == {}
        assert f.picture is None


# The files of tests/tags, written by mutagen (tests/tags/make_tagged.py):
# the fields, every frame and every picture equal what mutagen reads back.
TAGGED = Path(__file__).resolve().parents[2] / "tests" / "tags"


def _mutagen_view():
    spec = importlib.util.spec_from_file_location("make_tagged", TAGGED / "make_tagged.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("name", sorted(p.name for p in TAGGED.glob("*.mp3")))
def test_tags_equal_what_mutagen_reads(name):
    mutagen_view = _mutagen_view()
    path = str(TAGGED / name)
    expected = mutagen_view.expected(path)
    with tembra.open(path) as f:
        assert f.tags == {k: v for k, v in expected.items() if k in mutagen_view.FIELDS}
        assert f.tag_frames == mutagen_view.frames_of(path)
        assert [tuple(p) for p in f.pictures] == mutagen_view.pictures_of(path)
        if "picture" in expected:
            assert f.picture == (expected["picture_mime"], bytes.fromhex(expected["picture"]))
            front = [p for p in f.pictures if p.type == 3]
            assert f.picture[1] == (front or f.pictures)[0]["data"]
        else:
            assert f.picture is None


@pytest.mark.parametrize("name", ["utf16_byte_order_marks.mp3", "jpeg_photoshop_block.mp3"])
def test_look_alike_frames_inside_a_tag_leave_the_sound_alone(name):
    # The same tone as id3v1.mp3, behind a tag that holds runs of bytes
    # that read as frame headers.
    sound = tembra.decode(TAGGED / name)[0]
    assert len(sound) > 0
    assert (sound == tembra.decode(TAGGED / "id3v1.mp3")[0]).all()
