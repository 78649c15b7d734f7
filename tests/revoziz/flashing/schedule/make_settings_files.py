#!/usr/bin/python3
"""Writes, with Debian's python3-msgpack, into the folder named by the first argument: project
data of the firmware-parameter domain (digest: second argument) and of the plug-in-parameter
domain (digest: third argument), each with one settings composite, and "device.settings", a
version-3 settings file for both domains with no values of its own.
"""
import sys

import msgpack

folder, fw_digest, plugin_digest = sys.argv[1], sys.argv[2], sys.argv[3]


def project_data(digest, domain, composite, member):
    # One settings composite of type number 7 holding a u8 of value 5, on a 4-byte word.
    config = {
        'metadata': {'word_size': 4},
        'composite_types': {composite: {
            'interface': domain, 'type_number': 7,
            'members': {member: {'name_base': 'x', 'datatype': 'u8', 'value': 5}}}},
    }
    return {'VERSION': 3, 'SHA1': digest, 'domain': domain, 'project_configuration': config}


files = {
    fw_digest + '.msgpack': project_data(fw_digest, 'fwparam', '5d1c7a52-3f0e-4b8a-9c61-2e4f8d0b7a13',
                                         '0b6f3e2d-8a41-4c97-b5d2-7e19c04a6f58'),
    plugin_digest + '.msgpack': project_data(plugin_digest, 'pluginparam', '9a3e61c4-7b2d-4f05-8e91-c6d24b7f0a38',
                                             '2e7c9b1a-5d43-4a86-b0f2-83c1e6d95a47'),
    'device.settings': {
        'header': {'schema_version': 3, 'compat_id': {'fwparam': fw_digest, 'pluginparam': plugin_digest},
                   'user_account': 'ada@example.org', 'date_saved': '2024-03-05T10:20:30+01:00'},
        'values': {}, 'masked': [], 'notes': {},
    },
}
for name, doc in files.items():
    with open(f'{folder}/{name}', 'wb') as f:
        f.write(msgpack.packb(doc, use_bin_type=True))
