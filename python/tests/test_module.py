"""The module as a user meets it: dir(), help(), docstrings."""

import pydoc

import tembra

PUBLIC = {"decode", "info", "blocks", "open", "File", "Info", "Picture", "Decoder", "library_version",
          "CHANNELS", "__version__"}
ERRORS = {"Error", "ArgumentError", "OpenError", "NotFoundError", "DirectoryError", "PermissionDeniedError",
          "ReadError", "NoAudioError", "SeekError", "FormatChangedError", "DamagedError", "OutOfMemoryError"}


def test_dir_lists_the_public_names_alone():
    assert set(dir(tembra)) == PUBLIC | ERRORS
    assert set(tembra.__all__) == PUBLIC
    for name in ERRORS:
        assert issubclass(getattr(tembra, name), tembra.Error)


def test_help_is_short_and_every_name_documents_itself():
    text = pydoc.render_doc(tembra, renderer=pydoc.plaintext)
    assert len(text.splitlines()) < 450
    for name in ERRORS - {"Error"}:
        assert sum(line.split()[:1] == [name] for line in text.splitlines()) == 1, name  # a line each
    assert "Methods inherited from" not in text.split("class Decoder")[0]  # no exception's OSError methods
    for name in PUBLIC | ERRORS:
        value = getattr(tembra, name)
        if callable(value):
            assert value.__doc__ and value.__doc__.strip(), name
    for cls in (tembra.File, tembra.Decoder, tembra.Info):
        for attr, value in vars(cls).items():
            if not attr.startswith("_"):
                assert value.__doc__, f"{cls.__name__}.{attr}"
