#!/usr/bin/python3
"""The demonstration around the desktop program: a simulated ZV-TX transmitter (three MCUs) on a
pseudo-terminal, a package that fits it, and local HTTPS peers for the settings' project data,
the sign-in and the update repository (offering version 05 over the running 04), all named by a
demonstration deployment configuration (BELVIK_DEPLOYMENT).

Usage: run_demo.py BUILD_DIR PROGRAM [ARGUMENT...]
       run_demo.py --serve BUILD_DIR [FOLDER]

The package lies in BUILD_DIR/demo/packages, which is the program's working folder (so its
Browse dialog opens there), and in the recent-files folder for the wizard; the program is
started with -f naming it, unless the arguments choose a file themselves (a relative path is
taken from the folder this script was started in). The program runs with HOME in
BUILD_DIR/demo/home, so the user's own folders and settings are never touched, and with
BELVIK_EXTRA_PORTS naming the simulator's pseudo-terminal. Everything this script started is
stopped when the program ends; the configuration with its dummy values lies in
BUILD_DIR/demo/session and is never where the program looks without the variable.
Run with /usr/bin/python3 (the package maker uses Debian's msgpack and crcmod).

With --serve it starts the same peers and simulator without the program (in FOLDER instead of
BUILD_DIR/demo when given), prints the environment the program needs on one line of shell
assignments (BELVIK_DEPLOYMENT first), and keeps them running until it is terminated or the
process that started it ends: for a program started by hand, in a debugger or by a test.
"""
import ctypes
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Dummy values for the demonstration only; a deployment has its own.
SETTINGS_KEY = "0123456789abcdefghijklmnopqrstuv"
GUARDS = {"SET_NURVBUS_OP_MODE_PASSWORD": 0x1111AAAA, "SET_NURVBUS_OP_MODE_SAFE_PASSWORD": 0x2222BBBB,
          "SET_DEBUG_MODE_PASSWORD": 0x3333CCCC, "ERASE_FLASH_LOG_FS_PASSWORD": 0x4444DDDD}
# Client ids are UUIDs, as the identity provider's are.
CLIENT_ID = "0de30000-be1f-4000-8000-000000000050"
INTERNAL_CLIENT_ID = "0de30000-be1f-4000-8000-000000000051"
# The organisation's own tenant lies below this path of the identity provider; the one for
# outside users at its root.
INTERNAL_TENANT = "/internal"
EMAIL_DOMAINS = ["example.test"]
SOFTWARE = "tools/linux/SW0650-50"
PACKAGE = "SW0650-50v05.kpk"


class Demo:
    def __init__(self, build, folder=None):
        self.build = os.path.abspath(build)
        self.folder = os.path.abspath(folder) if folder else os.path.join(self.build, "demo")
        self.home = os.path.join(self.folder, "home")
        self.session = os.path.join(self.folder, "session")
        self.packages = os.path.join(self.folder, "packages")
        self.package = os.path.join(self.packages, PACKAGE)
        self.children = []
        self.notes = []

    def start(self, argv, **kwargs):
        """Starts a child whose first output line is returned (ports, a terminal path)."""
        # A session of its own: an interrupt at the terminal reaches the program, and this script
        # stops the helpers afterwards.
        child = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                 start_new_session=True, **kwargs)
        self.children.append(child)
        line = child.stdout.readline().strip()
        if not line:
            raise RuntimeError("%s did not start" % argv[1 if argv[0] in ("node", "/usr/bin/python3") else 0])
        return line

    def stop(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
        for child in self.children:
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        self.children = []

    def prepare(self):
        """Starts the peers and the simulator; returns the environment for the program."""
        shutil.rmtree(self.session, ignore_errors=True)
        files = os.path.join(self.session, "files")
        oidc = os.path.join(self.session, "oidc")
        tuf = os.path.join(self.session, "tuf")
        for folder in (files, oidc, tuf, self.home):
            os.makedirs(folder, exist_ok=True)

        # The package and the device it fits, made like the end-to-end flashing fixture.
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tests/revoziz/flashing/e2e/make_flash_run_files.py"),
                        files, SETTINGS_KEY.encode().hex()], check=True)
        data_port = self.start(["/usr/bin/python3", os.path.join(ROOT, "tests/revoziz/user_platform/https_peer.py"),
                                files]).split()[0]
        oidc_port = self.start(["node", os.path.join(ROOT, "tests/peers/oidc/provider.mjs"), oidc,
                                CLIENT_ID + "," + INTERNAL_CLIENT_ID, INTERNAL_TENANT]).split()[0]

        # The update repository: version 05 offered over the running 04.
        versions = {"versions": [
            {"version": "05", "date": "2026-12-01", "filename": "belvik-05", "status": "enabled"},
            {"version": "04", "date": "2026-06-01", "filename": "belvik-04", "status": "enabled"}]}
        ops = [{"op": "init"},
               {"op": "target", "path": SOFTWARE + "/versions.json", "text": json.dumps(versions)},
               {"op": "target", "path": SOFTWARE + "/belvik-05", "text": "demonstration build 05\n"},
               {"op": "target", "path": SOFTWARE + "/belvik-04", "text": "demonstration build 04\n"},
               {"op": "publish"}]
        repo = os.path.join(tuf, "repo")
        os.makedirs(repo)
        subprocess.run(["node", os.path.join(ROOT, "tests/peers/tuf/repo.js"), repo, json.dumps(ops)],
                       check=True, stdout=subprocess.DEVNULL)
        tuf_port = self.start(["/usr/bin/python3", os.path.join(ROOT, "tests/revoziz/net/tuf_https_peer.py"),
                               tuf, os.path.join(repo, "served")]).split()[0]

        # One bundle trusts the three peers' certificates, made for 127.0.0.1 at their start.
        bundle = os.path.join(self.session, "ca.pem")
        with open(bundle, "w") as out:
            for cert in (os.path.join(files, "cert.pem"), os.path.join(oidc, "oidc-cert.pem"),
                         os.path.join(tuf, "cert.pem")):
                with open(cert) as f:
                    out.write(f.read())

        local = "https://127.0.0.1:"
        deployment = {
            "format": 1,
            "bus": {"guard_values": GUARDS},
            "settings": {"file_key": SETTINGS_KEY, "legacy_safety_crc": {"init": 0x1D0F, "xor_out": 0},
                         "signoff_crc": {"init": 0xFFFFFFFF, "xor_out": 0xFFFFFFFF}},
            "project_data": {"definitions_database": [local + data_port + "/ok"],
                             "metadata_service": local + data_port + "/404"},
            "http": {"ca_file": bundle},
            "sign_in": {"client_ids": {"Belvik": CLIENT_ID, "Tunebench": CLIENT_ID},
                        "internal_client_id": INTERNAL_CLIENT_ID,
                        "external_authority": local + oidc_port,
                        "internal_authority": local + oidc_port + INTERNAL_TENANT,
                        "email_domains": EMAIL_DOMAINS},
            "legacy_sso": {"base_address": local + oidc_port + "/legacy", "client_id": CLIENT_ID,
                           "client_secret": "demo"},
            "update": {"repo_url": local + tuf_port + "/repo", "root_metadata": "deployment-root.json"},
        }
        shutil.copyfile(os.path.join(repo, "root.json"), os.path.join(self.session, "deployment-root.json"))
        configuration = os.path.join(self.session, "deployment.yaml")
        with open(configuration, "w") as f:
            json.dump(deployment, f, indent=2)

        terminal = self.start([os.path.join(self.build, "tools/devsim/devsim"), "--log",
                               os.path.join(self.session, "devsim.log"), os.path.join(files, "flash_run.json")])
        recent = os.path.join(self.home, ".local/share/hestrel/flashable/recent")
        for folder in (recent, self.packages):
            os.makedirs(folder, exist_ok=True)
            shutil.copyfile(os.path.join(files, PACKAGE), os.path.join(folder, PACKAGE))

        env = dict(os.environ)
        env["HOME"] = self.home
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        env["BELVIK_EXTRA_PORTS"] = terminal
        env["BELVIK_DEPLOYMENT"] = configuration
        self.notes = ["demo: simulated transmitter on %s; package %s" % (terminal, self.package),
                      "demo: project data, sign-in and update peers on ports %s, %s, %s" % (data_port, oidc_port, tuf_port)]
        return env


def program_arguments(arguments, package):
    """The arguments with a file path made absolute, and -f naming the package when none is."""
    out = []
    chosen = False
    after_file = False
    for argument in arguments:
        if after_file:
            argument = os.path.abspath(argument)
            after_file = False
        elif argument in ("-f", "--file"):
            chosen = after_file = True
        elif argument.startswith("--file="):
            argument = "--file=" + os.path.abspath(argument[len("--file="):])
            chosen = True
        out.append(argument)
    return out if chosen else out + ["-f", package]


# What the program reads of the environment that prepare() makes, the configuration first.
SERVED_VARIABLES = ("BELVIK_DEPLOYMENT", "BELVIK_EXTRA_PORTS", "HOME")


def serve(build, folder):
    """Keeps the peers and the simulator running for a program started elsewhere."""
    # Ends with the process that started it, even one that ends without a word.
    parent = os.getppid()
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    if os.getppid() != parent:
        return 0
    demo = Demo(build, folder)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        env = demo.prepare()
        print(" ".join("%s=%s" % (name, shlex.quote(env[name])) for name in SERVED_VARIABLES), flush=True)
        for note in demo.notes:
            print(note, flush=True)
        while True:
            signal.pause()
    except KeyboardInterrupt:
        return 130
    finally:
        demo.stop()


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--serve":
        sys.exit(serve(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None))
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, program = sys.argv[1], os.path.abspath(sys.argv[2])
    demo = Demo(build)
    # The window closing ends the program; an interrupt here stops the program first.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    status = 1
    try:
        env = demo.prepare()
        for note in demo.notes:
            print(note)
        arguments = program_arguments(sys.argv[3:], demo.package)
        status = subprocess.run([program] + arguments, env=env, cwd=demo.packages).returncode
    except KeyboardInterrupt:
        status = 130
    finally:
        demo.stop()
    sys.exit(status)


if __name__ == "__main__":
    main()
