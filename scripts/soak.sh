#!/usr/bin/env bash
# A soak run, not part of CI: randomised updates against the simulated
# printer for a bounded time, with printer faults, firmware sizes and stop
# signals at random moments, checking after every run what docs/promises.md
# promises:
#   - "UPG" reaches the printer only after the whole firmware went out and a
#     printer that confirms checksums took it (never with a fault that
#     withholds or falsifies the confirmation);
#   - "UPG" on the wire if and only if the run's record says updated (the
#     `update` command's JSON document and history line, the hand-off
#     flow's FWoutput.txt), a stop signal included;
#   - exit codes: `update` 0 exactly when updated, else 1 or 3; the hand-off
#     flow 0; a stop signal 128 + its number;
#   - no temporary file is left in the data folder;
#   - every JSON document and history line is valid JSON;
#   - trust fails closed: where the administrator's configuration is there
#     but cannot be used (updater.conf or a key unreadable, a link that leads
#     nowhere, a FIFO or a folder in its place, malformed, a key that is no
#     point of the curve), nothing of the firmware reaches the printer, and
#     `update` says configuration-invalid; where signatures are required and
#     the firmware has none, nothing reaches it either;
#   - `update --all` from a catalog (unsigned, signed by the trusted key or
#     by another one, with keys trusted or not): where keys are trusted a
#     catalog they did not sign sends nothing, and "UPG" follows only the
#     bytes whose size and SHA-256 the catalog gives;
#   - firmware tampered with during a run (two bytes swapped in place, its
#     modification time set back): "UPG" follows one whole version of the
#     file, never a mixture, and under a catalog only the catalog's bytes.
#
#   bash scripts/soak.sh [SECONDS] [UPDATER]
#
# SECONDS defaults to 300; UPDATER to build/tessivon-updater (built when
# missing). SOAK_SEED makes a run repeatable. Runs that broke a promise are
# kept under build/soak/ with what they did; the exit code is 1 when any did.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
updater=${2:-build/tessivon-updater}
if [ ! -x "$updater" ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build --target tessivon-updater -j2 >/dev/null
fi
mkdir -p build/soak
exec python3 - "$seconds" "$(cd "$(dirname "$updater")" && pwd)/$(basename "$updater")" \
    "$PWD/build/soak" <<'PY'
import collections, json, os, random, shutil, signal, subprocess, sys, tempfile, time

seconds, updater, keep_root = float(sys.argv[1]), sys.argv[2], sys.argv[3]
seed = int(os.environ.get("SOAK_SEED", str(int(time.time()))))
rng = random.Random(seed)

FAULTS = ["none", "none", "upg-ignored", "silent", "garbage", "wrong-checksum", "no-checksum",
          "disconnect", "busy", "no-read-pipe", "upg-fails"]
# Faults under which a printer confirms the transfer and takes "UPG" (a
# busy printer is held shared by another program and answers as usual).
CONFIRMING = {"none", "upg-ignored", "busy"}
SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
UPG_FRAME = b"\x05" * 9 + b"\x01REQ,UPG,\x1c\x03"
# Catalogs of an `update --all` run, and what the administrator trusts there.
CATALOGS = ["unsigned", "signed", "signed-other"]
FLEET_TRUST = ["none", "keys", "keys-required"]

# The administrator's configuration folder of a run (TESSIVON_CONFIG_DIR):
# absent, or set up in one of these ways. All but "absent" and "no-policy"
# must stop every update before the printer sees a byte of firmware.
TRUST = ["absent", "absent", "absent", "no-policy", "required-unsigned", "policy-dangling",
         "policy-fifo", "policy-folder", "policy-malformed", "policy-bom-backslash",
         "keys-dangling", "key-dangling", "key-malformed", "key-not-on-curve", "key-order-two"]
REFUSING = set(TRUST) - {"absent", "no-policy"}
# Keys of the right form whose 32 bytes are no signer's point: y = 2, y = p - 1.
KEY_Y2 = bytes([2]) + bytes(31)
KEY_PM1 = bytes([0xec]) + b"\xff" * 30 + b"\x7f"


def key_file(point):
    import base64
    return b"untrusted comment: soak\n" + base64.b64encode(b"Ed" + b"12345678" + point) + b"\n"


def set_up_trust(work, trust):
    config = os.path.join(work, "config")
    if trust == "absent":
        return config
    os.makedirs(config)
    policy = os.path.join(config, "updater.conf")
    keys = os.path.join(config, "trusted-keys")
    if trust == "no-policy":
        with open(policy, "w") as f:
            f.write("# nothing required\nrequire_signature = false\n")
    elif trust == "required-unsigned":
        with open(policy, "w") as f:
            f.write("require_signature = true\n")
    elif trust == "policy-dangling":
        os.symlink("/nonexistent-share/updater.conf", policy)
    elif trust == "policy-fifo":
        os.mkfifo(policy)
    elif trust == "policy-folder":
        os.makedirs(policy)
    elif trust == "policy-malformed":
        with open(policy, "w") as f:
            f.write("require_signature = sometimes\n")
    elif trust == "policy-bom-backslash":
        with open(policy, "wb") as f:
            f.write(b"\xef\xbb\xbfcatalog = /srv/cat\\x\n")
    elif trust == "keys-dangling":
        os.symlink("/nonexistent-share/trusted-keys", keys)
    else:
        os.makedirs(keys)
        vendor = os.path.join(keys, "vendor.pub")
        if trust == "key-dangling":
            os.symlink("/nonexistent-share/vendor.pub", vendor)
        else:
            with open(vendor, "wb") as f:
                f.write({"key-malformed": b"untrusted comment: soak\nnot base64\n",
                         "key-not-on-curve": key_file(KEY_Y2),
                         "key-order-two": key_file(KEY_PM1)}[trust])
    return config


def make_keys():
    keys = os.path.join(keep_root, "keys-%d" % os.getpid())
    shutil.rmtree(keys, ignore_errors=True)
    os.makedirs(keys)
    for name in ("trusted", "other"):
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(keys, name + ".pub"),
                        "-s", os.path.join(keys, name + ".key")], check=True,
                       stdout=subprocess.DEVNULL)
    return keys


KEYS = make_keys() if shutil.which("minisign") else None


def set_up_fleet(work, firmware, catalog, trust):
    folder = os.path.join(work, "catalog")
    os.makedirs(folder)
    import hashlib
    with open(os.path.join(folder, "catalog.json"), "w") as f:
        json.dump({"format": 1, "firmware": [{
            "family": "E", "version": "E2.10", "file": "fw.bin", "size": len(firmware),
            "sha256": hashlib.sha256(firmware).hexdigest()}]}, f)
    if catalog != "unsigned":
        key = os.path.join(KEYS, ("trusted" if catalog == "signed" else "other") + ".key")
        subprocess.run(["minisign", "-S", "-s", key, "-m", os.path.join(folder, "catalog.json"),
                        "-t", "soak catalog"], check=True, stdout=subprocess.DEVNULL)
    config = os.path.join(work, "config")
    if trust != "none":
        os.makedirs(os.path.join(config, "trusted-keys"))
        shutil.copy(os.path.join(KEYS, "trusted.pub"),
                    os.path.join(config, "trusted-keys", "vendor.pub"))
        if trust == "keys-required":
            with open(os.path.join(config, "updater.conf"), "w") as f:
                f.write("require_signature = true\n")
    return folder, config


def tamper_later(path, delay):
    # Swaps two bytes in place and sets the modification time back, as a
    # careless or hostile hand could while the file is summed or sent.
    import threading

    def tamper():
        time.sleep(delay)
        try:
            before = os.stat(path)
            with open(path, "r+b") as f:
                data = bytearray(f.read())
                if len(data) < 2:
                    return
                i, j = rng.randrange(len(data)), rng.randrange(len(data))
                if data[i] == data[j]:
                    data[i] ^= 0xff
                else:
                    data[i], data[j] = data[j], data[i]
                f.seek(0)
                f.write(data)
            os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        except OSError:
            pass

    thread = threading.Thread(target=tamper)
    thread.start()
    return thread


stats = collections.Counter()
exits = collections.Counter()
broken = []


def firmware_size():
    kind = rng.random()
    if kind < 0.15:
        return 1
    if kind < 0.5:
        return rng.randint(2, 4096)
    if kind < 0.85:
        return rng.randint(4097, 256 * 1024)
    return rng.randint(256 * 1024 + 1, 4 * 1024 * 1024)


def one_run(index):
    work = tempfile.mkdtemp(prefix="soak-")
    data = os.path.join(work, "appdata", "Tessivon Updater")
    os.makedirs(data)
    fault = rng.choice(FAULTS)
    mode = rng.choice(["update", "handoff", "fleet"] if KEYS else ["update", "handoff"])
    trust = rng.choice(TRUST) if mode != "fleet" else "absent"
    config = set_up_trust(work, trust)
    size = firmware_size()
    firmware = os.urandom(size)
    with open(os.path.join(work, "fw.bin"), "wb") as f:
        f.write(firmware)
    catalog = fleet_trust = None
    if mode == "fleet":
        catalog, fleet_trust = rng.choice(CATALOGS), rng.choice(FLEET_TRUST)
        folder, config = set_up_fleet(work, firmware, catalog, fleet_trust)
        with open(os.path.join(folder, "fw.bin"), "wb") as f:
            f.write(firmware)
    with open(os.path.join(work, "Updatefile.txt"), "wb") as f:
        f.write(b"E2.10\r\nfw.bin\r\n")
    sim = {"time_scale": 0, "devices": [{
        "vendor": "5e2a", "product": "0031", "serial": "SIM0001", "queue": "Card Printer 1",
        "version": "E1.05", "capture": "wire.bin", "fault": fault}]}
    with open(os.path.join(work, "sim.json"), "w") as f:
        json.dump(sim, f)
    if mode == "update":
        argv = [updater, "update", "--printer", "Card Printer 1", "--firmware", "fw.bin",
                "--offer", "E2.10", "--yes", "--json", "--simulate=sim.json"]
        stdin = b""
    elif mode == "fleet":
        argv = [updater, "update", "--all", "--catalog", "catalog", "--yes", "--json",
                "--simulate=sim.json"]
        stdin = b""
    else:
        with open(os.path.join(data, "printer.txt"), "wb") as f:
            f.write(b"*Card Printer 1\r\nEnglish\r\n" + work.encode())
        # An earlier run's result: it must never be taken for this run's.
        with open(os.path.join(data, "FWoutput.txt"), "wb") as f:
            f.write(b"Card Printer 1~earlier")
        argv = [updater, "--console", "--simulate=sim.json"]
        stdin = b"u\n"
    env = dict(os.environ, TESSIVON_COMMON_APPDATA=os.path.join(work, "appdata"),
               TESSIVON_CONFIG_DIR=config)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    sig = rng.choice(SIGNALS) if rng.random() < 0.4 else None
    delay = None
    if sig is not None:
        # Most land after start-up (tens of milliseconds), some before it.
        delay = rng.uniform(0, 0.05) if rng.random() < 0.2 else rng.uniform(0.05, 0.4)
    tampered = None
    if mode != "handoff" and rng.random() < 0.25:
        tampered = os.path.join(work, "catalog" if mode == "fleet" else "", "fw.bin")
        stats["tampered"] += 1
    started = time.monotonic()
    tamperer = tamper_later(tampered, rng.uniform(0, 0.2)) if tampered else None
    proc = subprocess.Popen(argv, cwd=work, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sent = False
    if sig is not None:
        time.sleep(delay)
        if proc.poll() is None:
            try:
                proc.send_signal(sig)
                sent = True
            except ProcessLookupError:
                pass
    try:
        out, err = proc.communicate(stdin, timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return finish(index, work, mode, fault, size, sig if sent else None, delay, "hang", None,
                      ["the run hung (killed after 120 s)"])
    elapsed = time.monotonic() - started
    rc = proc.returncode
    if tamperer:
        tamperer.join()

    problems = []
    wire = b""
    if os.path.exists(os.path.join(work, "wire.bin")):
        with open(os.path.join(work, "wire.bin"), "rb") as f:
            wire = f.read()
    upg = wire.endswith(UPG_FRAME)
    if upg:
        stats["upg"] += 1
        # A file tampered with is checked below against both its versions.
        if firmware not in wire[:-len(UPG_FRAME)] and not tampered:
            problems.append("UPG on the wire without the whole firmware before it")
        if fault not in CONFIRMING:
            problems.append("UPG on the wire although the printer (%s) never confirmed" % fault)
    if UPG_FRAME in wire[:-len(UPG_FRAME)] if upg else UPG_FRAME in wire:
        problems.append("UPG is not the last thing on the wire")
    if upg and tampered:
        with open(tampered, "rb") as f:
            now = f.read()
        # The bytes sent are the framed payload; the firmware is all of it.
        whole = [firmware] if mode == "fleet" else [firmware, now]
        if not any(version in wire for version in whole):
            problems.append("UPG after firmware bytes that are no whole version of the file")
        if mode == "fleet" and now != firmware and now in wire:
            problems.append("UPG after bytes other than the catalog's")
    if mode == "fleet":
        stats["catalog %s, trust %s" % (catalog, fleet_trust)] += 1
        if (fleet_trust != "none" and catalog != "signed"
                and (upg or (size >= 16 and firmware[:64] in wire))):
            problems.append("firmware of a catalog the trusted key did not sign (%s) reached "
                            "the printer" % catalog)

    if trust in REFUSING:
        stats["trust refusing"] += 1
        # A few bytes of firmware can be found in any frame by chance.
        if upg or (size >= 16 and firmware[:64] in wire):
            problems.append("firmware reached the printer although trust (%s) must refuse" % trust)

    signalled = sent and rc == 128 + int(sig)
    # Before main blocks the stop signals the program ends by the signal
    # itself; that is allowed only while nothing has happened yet: nothing
    # sent, the hand-off still there.
    early = sent and rc == -int(sig)
    if early:
        stats["early signal"] += 1
        if wire:
            problems.append("ended by the signal itself after talking to the printer")
        if mode == "handoff" and not os.path.exists(os.path.join(data, "printer.txt")):
            problems.append("ended by the signal itself after consuming the hand-off")
    elif rc < 0:
        problems.append("ended by signal %d (%s)" % (-rc, signal.Signals(-rc).name))

    if mode == "update":
        history = os.path.join(data, "history.jsonl")
        lines = []
        if os.path.exists(history):
            with open(history, "rb") as f:
                for line in f.read().split(b"\n")[:-1]:
                    try:
                        lines.append(json.loads(line))
                    except ValueError:
                        problems.append("history line is not JSON: %r" % line[:80])
        recorded = [entry["outcome"] for entry in lines]
        if (("updated" in recorded) != upg) and not early:
            problems.append("history says %s, UPG on the wire: %s" % (recorded, upg))
        if rc >= 0 and not signalled:
            try:
                document = json.loads(out)
                if (document["outcome"] == "updated") != upg:
                    problems.append("JSON outcome %s, UPG on the wire: %s"
                                    % (document["outcome"], upg))
                if document["exit_code"] != rc:
                    problems.append("JSON exit_code %s, exit code %s" % (document["exit_code"], rc))
                expected = {"required-unsigned": "signature-missing"}.get(
                    trust, "configuration-invalid")
                # Only where the printer answered its version was trust read.
                if (trust in REFUSING and fault in ("none", "upg-ignored")
                        and document.get("outcome") not in ("no-printer", "interrupted")
                        and document.get("reason_code") != expected):
                    problems.append("trust %s: reason_code %s, not %s"
                                    % (trust, document.get("reason_code"), expected))
            except (ValueError, KeyError, TypeError) as error:
                problems.append("standard output is not the JSON document: %s" % error)
            if rc not in (0, 1, 3) or (rc == 0) != upg:
                problems.append("exit code %d with UPG on the wire: %s" % (rc, upg))
        if rc >= 0 and not signalled and recorded == [] and fault != "busy" and fault != "no-read-pipe":
            problems.append("an attempt on an attached printer left no history line")
    elif mode == "fleet" and rc >= 0:
        try:
            document = json.loads(out)
            if document["exit_code"] != rc:
                problems.append("JSON exit_code %s, exit code %s" % (document["exit_code"], rc))
            outcomes = [p.get("outcome") for p in document["printers"]]
            if ("updated" in outcomes) != upg:
                problems.append("JSON outcomes %s, UPG on the wire: %s" % (outcomes, upg))
        except (ValueError, KeyError, TypeError, AttributeError) as error:
            problems.append("standard output is not the JSON document: %s" % error)
    else:
        result_path = os.path.join(data, "FWoutput.txt")
        result = None
        if os.path.exists(result_path):
            with open(result_path, "rb") as f:
                result = f.read()
        # The earlier result goes with the hand-off; a run stopped before it
        # took the hand-off leaves both.
        consumed = not os.path.exists(os.path.join(data, "printer.txt"))
        if result == b"Card Printer 1~earlier" and consumed:
            problems.append("the earlier result was left in place")
        if not consumed and wire:
            problems.append("the printer was talked to with the hand-off still in place")
        if result not in (None, b"Card Printer 1~updated", b"Card Printer 1~cancelled",
                          b"Card Printer 1~earlier"):
            problems.append("result file holds %r" % result[:80])
        if (result == b"Card Printer 1~updated") != upg and not early:
            problems.append("result file %r, UPG on the wire: %s" % (result, upg))
        if rc >= 0 and not signalled and rc != 0:
            problems.append("hand-off flow ended with exit code %d" % rc)
    if sent and rc >= 0 and not signalled and rc not in (0, 1, 3):
        problems.append("exit code %d after signal %s" % (rc, sig.name))
    for folder in (data, work):
        for name in os.listdir(folder):
            if name.startswith("~") and name.endswith(".tmp"):
                problems.append("temporary file %s left in %s" % (name, folder))
    stats["trust " + trust] += 1
    return finish(index, work, mode, fault, size, sig if sent else None, delay, rc, elapsed,
                  problems, out, err)


def finish(index, work, mode, fault, size, sig, delay, rc, elapsed, problems, out=b"", err=b""):
    stats["runs"] += 1
    stats["mode " + mode] += 1
    stats["fault " + fault] += 1
    if sig is not None:
        stats["signals sent"] += 1
    exits[str(rc)] += 1
    if problems:
        keep = os.path.join(keep_root, "run-%d-%d" % (seed, index))
        shutil.rmtree(keep, ignore_errors=True)
        shutil.copytree(work, keep, symlinks=True)
        with open(os.path.join(keep, "soak.txt"), "w") as f:
            f.write("mode %s fault %s size %d signal %s delay %s exit %s\n%s\n"
                    % (mode, fault, size, sig.name if sig else None, delay, rc,
                       "\n".join(problems)))
        with open(os.path.join(keep, "stdout.txt"), "wb") as f:
            f.write(out)
        with open(os.path.join(keep, "stderr.txt"), "wb") as f:
            f.write(err)
        broken.append((index, mode, fault, size, sig.name if sig else None, delay, rc, problems))
    shutil.rmtree(work, ignore_errors=True)


deadline = time.monotonic() + seconds
index = 0
while time.monotonic() < deadline:
    one_run(index)
    index += 1

print("soak: seed %d, %.0f s, %d runs" % (seed, seconds, stats["runs"]))
print("  modes:   " + ", ".join("%s %d" % (k[5:], v) for k, v in sorted(stats.items())
                                 if k.startswith("mode ")))
print("  faults:  " + ", ".join("%s %d" % (k[6:], v) for k, v in sorted(stats.items())
                                 if k.startswith("fault ")))
print("  trust:   " + ", ".join("%s %d" % (k[6:], v) for k, v in sorted(stats.items())
                                 if k.startswith("trust ") and k != "trust refusing"))
print("  fleet:   " + ", ".join("%s %d" % (k[8:], v) for k, v in sorted(stats.items())
                                 if k.startswith("catalog ")))
print("  firmware tampered with during %d run(s)" % stats["tampered"])
print("  signals sent %d (ended by the signal before main took it: %d); UPG sent %d"
      % (stats["signals sent"], stats["early signal"], stats["upg"]))
print("  exit codes: " + ", ".join("%s: %d" % kv for kv in sorted(exits.items())))
print("  broken promises: %d run(s)" % len(broken))
kinds = collections.Counter(p.split(":")[0].split(" (")[0] for b in broken for p in b[7])
for kind, count in kinds.most_common():
    print("    %5d  %s" % (count, kind))
for b in broken[:10]:
    print("    run %d: %s, fault %s, %d bytes, signal %s after %s s, exit %s: %s"
          % (b[0], b[1], b[2], b[3], b[4], None if b[5] is None else round(b[5], 3), b[6],
             "; ".join(b[7])))
if broken:
    print("  kept in %s" % keep_root)
if KEYS:
    shutil.rmtree(KEYS, ignore_errors=True)
sys.exit(1 if broken else 0)
PY
