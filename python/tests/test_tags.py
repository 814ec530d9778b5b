"""Tags and pictures as python3-mutagen wrote them."""

import shutil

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
