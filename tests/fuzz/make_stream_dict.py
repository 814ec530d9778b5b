#!/usr/bin/env python3
"""Writes the libFuzzer dictionary of frame header words for the stream target.

Every layer code (the reserved 0 included) with every bit rate index, sampling
frequency and mode, unprotected and without padding; then the protected and
the padded variants at one bit rate; then the mode extensions of joint stereo;
then headers of the lower sampling frequencies; then the magics of tags and
information frames that the stream reader steps over or reads; then
free-format headers (bit rate index 0) of every version, layer and
frequency, single channel and stereo, plain, padded and protected.

    /usr/bin/python3 tests/fuzz/make_stream_dict.py > tests/fuzz/stream.dict
"""

LAYER_NAMES = {3: "I", 2: "II", 1: "III", 0: "reserved"}


# The two bits before the layer code: MPEG-1, MPEG-2, MPEG-2.5.
VERSIONS = {"mpeg1": 3, "mpeg2": 2, "mpeg25": 0}


def header(layer_code, bitrate, frequency, mode, protection=1, padding=0, extension=0, version=3):
    return (0x7FF << 21 | version << 19 | layer_code << 17 | protection << 16 | bitrate << 12
            | frequency << 10 | padding << 9 | mode << 6 | extension << 4 | 1 << 2)


# Tag blocks and information frames: magics, and the fixed bytes after them.
MAGICS = [
    ("id3v2", b"ID3"), ("id3v2_v4_footer", b"ID3\x04\x00\x10"), ("id3v2_footer", b"3DI"),
    ("id3v1", b"TAG"), ("id3v1_extended", b"TAG+"), ("ape", b"APETAGEX"),
    ("ape_version", b"APETAGEX\xD0\x07\x00\x00"), ("lyrics_begin", b"LYRICSBEGIN"),
    ("lyrics_end", b"LYRICSEND"), ("lyrics_v2_end", b"LYRICS200"), ("lyrics_field", b"IND00002"),
    ("xing", b"Xing"), ("info", b"Info"), ("vbri", b"VBRI"), ("lame", b"LAME"), ("lame_3100", b"LAME3.100"),
    ("lavc", b"Lavc"), ("lavf", b"Lavf"), ("xing_flags", b"\x00\x00\x00\x0F"),
    ("riff", b"RIFF"), ("wave", b"WAVE"), ("riff_fmt", b"fmt \x1E\x00\x00\x00\x55\x00"),
    ("riff_data", b"data"), ("riff_list", b"LIST"),
]


def entry(name, word):
    text = "".join("\\x%02X" % b for b in word.to_bytes(4, "big"))
    return '%s="%s"' % (name, text)


def main():
    lines = ["# Frame header words. Made by tests/fuzz/make_stream_dict.py; do not edit."]
    for code in (3, 2, 1, 0):
        for bitrate in range(16):
            for frequency in range(4):
                for mode in range(4):
                    name = "l%s_b%d_f%d_m%d" % (LAYER_NAMES[code], bitrate, frequency, mode)
                    lines.append(entry(name, header(code, bitrate, frequency, mode)))
    for code in (3, 2, 1):
        for frequency in range(3):
            for mode in range(4):
                name = "l%s_b9_f%d_m%d" % (LAYER_NAMES[code], frequency, mode)
                lines.append(entry(name + "_crc", header(code, 9, frequency, mode, protection=0)))
                lines.append(entry(name + "_pad", header(code, 9, frequency, mode, padding=1)))
        for extension in range(4):
            name = "l%s_b9_f0_joint_x%d" % (LAYER_NAMES[code], extension)
            lines.append(entry(name, header(code, 9, 0, 1, extension=extension)))
    for version, name in ((2, "mpeg2"), (0, "mpeg25")):
        for code in (3, 2, 1):
            for frequency in range(3):
                lines.append(entry("%s_l%s_b9_f%d" % (name, LAYER_NAMES[code], frequency),
                                   header(code, 9, frequency, 1, version=version)))
    for version, bits in VERSIONS.items():
        for code in (3, 2, 1):
            for frequency in range(3):
                for mode in (0, 3):
                    name = "free_%s_l%s_f%d_m%d" % (version, LAYER_NAMES[code], frequency, mode)
                    lines.append(entry(name, header(code, 0, frequency, mode, version=bits)))
                    lines.append(entry(name + "_pad", header(code, 0, frequency, mode, padding=1, version=bits)))
                    lines.append(entry(name + "_crc", header(code, 0, frequency, mode, protection=0, version=bits)))
    for name, magic in MAGICS:
        lines.append('%s="%s"' % (name, "".join("\\x%02X" % b for b in magic)))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
