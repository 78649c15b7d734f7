#!/usr/bin/python3
"""Writes a version-3 settings file and the project data of its two domains with Debian's
python3-msgpack and Python's zipfile, for the settings-event tests.

Usage: make_settings_files.py OUT_DIR FWPARAM_DIGEST PLUGINPARAM_DIGEST

OUT_DIR/line.settings: plain MessagePack naming both digests, with a value for each domain's
one composite in one pool. OUT_DIR/<digest>.msgpack and OUT_DIR/served/<section>/<digest>.zip:
each domain's project data, as folders and the definitions database hold them.
"""
import io
import os
import sys
import zipfile

import msgpack

out, fw_digest, plugin_digest = sys.argv[1], sys.argv[2], sys.argv[3]

FW_COMPOSITE = '5d1c7a52-3f0e-4b8a-9c61-2e4f8d0b7a13'
FW_MEMBER = '0b6f3e2d-8a41-4c97-b5d2-7e19c04a6f58'
PLUGIN_COMPOSITE = '8e2b6c1f-4d7a-4f3e-a9b0-5c6d7e8f9a01'
PLUGIN_MEMBER = '3a9d4e5f-6b7c-4d8e-9f01-2a3b4c5d6e7f'


def pack(doc):
    return msgpack.packb(doc, use_bin_type=True)


def project_data(digest, domain, composite, member, type_number):
    config = {
        'metadata': {'word_size': 4},
        'composite_types': {composite: {
            'interface': domain, 'type_number': type_number,
            'members': {member: {'name_base': 'x', 'datatype': 'u8', 'value': 1}}}},
    }
    return pack({'VERSION': 3, 'SHA1': digest, 'domain': domain, 'project_configuration': config})


for digest, domain, section, composite, member, number in (
        (fw_digest, 'fwparam', 'settingsdefs', FW_COMPOSITE, FW_MEMBER, 7),
        (plugin_digest, 'pluginparam', 'pluginparam', PLUGIN_COMPOSITE, PLUGIN_MEMBER, 3)):
    data = project_data(digest, domain, composite, member, number)
    with open(os.path.join(out, digest + '.msgpack'), 'wb') as f:
        f.write(data)
    os.makedirs(os.path.join(out, 'served', section), exist_ok=True)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(digest + '.msgpack', data)
    with open(os.path.join(out, 'served', section, digest + '.zip'), 'wb') as f:
        f.write(buffer.getvalue())

settings = {
    'header': {
        'schema_version': 3,
        'compat_id': {'fwparam': fw_digest, 'pluginparam': plugin_digest},
        'user_account': 'ada@example.org',
        'date_saved': '2024-03-05T10:20:30+01:00',
        'project': {'name': 'Line 4', 'customer': 'Acme',
                    'version_semantic': {'major': 1, 'minor': 0, 'patch': 0}},
    },
    # One pool for both domains: each domain's lists must pass over the other's entries.
    'values': {"('%s', '%s')" % (FW_COMPOSITE, FW_MEMBER): [9],
               "('%s', '%s')" % (PLUGIN_COMPOSITE, PLUGIN_MEMBER): [4]},
    'masked': [],
    'notes': {},
}
with open(os.path.join(out, 'line.settings'), 'wb') as f:
    f.write(pack(settings))
