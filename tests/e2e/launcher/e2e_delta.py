"""Scenarios of delta updates: the installation holds v1 of a DLL, the bucket
v2 and a delta from v1's exact bytes. The deltas here are made by Debian's
zstd (`--patch-from`), a tool none of us wrote, and put with an S3 client of
its own (botocore), so that the launcher's reading of the format is checked
against another's writing of it; the publishing tool's own deltas are checked
by its tests."""
import hashlib
import random
import re
import subprocess

import botocore.session
from botocore.config import Config

from e2e_world import MARK, check
from e2e_checks import check_outcome, lines_of
from e2e_publish import DLL, compiled_in

TARGET = f"{DLL}\\Fiscal.dll"
KEY = "Fiscal.dll"
HEAD = lines_of("Korvan Zentaro.", "Conectando ao Controller", "Controller Conectado")


def versions(size=2 << 20, seed=7):
    """v1, and v2 with 1 % of its 4 KiB blocks changed at random places."""
    rng = random.Random(seed)
    v1 = rng.randbytes(size)
    v2 = bytearray(v1)
    for block in rng.sample(range(size // 4096), size // 4096 // 100):
        at = block * 4096 + rng.randrange(4000)
        v2[at:at + 64] = rng.randbytes(64)
    return v1, bytes(v2)


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Bucket:
    def __init__(self, world):
        self.world = world
        self.s3 = botocore.session.get_session().create_client(
            "s3", region_name="sa-east-1", endpoint_url="http://127.0.0.1",
            aws_access_key_id=compiled_in("KORVAN_STORAGE_ACCESS_KEY"),
            aws_secret_access_key=compiled_in("KORVAN_STORAGE_SECRET_KEY"),
            config=Config(s3={"addressing_style": "path"}))

    def put(self, key, data, metadata=None):
        self.s3.put_object(Bucket="zeridizer", Key=key, Body=data, Metadata=metadata or {},
                           ChecksumAlgorithm="SHA256")

    def delta(self, base, target, names=None):
        """A delta from `base` to `target` made by zstd, with the metadata naming `names` (default `target`)."""
        work = self.world.work / "delta"
        work.mkdir(exist_ok=True)
        (work / "old").write_bytes(base)
        (work / "new").write_bytes(target)
        subprocess.run(["zstd", "-q", "-f", "-19", "--long=31", f"--patch-from={work / 'old'}", str(work / "new"),
                        "-o", str(work / "delta")], check=True)
        names = target if names is None else names
        data = (work / "delta").read_bytes()
        return data, {"target-sha256": sha(names), "target-size": str(len(names))}

    def put_delta(self, base, data, metadata):
        self.put(f".korvan/delta/{KEY}/{sha(base)}", data, metadata)


def delta_world(world, installed, v2):
    world.start_db(folders=[DLL], rows=[(1, 0, TARGET)])
    world.storage.lay({})
    world.drive.put(MARK, b"0\r\n")
    world.drive.put(TARGET, installed)
    bucket = Bucket(world)
    bucket.put(KEY, v2, {"sha256": sha(v2)})
    world.storage.records()
    return bucket


def gets(world):
    return [(r.get("key"), r.get("status")) for r in world.storage.last_records if r.get("operation") == "GetObject"]


def installed_v2(world, res, v2):
    check_outcome(world, res, dict(lines=HEAD + lines_of(f"Baixando {TARGET}", "Download Completo."),
                                   files={TARGET: v2}, mark=b"1\r\n", client=True))
    leftovers = [p for p in world.drive.files() if p.endswith(".~kz") or p.endswith(".~kr")]
    check(not leftovers, f"scratch files left: {leftovers}")


def scenario_delta_applied(world):
    """v1 installed, a delta from v1 in the bucket: the delta alone is fetched
    (no GET of the object), the file becomes v2, and the log says so."""
    v1, v2 = versions()
    bucket = delta_world(world, v1, v2)
    data, meta = bucket.delta(v1, v2)
    check(len(data) < len(v2) // 10, f"zstd made a delta of {len(data)} bytes for {len(v2)}")
    bucket.put_delta(v1, data, meta)
    world.storage.records()
    res = world.run()
    installed_v2(world, res, v2)
    check(gets(world) == [(f".korvan/delta/{KEY}/{sha(v1)}", 200)], f"GETs: {gets(world)}")
    check(any(k == "note" and re.search(rf"delta .*Fiscal\.dll: {len(data)} bytes for {len(v2)}", t)
              for k, t in res.log), f"no delta note in the log: {res.log}")


def fallback_case(make):
    """The object comes whole in the same run, after at most one request for a delta."""
    def run(world):
        v1, v2 = versions(seed=11)
        installed, expected_gets = make(world, v1, v2)
        res = world.run()
        installed_v2(world, res, v2)
        check(gets(world) == expected_gets(v1, installed), f"GETs: {gets(world)}")
    return run


def changed_by_hand(world, v1, v2):
    """The installed file is not v1: no delta is named by its digest."""
    mine = bytearray(v1)
    mine[100_000] ^= 1
    bucket = delta_world(world, bytes(mine), v2)
    bucket.put_delta(v1, *bucket.delta(v1, v2))
    return bytes(mine), lambda v1, inst: [(f".korvan/delta/{KEY}/{sha(inst)}", 404), (KEY, 200)]


def no_delta(world, v1, v2):
    delta_world(world, v1, v2)
    return v1, lambda v1, inst: [(f".korvan/delta/{KEY}/{sha(v1)}", 404), (KEY, 200)]


def corrupt_delta(world, v1, v2):
    """Bytes changed inside the delta (the bucket's checksum is of the changed bytes)."""
    bucket = delta_world(world, v1, v2)
    data, meta = bucket.delta(v1, v2)
    broken = bytearray(data)
    broken[len(broken) // 2] ^= 0x55
    bucket.put_delta(v1, bytes(broken), meta)
    return v1, lambda v1, inst: [(f".korvan/delta/{KEY}/{sha(v1)}", 200), (KEY, 200)]


def delta_to_another_file(world, v1, v2):
    """A sound delta that rebuilds another file than the one its metadata names."""
    bucket = delta_world(world, v1, v2)
    other = bytearray(v2)
    other[5] ^= 1
    data, _ = bucket.delta(v1, bytes(other))
    bucket.put_delta(v1, data, {"target-sha256": sha(v2), "target-size": str(len(v2))})
    return v1, lambda v1, inst: [(f".korvan/delta/{KEY}/{sha(v1)}", 200), (KEY, 200)]


def scenario_delta_rebuilding_more_than_it_names(world):
    """A delta whose frame rebuilds 16 MiB more than the file its metadata
    names: refused at its first bytes, before the decoder writes (not once it
    has written it all), and the object comes whole in the same run."""
    v1, v2 = versions(seed=17)
    bucket = delta_world(world, v1, v2)
    bigger = v2 + bytes(16 << 20)
    data, _ = bucket.delta(v1, bigger)
    bucket.put_delta(v1, data, {"target-sha256": sha(v2), "target-size": str(len(v2))})
    res = world.run()
    installed_v2(world, res, v2)
    check(gets(world) == [(f".korvan/delta/{KEY}/{sha(v1)}", 200), (KEY, 200)], f"GETs: {gets(world)}")
    said = f"The delta rebuilds {len(bigger)} bytes, and the file it names has {len(v2)}"
    check(any(k == "note" and said in t for k, t in res.log), f"no note saying {said!r} in the log: {res.log}")


def scenario_killed_while_applying(world, seeds=(3, 5, 8)):
    """Killed at random while a slow delta streams in and is applied: the
    installed file is v1 or v2, never a mix, and the next run finishes."""
    v1, v2 = versions(size=6 << 20, seed=13)
    bucket = delta_world(world, v1, v2)
    data, meta = bucket.delta(v1, v2)
    bucket.put_delta(v1, data, meta)
    delta_key = f".korvan/delta/{KEY}/{sha(v1)}"
    # Two seconds for the delta, in small pieces, each applied as it comes.
    world.storage.set_faults({delta_key: {"fault": "paced", "rate": max(10, len(data) // 2)}})
    seen = []
    for seed in seeds:
        world.drive.put(TARGET, v1)
        world.drive.put(MARK, b"0\r\n")
        res = world.run(kill_after_ms=random.Random(seed).randint(300, 2200))
        now = world.drive.read(TARGET)
        check(now in (v1, v2), f"seed {seed}: the file is neither v1 nor v2 after the kill")
        seen.append("v2" if now == v2 else "v1")
        res = world.run()
        check(not res.killed and world.drive.read(TARGET) == v2 and world.drive.read(MARK) == b"1\r\n",
              f"seed {seed}: the run after the kill did not finish the update")
        leftovers = [p for p in world.drive.files() if p.endswith(".~kz") or p.endswith(".~kr")]
        check(not leftovers, f"seed {seed}: scratch files left: {leftovers}")
    check("v1" in seen, f"no kill landed before the delta was applied: {seen}")
    print(f"   after the kills: {seen} (delta {len(data)} bytes)")


def scenario_published_by_the_tool(world):
    """The tool publishes v1, the installation takes it whole; the tool then
    publishes v2 (1 % changed), keeping v1 and a delta from it: the next run
    fetches the delta alone. Signed by the vendor's key and run by the build
    that trusts it, so the delta's statement of v2 is checked too; then v3,
    unsigned, is refused even through a delta."""
    from e2e_signing import Signing  # noqa: E402 - the tool, its keys, the signed build
    world.start_db(folders=[DLL])
    world.storage.lay({})
    world.drive.put(MARK, b"0\r\n")
    s = Signing(world)
    s.keygen("vendor")
    v1, v2 = versions(seed=21)
    s.put(v1, TARGET, "vendor")
    res = s.run(["vendor"])
    check(world.drive.read(TARGET) == v1, "v1 was not installed")
    world.storage.records()
    out = s.put(v2, TARGET, "vendor")
    check("delta" in out, f"the tool said nothing of a delta: {out!r}")
    world.storage.records()
    res = s.run(["vendor"])
    check_outcome(world, res, dict(lines=HEAD + lines_of(f"Baixando {TARGET}", "Download Completo."),
                                   files={TARGET: v2}, mark=b"2\r\n", client=True))
    check(gets(world) == [(f".korvan/delta/{KEY}/{sha(v1)}", 200)], f"GETs: {gets(world)}")

    # Unsigned v3 from v2: the delta rebuilds it exactly, and the signature
    # still refuses it; its row is passed over.
    v3 = bytearray(v2)
    v3[300_000:300_100] = bytes(100)
    s.put(bytes(v3), TARGET)
    world.storage.records()
    res = s.run(["vendor"])
    check_outcome(world, res, dict(
        lines=HEAD + [("line", f"Baixando {TARGET}"), ("red", f"Baixando {TARGET} - Assinatura do arquivo inválida."),
                      ("line", "Download Completo.")],
        files={TARGET: v2}, mark=b"3\r\n", client=True))


def register(scenario):
    both = ("linux", "windows")
    scenario("delta_applied", targets=both, run=scenario_delta_applied)
    for name, make in (("delta_file_changed_by_hand", changed_by_hand), ("delta_missing", no_delta),
                       ("delta_corrupt", corrupt_delta), ("delta_to_another_file", delta_to_another_file)):
        scenario(name + "_whole_instead", targets=both, run=fallback_case(make))
    scenario("delta_rebuilding_more_than_it_names_whole_instead", targets=both,
             run=scenario_delta_rebuilding_more_than_it_names)
    scenario("delta_killed_while_applying", targets=both, run=scenario_killed_while_applying)
    scenario("delta_published_by_the_tool_signed", targets=both, run=scenario_published_by_the_tool)
