#!/usr/bin/python3
"""Writes project-data files with Debian's python3-msgpack and Python's zipfile into the folder
named by the first argument, for the digest given as the second argument.

Each file is <case>.msgpack or <case>.zip; the tests copy them to the names they look up.
"""
import io
import json
import sys
import uuid
import zipfile

import msgpack

folder, digest = sys.argv[1], sys.argv[2]


def pack(doc):
    return msgpack.packb(doc, use_bin_type=True)


def good(sha1=digest, version=3, domain='fwparam', config=None):
    return {'VERSION': version, 'SHA1': sha1, 'domain': domain,
            'project_configuration': {} if config is None else config, 'extra': [1]}


def zipped(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return buffer.getvalue()


def nested(depth):
    """Composites nested `depth` levels deep, outermost first."""
    keys = [str(uuid.uuid4()) for _ in range(depth)]
    types = {}
    for i, key in enumerate(keys):
        inner = 'composite[%s]' % keys[i + 1] if i + 1 < depth else 'u8'
        types[key] = {'members': {str(uuid.uuid4()): {'datatype': inner}}}
    return {'composite_types': types}


# One settings composite of type number 7 holding a u8 of value 5, on a 4-byte word.
SETTINGS_COMPOSITE = '5d1c7a52-3f0e-4b8a-9c61-2e4f8d0b7a13'
settings = {
    'metadata': {'word_size': 4},
    'composite_types': {SETTINGS_COMPOSITE: {
        'interface': 'fwparam', 'type_number': 7,
        'members': {'0b6f3e2d-8a41-4c97-b5d2-7e19c04a6f58': {'name_base': 'x', 'datatype': 'u8', 'value': 5}}}},
}

plain = {
    'settings': pack(good(config=settings)),
    'good': pack(good()),
    'upper': pack(good(sha1=digest.upper())),
    'v2': pack(good(version=2)),
    'no_version': pack({'SHA1': digest}),
    'array_root': pack([1, 2]),
    'no_sha1': pack({'VERSION': 3, 'domain': 'fwparam'}),
    'no_domain': pack({'VERSION': 3, 'SHA1': digest}),
    'bad_domain': pack(good(domain='fwnothing')),
    'bad_pass1': pack(good(config={'constants': 5})),
    'no_config': pack({'VERSION': 3, 'SHA1': digest, 'domain': 'fwparam'}),
    'other_digest': pack(good(sha1='f' * 40)),
    'trailing': pack(good()) + b'\x01',
    'not_msgpack': b'\xc1\xc1\xc1',
    'too_deep': pack(good(config=nested(70))),
}
archives = {
    'good': zipped([('data/' + digest + '.msgpack', plain['good'])]),
    'other_digest': zipped([('x.msgpack', plain['other_digest'])]),
    'two_members': zipped([('a.msgpack', plain['good']), ('b.msgpack', plain['good'])]),
    'no_member': zipped([('readme.txt', b'hello')]),
    'junk_member': zipped([('a.msgpack', b'\xc1 not msgpack')]),
    # Settings definitions of the earlier generation: JSON, their digest under "SHA1".
    'legacy': zipped([('definition.json', json.dumps({'SHA1': digest.upper(), 'consts': {}}).encode())]),
    'legacy_other': zipped([('definition.json', json.dumps({'SHA1': 'f' * 40}).encode())]),
}
for name, data in plain.items():
    with open(f'{folder}/{name}.msgpack', 'wb') as f:
        f.write(data)
for name, data in archives.items():
    with open(f'{folder}/{name}.zip', 'wb') as f:
        f.write(data)
