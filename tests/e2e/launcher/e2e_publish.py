"""Scenarios where the publishing tool puts the update in place and the
launcher fetches it: nothing is laid into the bucket or the controller by
hand, so what the launcher installs is exactly what the tool stored and
registered. The tool of the same build runs (the .exe under Wine for the
Windows target), against the same two fixtures as the launcher."""
import os
import shutil
import subprocess
from pathlib import Path

from e2e_world import MARK, ROOT, check
from e2e_checks import baixando, check_outcome, lines_of, select_sql

DLL = "C:\\Korvan\\Bin\\Client\\Dll"
CLIENT_DIR = "C:\\Korvan\\Bin\\Client"
MiB = 1 << 20


def compiled_in(name):
    """A value of cmake/CompiledIn.cmake, as the build has it (the fixtures use the defaults too)."""
    for line in (ROOT / "cmake" / "CompiledIn.cmake").read_text().splitlines():
        if line.startswith(f"set({name} "):
            return line.split('"')[1]
    raise RuntimeError(f"no {name} in CompiledIn.cmake")


def publisher_of(target):
    return target.build / "publisher" / ("KorvanPublish.exe" if target.kind == "windows" else "korvan-publish")


class Publisher:
    """Runs the publishing tool of `world`'s build with the storage keys and
    the controller login the launcher has compiled in; a state folder of its own."""

    def __init__(self, world):
        self.world = world
        self.program = publisher_of(world.target)
        check(self.program.exists(), f"no publishing tool at {self.program}: build the korvan-publish target")
        self.home = world.work / "publish-home"
        self.state = world.work / "publish-state"
        for d in (self.home, self.state):
            shutil.rmtree(d, ignore_errors=True)
            d.mkdir()
        self.env = {k: v for k, v in world.target.env.items()
                    if not k.startswith("AWS_") and not k.startswith("KORVAN_CONTROLLER")}
        self.env.update(
            AWS_ACCESS_KEY_ID=compiled_in("KORVAN_STORAGE_ACCESS_KEY"),
            AWS_SECRET_ACCESS_KEY=compiled_in("KORVAN_STORAGE_SECRET_KEY"), AWS_DEFAULT_REGION="sa-east-1",
            KORVAN_CONTROLLER_ODBC=("Server=127.0.0.1,1433;Database=Korvan_Controller;User_Name=UserKorvan;"
                                    f"Password={{{compiled_in('KORVAN_CONTROLLER_PASSWORD')}}}"),
            KORVAN_PUBLISH_STATE=self.host_path(self.state))
        if world.target.kind == "linux":
            self.env["HOME"] = str(self.home)  # no profile or state of anyone else
        else:
            # The driver is the host's FreeTDS: it reads the section the tool writes in its state
            # folder only when named in the environment wine starts with.
            self.env["FREETDSCONF"] = str(self.state / "controller.freetds.conf")

    def host_path(self, path):
        """A local path as the tool sees it: under Wine, through drive Z:."""
        return "Z:" + str(path).replace("/", "\\") if self.world.target.kind == "windows" else str(path)

    def run(self, *args):
        """One command of the tool, which must succeed: its standard output. The controller's
        certificate is the test CA's, which the tool is told to trust (by the host's path: under Wine
        the host's driver opens it)."""
        if args and args[0] in ("put", "list", "sign"):
            args = (*args, "--controller-ca", str(self.world.work / "certs" / "ca.pem"))
        cmd = self.world.target.command(self.program, *args)
        done = subprocess.run(cmd, env=self.env, capture_output=True, timeout=300)
        out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
        check(done.returncode == 0, f"{' '.join(map(str, cmd))}: exit {done.returncode}\n{out[-1500:]}{err[-1500:]}")
        return out

    def put(self, local, install_path, *extra):
        return self.run("put", self.host_path(local), "--as", install_path, *extra)


def scenario_published_then_fetched(world):
    """A DLL, a file above the multipart threshold and a folder packed as one
    ZIP, each put by the tool; one launcher run then installs all three: the
    same bytes at the published paths, the ZIP unpacked in place and gone."""
    files = world.work / "publish-files"
    shutil.rmtree(files, ignore_errors=True)
    tree = {"Leia-me.txt": os.urandom(3000), "Modulos\\Fiscal.dll": os.urandom(70_000),
            "Modulos\\Relatorios\\Modelo.rpt": os.urandom(20_000), "Modulos\\Vazio.txt": b""}
    for rel, data in tree.items():
        p = files.joinpath("Pacote", *rel.split("\\"))
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    dll, big = os.urandom(150_000), os.urandom(21 * MiB + 4321)  # three parts, the last a short one
    (files / "Publicado.dll").write_bytes(dll)
    (files / "Grande.bin").write_bytes(big)

    world.start_db(folders=[DLL, CLIENT_DIR])
    world.storage.lay({})
    world.drive.put(MARK, b"0\r\n")
    pub = Publisher(world)
    pub.put(files / "Publicado.dll", f"{DLL}\\Publicado.dll")
    pub.put(files / "Grande.bin", f"{CLIENT_DIR}\\Grande.bin")
    pub.put(files / "Pacote", CLIENT_DIR, "--zip", "Pacote.zip")
    writes = [r.get("operation") for r in world.storage.records()]
    check(writes.count("UploadPart") == 3 and writes.count("PutObject") == 2,
          f"the big file not in three parts, or the others not in one PUT each: {writes}")

    res = world.run()
    paths = [f"{DLL}\\Publicado.dll", f"{CLIENT_DIR}\\Grande.bin", f"{CLIENT_DIR}\\Pacote.zip"]
    check_outcome(world, res, dict(
        lines=lines_of("Korvan Zentaro.", "Conectando ao Controller", "Controller Conectado", *baixando(*paths[:2]),
                       f"Baixando {paths[2]}", f"Extraindo arquivo {paths[2]}", "Download Completo."),
        sql=["Select * from Diretorios", select_sql(0, 0)],
        files={paths[0]: dll, paths[1]: big, paths[2]: None,
               **{f"{CLIENT_DIR}\\{rel}": data for rel, data in tree.items()}},
        requests=[("Publicado.dll", 200), ("Grande.bin", 200), ("Pacote.zip", 200)],
        mark=b"3\r\n", client=True))
    # Nothing else came out of the archive.
    unpacked = {p for p in world.drive.files() if p.startswith(CLIENT_DIR + "\\")}
    expected = {f"{CLIENT_DIR}\\{rel}" for rel in tree} | {paths[0], paths[1], f"{CLIENT_DIR}\\Korvan.exe",
                                                             f"{CLIENT_DIR}\\Korvan.exe.started",
                                                             f"{CLIENT_DIR}\\LogoKorvan.Bmp"}
    check(unpacked <= expected and unpacked >= expected - {f"{CLIENT_DIR}\\LogoKorvan.Bmp"},
          f"files under {CLIENT_DIR}: unexpected {sorted(unpacked - expected)}, missing {sorted(expected - unpacked)}")
