#!/usr/bin/python3
"""Writes the tagged streams of the tag reader's tests into this folder.

A fifth of a second of tone (sox, then lame) is the audio of every file
(one file has lame's information frame with its ReplayGain field); mutagen
writes the tags: ID3v2.3 and 2.4 with texts in UTF-16, UTF-16BE, UTF-8 and
Latin-1 (non-ASCII, and a character outside the Basic Multilingual Plane),
ID3v1, APEv2, their combinations, several values in one frame, TXXX, COMM
and URL frames, ReplayGain as TXXX, RVA2 and APEv2 items, and pictures.
Two files are changed after mutagen wrote them, as some taggers leave
tags: an ID3v2.4 tag whose header announces an extended header it does not
have, and an ID3v2.3 tag with ID3v2.2 frame names ("TP1" and a NUL).
Two hold a valid tag with bytes inside that look like a run of frames:
UTF-16 values whose byte order marks stand 32 bytes apart (ff fe 14 04,
Layer I at 32 kbit/s and 48 kHz), and a JPEG picture whose Photoshop block
repeats ff ff 03 e8 every 28 bytes (free-format Layer I).

What mutagen reads back, merged as the library merges it (ID3v2, then
APEv2, then ID3v1, then the ReplayGain of lame's information frame), goes
into three tables, one line per entry, fields separated by tabs:
expected.tsv  file, field, value: the fields (a field not listed is
              absent); several strings of one field joined with "/";
              genres are mutagen's genre names; the comment is the first
              with an empty description, else the first other one not
              from iTunes ("iTun..."); ReplayGain from RVA2 and from lame's
              field as mutagen's easy interface writes it ("%+f dB", "%f").
frames.tsv    file, key, values...: every text, URL, comment and lyrics
              frame of the ID3v2 tag (TXXX, WXXX, COMM and USLT as
              KEY:description), all its values, as mutagen reads them
              (ID3v2.4 names).
pictures.tsv  file, type, MIME type, description, bytes as hex: every
              picture of the ID3v2 tag, then those of the APEv2 tag.

Run with Debian's python3 (python3-mutagen), sox, lame and ffmpeg installed:
    /usr/bin/python3 tests/tags/make_tagged.py
"""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

from mutagen.apev2 import APEv2, APEBinaryValue
from mutagen.id3 import (ID3, ID3NoHeaderError, MakeID3v1, ParseID3v1, APIC, COMM, RVA2, TALB, TCOM,
                         TCON, TDRC, TIT2, TPE1, TPE2, TPOS, TRCK, TXXX, USLT, WOAR, WXXX,
                         delete as delete_id3)
from mutagen.mp3 import MP3

HERE = os.path.dirname(os.path.abspath(__file__))
FIELDS = ['title', 'artist', 'album', 'date', 'track', 'genre', 'comment', 'albumartist', 'disc',
          'composer', 'replaygain_track_gain', 'replaygain_track_peak', 'replaygain_album_gain',
          'replaygain_album_peak']
GAINS = FIELDS[-4:]


def tiny_png():
    """A 1x1 PNG image, made here so that it is a real one."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b'\x00\xff\x80\x00')
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', pixels) + chunk(b'IEND', b'')


PNG = tiny_png()


def jpeg_with_photoshop_block(work):
    """A small JPEG (ffmpeg) with an APP13 Photoshop block after its start
    whose resource repeats ff ff 03 e8 every 28 bytes."""
    path = os.path.join(work, 'cover.jpg')
    subprocess.run(['ffmpeg', '-v', 'quiet', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=16x16',
                    '-frames:v', '1', path], check=True)
    with open(path, 'rb') as f:
        jpeg = f.read()
    records = b''.join(b'\xff\xff\x03\xe8' + struct.pack('>HH', i, 1000) + bytes(20) for i in range(12))
    resource = b'8BIM' + struct.pack('>H', 0x0417) + b'\0\0' + struct.pack('>I', len(records)) + records
    block = b'Photoshop 3.0\0' + resource
    return jpeg[:2] + b'\xff\xed' + struct.pack('>H', len(block) + 2) + block + jpeg[2:]


def tone(work, name='tone', info_frame=False):
    wav = os.path.join(work, name + '.wav')
    mp3 = os.path.join(work, name + '.mp3')
    subprocess.run(['sox', '-q', '-n', '-r', '44100', '-c', '1', wav, 'synth', '0.2', 'sine', '440'],
                   check=True)
    if info_frame:
        # lame's information frame with the ReplayGain it measured.
        subprocess.run(['lame', '--quiet', '-b', '64', '--resample', '44.1', '--replaygain-accurate',
                        wav, mp3], check=True)
    else:
        subprocess.run(['lame', '--quiet', '-t', '-b', '32', wav, mp3], check=True)
    return mp3


def joined(values):
    return '/'.join(str(v) for v in values if str(v)) or None


def replaygain_key(desc):
    desc = desc.lower()
    return desc if desc in GAINS else None


def id3_fields(frames):
    """The fields of a mutagen ID3 object (or ParseID3v1's frames)."""
    def text(key):
        frame = frames.get(key)
        return joined(frame.text) if frame else None
    out = {
        'title': text('TIT2'), 'artist': text('TPE1'), 'album': text('TALB'),
        'date': text('TDRC'), 'track': text('TRCK'), 'albumartist': text('TPE2'),
        'disc': text('TPOS'), 'composer': text('TCOM'),
    }
    genre = frames.get('TCON')
    out['genre'] = '/'.join(genre.genres) if genre else None
    comments = [f for k, f in frames.items() if k.startswith('COMM')]
    chosen = ([c for c in comments if c.desc == ''] +
              [c for c in comments if c.desc != '' and not c.desc.startswith('iTun')])
    out['comment'] = joined(chosen[0].text) if chosen else None
    for k, f in frames.items():
        if k.startswith('TXXX') and replaygain_key(f.desc) and not out.get(replaygain_key(f.desc)):
            out[replaygain_key(f.desc)] = joined(f.text)
    for k, f in frames.items():
        if k.startswith('RVA2') and f.channel == 1 and f.desc.lower() in ('track', 'album'):
            # As mutagen's easy interface gives them.
            out.setdefault('replaygain_%s_gain' % f.desc.lower(), '%+f dB' % f.gain)
            out.setdefault('replaygain_%s_peak' % f.desc.lower(), '%f' % f.peak)
    pictures = [f for k, f in frames.items() if k.startswith('APIC')]
    if pictures:
        front = [p for p in pictures if p.type == 3]
        chosen = (front or pictures)[0]
        out['picture_mime'] = chosen.mime
        out['picture'] = chosen.data.hex()
    return {k: v for k, v in out.items() if v}


APE_KEYS = {'title': 'Title', 'artist': 'Artist', 'album': 'Album', 'date': 'Year',
            'track': 'Track', 'genre': 'Genre', 'comment': 'Comment',
            'albumartist': 'Album Artist', 'disc': 'Disc', 'composer': 'Composer',
            'replaygain_track_gain': 'REPLAYGAIN_TRACK_GAIN',
            'replaygain_track_peak': 'REPLAYGAIN_TRACK_PEAK',
            'replaygain_album_gain': 'REPLAYGAIN_ALBUM_GAIN',
            'replaygain_album_peak': 'REPLAYGAIN_ALBUM_PEAK'}


def ape_tag(path):
    try:
        return APEv2(path)
    except Exception:
        return None


def ape_fields(path):
    tag = ape_tag(path)
    if tag is None:
        return {}
    out = {}
    for field, key in APE_KEYS.items():
        if key in tag:
            out[field] = joined(tag[key])
    if 'Cover Art (Front)' in tag:
        value = tag['Cover Art (Front)'].value
        out['picture'] = value[value.index(b'\0') + 1:].hex()
        out['picture_mime'] = 'image/png'  # by the PNG signature
    return {k: v for k, v in out.items() if v}


def lame_fields(path):
    info = MP3(path).info
    out = {}
    if info.track_gain is not None:
        out['replaygain_track_gain'] = '%+f dB' % info.track_gain
    if info.track_peak is not None:
        out['replaygain_track_peak'] = '%f' % info.track_peak
    return out


def id3v2(path):
    try:
        return ID3(path, load_v1=False)
    except ID3NoHeaderError:
        return None


def expected(path):
    """Fields as mutagen reads them back: ID3v2, then APEv2, then ID3v1,
    then lame's information frame."""
    tag = id3v2(path)
    v2 = id3_fields(tag) if tag is not None else {}
    with open(path, 'rb') as f:
        data = f.read()
    v1 = id3_fields(ParseID3v1(data[-128:]) or {}) if data[-128:-125] == b'TAG' else {}
    merged = {}
    for source in (lame_fields(path), v1, ape_fields(path), v2):
        merged.update(source)
    return merged


def frames_of(path):
    """Every text, URL, comment and lyrics frame: key, values."""
    tag = id3v2(path)
    out = {}
    for frame in (tag.values() if tag is not None else []):
        fid = frame.FrameID
        if fid in ('TXXX', 'COMM'):
            key, values = fid + ':' + frame.desc, [str(t) for t in frame.text]
        elif fid == 'USLT':
            key, values = fid + ':' + frame.desc, [frame.text]
        elif fid == 'WXXX':
            key, values = fid + ':' + frame.desc, [frame.url]
        elif fid.startswith('T'):
            key, values = fid, [str(t) for t in frame.text]
        elif fid.startswith('W'):
            key, values = fid, [frame.url]
        else:
            continue
        out.setdefault(key, []).extend(values)
    return out


def pictures_of(path):
    tag = id3v2(path)
    out = [(int(p.type), p.mime, p.desc, p.data) for p in tag.getall('APIC')] if tag is not None else []
    ape = ape_tag(path)
    for key in (ape.keys() if ape is not None else []):
        if key.lower().startswith('cover art ('):
            value = ape[key].value
            name, data = value.split(b'\0', 1)
            kind = {'cover art (front)': 3, 'cover art (back)': 4}.get(key.lower(), 0)
            out.append((kind, 'image/png', name.decode('utf-8'), data))
    return out


def save_id3(path, frames, version, v1=0, v23_sep='/'):
    tag = ID3()
    for frame in frames:
        tag.add(frame)
    tag.save(path, v2_version=version, v1=v1, v23_sep=v23_sep)


def only_id3v1(path, frames):
    """An ID3v1 tag alone, as mutagen writes it next to an ID3v2 tag."""
    save_id3(path, frames, 4, v1=2)
    delete_id3(path, delete_v1=False, delete_v2=True)


def append_id3v1(path, frames):
    """An ID3v1 tag as mutagen makes it, added at the end."""
    with open(path, 'ab') as f:
        f.write(MakeID3v1({frame.HashKey: frame for frame in frames}))


def save_ape(path, items):
    tag = APEv2()
    for key, value in items.items():
        tag[key] = value
    tag.save(path)


def patch_tag(path, change):
    """Changes the bytes of the ID3v2 tag at the start of the file."""
    with open(path, 'rb') as f:
        data = bytearray(f.read())
    size = 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9])
    tag = change(bytearray(data[:size]))
    assert len(tag) == size
    data[:size] = tag
    with open(path, 'wb') as f:
        f.write(data)


def with_extended_flag(tag):
    tag[5] |= 0x40
    return tag


def with_id3v22_names(tag):
    for name in (b'TIT2', b'TPE1', b'TALB', b'TCOM'):
        short = {b'TIT2': b'TT2', b'TPE1': b'TP1', b'TALB': b'TAL', b'TCOM': b'TCM'}[name]
        at = tag.find(name, 10)
        assert at > 0
        tag[at:at + 4] = short + b'\0'
    return tag


def layer1_lookalikes(path, word, step, count=3):
    """Checks that the tag holds count header words in a row, step apart."""
    with open(path, 'rb') as f:
        data = f.read()
    size = 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9])
    at = data.find(word, 10, size)
    assert at > 0 and all(data[at + k * step:at + k * step + 4] == word for k in range(count)), path


def main():
    work = tempfile.mkdtemp()
    try:
        audio = tone(work)
        lame_audio = tone(work, 'lame', info_frame=True)
        files = {}

        def make(name, *steps, source=audio):
            path = os.path.join(HERE, name)
            shutil.copy(source, path)
            for step in steps:
                step(path)
            files[name] = path

        picture = APIC(encoding=0, mime='image/png', type=3, desc='cover', data=PNG)
        make('id3v23_utf16.mp3', lambda p: save_id3(p, [
            TIT2(encoding=1, text=['Gr\u00fc\u00dfe \U0001D11E Welt']),
            TPE1(encoding=1, text=['Bj\u00f6rk', 'Sigur R\u00f3s']),
            TALB(encoding=1, text=['\u65e5\u672c\u8a9e']),
            TDRC(encoding=0, text=['1999']),
            TRCK(encoding=0, text=['3/12']),
            TCON(encoding=0, text=['(13)']),
            COMM(encoding=1, lang='eng', desc='note', text=['not this one']),
            COMM(encoding=1, lang='eng', desc='', text=['Caf\u00e9 \U0001F600']),
            picture], 3, v1=2))
        make('id3v24_utf8.mp3', lambda p: save_id3(p, [
            TIT2(encoding=3, text=['\u00c0 la carte \U0001F3B5']),
            TPE1(encoding=3, text=['Anna', 'Ben']),
            TALB(encoding=3, text=['\u0394\u03b5\u03bb\u03c4\u03b1']),
            TDRC(encoding=3, text=['2021-05-04']),
            TRCK(encoding=3, text=['7']),
            TCON(encoding=3, text=['Rock', '13']),
            COMM(encoding=3, lang='deu', desc='Beschreibung', text=['nur diese'])], 4))
        make('id3v24_utf16.mp3', lambda p: save_id3(p, [
            TIT2(encoding=1, text=['One', 'Two \U00010348']),
            TPE1(encoding=2, text=['\u0416\u0443\u043a']),
            TALB(encoding=0, text=['Na\u00efve']),
            TCON(encoding=1, text=['Jazz']),
            picture], 4))
        make('id3v1.mp3', lambda p: only_id3v1(p, [
            TIT2(encoding=0, text=['Caf\u00e9 del Mar']),
            TPE1(encoding=0, text=['S\u00e9bastien']),
            TALB(encoding=0, text=['Album']),
            TDRC(encoding=0, text=['2004']),
            TRCK(encoding=0, text=['9']),
            TCON(encoding=0, text=['Rock'])]))
        cover = APEBinaryValue(b'cover.png\0' + PNG)
        make('ape.mp3', lambda p: save_ape(p, {
            'Title': '\u00dcber \U0001D11E', 'Artist': ['A', 'B'], 'Album': 'Apes',
            'Year': '2010', 'Track': '4/10', 'Genre': 'Jazz', 'Comment': 'ape comment',
            'Cover Art (Front)': cover}))
        make('ape_id3v1.mp3',
             lambda p: save_ape(p, {'TITLE': 'APE title', 'artist': 'APE artist'}),
             lambda p: append_id3v1(p, [TIT2(encoding=0, text=['v1 title']),
                                        TALB(encoding=0, text=['v1 album']),
                                        TCON(encoding=0, text=['Blues'])]))
        make('id3v24_ape_id3v1.mp3',
             lambda p: save_id3(p, [TIT2(encoding=3, text=['ID3v2 title'])], 4),
             lambda p: save_ape(p, {'Title': 'APE title', 'Artist': 'APE artist'}),
             lambda p: append_id3v1(p, [TIT2(encoding=0, text=['v1 title']),
                                        TPE1(encoding=0, text=['v1 artist']),
                                        TALB(encoding=0, text=['v1 album'])]))


        # Several values, TXXX, comments, URLs, album artist, disc, composer,
        # ReplayGain as TXXX, and pictures: the front cover is not the first.
        # (mutagen writes smaller frames first.)
        back = APIC(encoding=3, mime='image/png', type=4, desc='Back \u00e0 l\u2019envers', data=PNG)
        front = APIC(encoding=0, mime='image/png', type=3, desc='front', data=PNG + bytes(64))
        make('id3v24_frames.mp3', lambda p: save_id3(p, [
            TIT2(encoding=3, text=['Several']),
            TPE1(encoding=3, text=['Anna', 'Ben', 'Cleo']),
            TPE2(encoding=3, text=['Various Artists']),
            TPOS(encoding=3, text=['1/2']),
            TCOM(encoding=1, text=['Hildegard', 'Clara']),
            TCON(encoding=3, text=['Jazz', 'Blues']),
            TXXX(encoding=3, desc='MusicBrainz Album Id', text=['a1b2c3']),
            TXXX(encoding=3, desc='replaygain_track_gain', text=['-6.52 dB']),
            TXXX(encoding=3, desc='replaygain_track_peak', text=['0.988831']),
            TXXX(encoding=1, desc='REPLAYGAIN_ALBUM_GAIN', text=['-7.01 dB']),
            TXXX(encoding=3, desc='replaygain_album_peak', text=['1.000000']),
            TXXX(encoding=3, desc='PERFORMER', text=['Ben', 'Cleo']),
            COMM(encoding=3, lang='eng', desc='iTunNORM', text=[' 00000A0B 00000C0D']),
            COMM(encoding=3, lang='eng', desc='', text=['plain comment']),
            COMM(encoding=3, lang='deu', desc='', text=['deutscher Kommentar']),
            COMM(encoding=1, lang='eng', desc='note', text=['a note']),
            USLT(encoding=3, lang='eng', desc='', text='la la la'),
            WOAR(url='https://example.org/artist'),
            WXXX(encoding=0, desc='shop', url='https://example.org/shop'),
            back, front], 4))
        # ID3v2.3 with several values separated by NUL, as taggers write them.
        make('id3v23_nul_values.mp3', lambda p: save_id3(p, [
            TIT2(encoding=0, text=['Two', 'Titles']),
            TPE1(encoding=1, text=['Bj\u00f6rk', 'Sigur R\u00f3s']),
            TCOM(encoding=0, text=['First', 'Second', 'Third']),
            TCON(encoding=0, text=['Rock', 'Pop']),
            TXXX(encoding=1, desc='replaygain_track_gain', text=['+1.25 dB']),
            COMM(encoding=0, lang='eng', desc='iTunes_CDDB_IDs', text=['9+ABC']),
            COMM(encoding=0, lang='eng', desc='', text=['one', 'two'])], 3, v23_sep=None))
        # ReplayGain in RVA2 (ID3v2.4), in APEv2 items, and in lame's field.
        make('rva2.mp3', lambda p: save_id3(p, [
            TIT2(encoding=3, text=['Volume']),
            RVA2(desc='track', channel=1, gain=-3.5, peak=0.75),
            RVA2(desc='album', channel=1, gain=1.25, peak=0.5)], 4))
        make('ape_replaygain.mp3', lambda p: save_ape(p, {
            'Title': 'Gains', 'Album Artist': 'Band', 'Disc': '2', 'Composer': 'Someone',
            'REPLAYGAIN_TRACK_GAIN': '-2.10 dB', 'REPLAYGAIN_TRACK_PEAK': '0.812500',
            'replaygain_album_gain': '-3.20 dB', 'REPLAYGAIN_ALBUM_PEAK': '0.900000'}))
        make('lame_replaygain.mp3', lambda p: save_id3(p, [TIT2(encoding=3, text=['Measured'])], 4),
             source=lame_audio)
        # Robust reading: tags as some taggers leave them.
        make('id3v24_extended_flag.mp3',
             lambda p: save_id3(p, [TIT2(encoding=3, text=['No extended header']),
                                    TPE1(encoding=3, text=['Flagged'])], 4),
             lambda p: patch_tag(p, with_extended_flag))
        make('id3v23_v22_names.mp3',
             lambda p: save_id3(p, [TIT2(encoding=0, text=['Short names']),
                                    TPE1(encoding=0, text=['Old Tagger']),
                                    TALB(encoding=1, text=['Album']),
                                    TCOM(encoding=0, text=['Composer'])], 3),
             lambda p: patch_tag(p, with_id3v22_names))
        make('itunes_comment.mp3',
             lambda p: save_id3(p, [TIT2(encoding=3, text=['iTunes']),
                                    COMM(encoding=3, lang='eng', desc='iTunNORM', text=[' 0000044E'])], 4),
             lambda p: save_ape(p, {'Comment': 'APE comment'}),
             lambda p: append_id3v1(p, [COMM(encoding=0, lang='eng', desc='', text=['v1 comment'])]))
        # Valid tags with bytes inside that look like frames.
        make('utf16_byte_order_marks.mp3', lambda p: save_id3(p, [
            TIT2(encoding=1, text=['Trio']),
            TPE1(encoding=1, text=['\u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u041f\u0435\u0442\u0440\u043e\u0432',
                                   '\u0414\u0430\u0440\u044c\u044f \u0421\u043c\u0438\u0440\u043d\u043e\u0432\u0430',
                                   '\u0414\u0435\u043d\u0438\u0441 \u041a\u0443\u0437\u043d\u0435\u0446\u043e\u0432']),
            TALB(encoding=1, text=['\u0410\u043b\u044c\u0431\u043e\u043c'])], 3, v23_sep=None),
            lambda p: layer1_lookalikes(p, b'\xff\xfe\x14\x04', 32))
        jpeg = jpeg_with_photoshop_block(work)
        make('jpeg_photoshop_block.mp3', lambda p: save_id3(p, [
            TIT2(encoding=3, text=['Cover with a Photoshop block']),
            APIC(encoding=3, mime='image/jpeg', type=3, desc='', data=jpeg)], 4),
            lambda p: layer1_lookalikes(p, b'\xff\xff\x03\xe8', 28))

        def table(name, rows):
            with open(os.path.join(HERE, name), 'w', encoding='utf-8') as out:
                out.write('# Written by make_tagged.py from what mutagen reads back.\n')
                for row in rows:
                    out.write('\t'.join(row) + '\n')

        names = sorted(files)
        table('expected.tsv', [(n, field, v) for n in names for field, v in
                               ((f, expected(files[n]).get(f)) for f in FIELDS + ['picture_mime', 'picture'])
                               if v])
        table('frames.tsv', [(n, key, *values) for n in names for key, values in
                             sorted(frames_of(files[n]).items())])
        table('pictures.tsv', [(n, str(kind), mime, desc, data.hex()) for n in names for kind, mime, desc, data in
                               pictures_of(files[n])])
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
