#!/usr/bin/python3
"""Writes the tagged streams of the tag reader's tests into this folder.

A fifth of a second of tone (sox, then lame) is the audio of every file;
mutagen writes the tags: ID3v2.3 and 2.4 with texts in UTF-16, UTF-16BE,
UTF-8 and Latin-1 (non-ASCII, and a character outside the Basic
Multilingual Plane), ID3v1, APEv2, their combinations, and a small PNG as
picture. expected.tsv lists, for every file, the fields as mutagen reads
them back, merged as the library merges them (ID3v2, then APEv2, then
ID3v1), one "file<TAB>field<TAB>value" per line; a field not listed is
absent. Several strings of one field are joined with "/"; genres are
mutagen's genre names; the comment is the first with an empty
description, else the first other one.

Run with Debian's python3 (python3-mutagen), sox and lame installed:
    /usr/bin/python3 tests/tags/make_tagged.py
"""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

from mutagen.apev2 import APEv2, APEBinaryValue
from mutagen.id3 import (ID3, ID3NoHeaderError, MakeID3v1, ParseID3v1, APIC, COMM, TALB, TCON,
                         TDRC, TIT2, TPE1, TRCK, delete as delete_id3)

HERE = os.path.dirname(os.path.abspath(__file__))
FIELDS = ['title', 'artist', 'album', 'date', 'track', 'genre', 'comment']


def tiny_png():
    """A 1x1 PNG image, made here so that it is a real one."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b'\x00\xff\x80\x00')
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', pixels) + chunk(b'IEND', b'')


PNG = tiny_png()


def tone(work):
    wav = os.path.join(work, 'tone.wav')
    mp3 = os.path.join(work, 'tone.mp3')
    subprocess.run(['sox', '-q', '-n', '-r', '44100', '-c', '1', wav, 'synth', '0.2', 'sine', '440'],
                   check=True)
    subprocess.run(['lame', '--quiet', '-t', '-b', '32', wav, mp3], check=True)
    return mp3


def id3_fields(frames):
    """The fields of a mutagen ID3 object (or ParseID3v1's frames)."""
    def text(key):
        frame = frames.get(key)
        return '/'.join(str(t) for t in frame.text if str(t)) if frame else None
    out = {
        'title': text('TIT2'), 'artist': text('TPE1'), 'album': text('TALB'),
        'date': text('TDRC'), 'track': text('TRCK'),
    }
    genre = frames.get('TCON')
    out['genre'] = '/'.join(genre.genres) if genre else None
    comments = [f for k, f in frames.items() if k.startswith('COMM')]
    chosen = ([c for c in comments if c.desc == ''] +
              [c for c in comments if c.desc != '' and not c.desc.startswith('iTun')])
    out['comment'] = '/'.join(t for t in chosen[0].text if t) if chosen else None
    pictures = [f for k, f in frames.items() if k.startswith('APIC')]
    if pictures:
        out['picture_mime'] = pictures[0].mime
        out['picture'] = pictures[0].data.hex()
    return out


def ape_fields(path):
    try:
        tag = APEv2(path)
    except Exception:
        return {}
    keys = {'title': 'Title', 'artist': 'Artist', 'album': 'Album', 'date': 'Year',
            'track': 'Track', 'genre': 'Genre', 'comment': 'Comment'}
    out = {}
    for field, key in keys.items():
        if key in tag:
            out[field] = '/'.join(v for v in tag[key] if v)
    if 'Cover Art (Front)' in tag:
        value = tag['Cover Art (Front)'].value
        out['picture'] = value[value.index(b'\0') + 1:].hex()
        out['picture_mime'] = 'image/png'  # by the PNG signature
    return out


def expected(path):
    """Fields as mutagen reads them back: ID3v2, then APEv2, then ID3v1."""
    try:
        v2 = id3_fields(ID3(path, load_v1=False))
    except ID3NoHeaderError:
        v2 = {}
    with open(path, 'rb') as f:
        data = f.read()
    v1 = id3_fields(ParseID3v1(data[-128:]) or {}) if data[-128:-125] == b'TAG' else {}
    merged = {}
    for source in (v1, ape_fields(path), v2):
        merged.update({k: v for k, v in source.items() if v})
    return merged


def save_id3(path, frames, version, v1=0):
    tag = ID3()
    for frame in frames:
        tag.add(frame)
    tag.save(path, v2_version=version, v1=v1)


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


def main():
    work = tempfile.mkdtemp()
    try:
        audio = tone(work)
        files = {}

        def make(name, *steps):
            path = os.path.join(HERE, name)
            shutil.copy(audio, path)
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

        with open(os.path.join(HERE, 'expected.tsv'), 'w', encoding='utf-8') as out:
            out.write('# Written by make_tagged.py from what mutagen reads back.\n')
            for name in sorted(files):
                fields = expected(files[name])
                for field in FIELDS + ['picture_mime', 'picture']:
                    if field in fields:
                        out.write(f'{name}\t{field}\t{fields[field]}\n')
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
