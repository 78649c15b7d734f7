"""Writes a hestpack whose package_info.yaml PyYAML's safe_dump wrote, as producers do.

Usage: make_hestpack.py OUT_FILE. Run with /usr/bin/python3 (Debian's yaml).
"""
import sys
import zipfile

import yaml

NONE = ""


def image(build_id, build_ver, typ, ending="hex", **digests):
    info = {
        "VERSION": 1,
        "build_id": build_id,
        "build_ver": build_ver,
        "cpus": [1],
        "ending": ending,
        "slave_cpus": {},
        "typ": typ,
        "unknown_key": "ignored",
    }
    for key in ("settingsdef", "memdef", "flogdef", "coldef", "pluginparam", "pluginmm"):
        info[key] = digests.get(key, NONE)
    return info


def main():
    main_sw = image(
        "SW0683-01", "08", "master",
        # 40 digits that YAML 1.1 takes for a text and writes unquoted; a 1.2 reader sees a number.
        settingsdef="0987654321098765432109876543210987654321",
        memdef="ABCDEF0123456789ABCDEF0123456789ABCDEF01",
        coldef="c" * 40)
    main_sw["safety_build_suffix"] = "S"
    main_sw["slave_cpus"] = {"2": "SW0668-01v03", "3": "SW0668-01", "4": ["SW0668-01v03", ""]}
    package = {
        "VERSION": 2,
        "hestpack_id": "1e5",
        "main_sw": main_sw,
        "other_sw": [
            image("SW0668-01", "03", "slave", ending="mot", pluginparam="1" * 40),
            image("PX0003-0001", "01", "plugin", ending="bin", pluginparam="a" * 40,
                  pluginmm="b" * 40),
            image("PX0003-0002", "02", "plugin", ending="bin", pluginparam="d" * 40,
                  pluginmm="e" * 40),
        ],
        "semver": "1.4pre2",
        "settings": "",
    }
    text = yaml.safe_dump(package)
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("package_info.yaml", text)
        z.writestr("SW0683-01v08S.hex", b":00000001FF\n")
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
