#!/usr/bin/python3
"""Self-check of the database fixture through the real FreeTDS ODBC driver.

    check_fixture.py ODBC_PROBE [-k pattern]

Starts tds_server.py on a free loopback port with the small databases of this
folder, drives it with the odbc_probe program (unixODBC + FreeTDS) and reads
its statement log.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "fixtures", "database", "tds_server.py")
PROBE = None

CONTROLLER_PASSWORD = "Kz7!ctrlPass14"

CONFIG = {
    "logins": [
        {"name": "UserKorvan", "password": CONTROLLER_PASSWORD, "database": "Korvan_Controller"},
        {"name": "sysdba", "password": "Kz7!sysdbaPw14", "database": "KorvanController",
         "databases": ["KorvanController"]},
    ],
    "databases": {
        "Korvan_Controller": {"scripts": [os.path.join(HERE, "controller.sql")]},
        "KorvanController": {"sql": "CREATE TABLE Cidades (ID int IDENTITY(1,1) PRIMARY KEY, NOME nvarchar(60), "
                                    "UF char(2), CODIGO_MUNICIPAL int); INSERT INTO Cidades (NOME, UF, "
                                    "CODIGO_MUNICIPAL) VALUES (N'Anápolis', 'GO', 5201108)"},
        "CLIENTE1": {"sql": ["CREATE TABLE PESSOAS (ID int, CPF varchar(11))",
                             "CREATE TABLE PESSOAS_USR (ID int, SENHA_MD5 varchar(32))",
                             "INSERT INTO PESSOAS VALUES (1, '12345678901')",
                             "INSERT INTO PESSOAS_USR VALUES (1, ' 0123456789ABCDEF0123456789ABCDEF ')"]},
    },
}


def conn_string(port, database="Korvan_Controller", user="UserKorvan", password=CONTROLLER_PASSWORD):
    return ("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%d;DATABASE=%s;UID=%s;PWD=%s;TDS_Version=7.4;"
            "ClientCharset=UTF-8" % (port, database, user, password))


class Fixture:
    """One running server with its own folder, log and control file."""

    def __init__(self, *extra):
        self.dir = tempfile.mkdtemp(prefix="tds-check-")
        self.log = os.path.join(self.dir, "statements.jsonl")
        self.control = os.path.join(self.dir, "control.json")
        cfg = os.path.join(self.dir, "cfg.json")
        with open(cfg, "w", encoding="utf-8") as f:
            json.dump(CONFIG, f)
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", SERVER, "--listen", "127.0.0.1:0", "--config", cfg, "--log", self.log,
             "--control", self.control, "--data-dir", os.path.join(self.dir, "data"), "--port-file", port_file,
             *extra],
            stdout=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("database fixture did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def cue(self, **state):
        tmp = self.control + ".tmp"
        with open(tmp, "w") as f:
            json.dump(state, f)
        os.replace(tmp, self.control)
        time.sleep(0.2)  # the server polls the file every 50 ms

    def records(self, event=None):
        with open(self.log, encoding="utf-8") as f:
            recs = [json.loads(line) for line in f]
        return [r for r in recs if event is None or r["event"] == event]


WINE_RUN = os.path.join(HERE, "..", "..", "harness", "wine-run")
MAKE_CERTS = os.path.join(HERE, "..", "..", "fixtures", "storage", "make-certs")


def probe_command():
    # The Windows build of the probe reaches FreeTDS through Wine's odbc32.
    return [WINE_RUN, PROBE] if PROBE.endswith(".exe") else [PROBE]


def probe(*args, prepare=False, timeout=60):
    cmd = probe_command() + (["--prepare"] if prepare else []) + list(args)
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout).stdout
    return [line.split("\t") for line in out.splitlines()]


def rows(lines):
    return [line[1:] for line in lines if line[0] == "ROW"]


def errors(lines):
    return [(int(line[1]), line[3]) for line in lines if line[0] in ("ERROR", "CONNECT_ERROR")]


class FixtureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def run_sql(self, *sql, prepare=False, **conn):
        return probe(conn_string(self.fx.port, **conn), *sql, prepare=prepare)


class LoginTest(FixtureTest):
    def test_login_outcomes(self):
        cases = [
            # (database, user, password, expected first diagnostic or None)
            ("Korvan_Controller", "UserKorvan", CONTROLLER_PASSWORD, None),
            ("Korvan_Controller", "userkorvan", CONTROLLER_PASSWORD, None),
            ("Korvan_Controller", "UserKorvan", "kz7!ctrlpass14",
             (18456, "[FreeTDS][SQL Server]Login failed for user 'UserKorvan'.")),
            ("Korvan_Controller", "Nobody", "x", (18456, "[FreeTDS][SQL Server]Login failed for user 'Nobody'.")),
            ("No_Such_Db", "UserKorvan", CONTROLLER_PASSWORD,
             (4060, '[FreeTDS][SQL Server]Cannot open database "No_Such_Db" requested by the login. '
                    'The login failed.')),
            ("Korvan_Controller", "sysdba", "Kz7!sysdbaPw14",
             (4060, '[FreeTDS][SQL Server]Cannot open database "Korvan_Controller" requested by the login. '
                    'The login failed.')),
            ("KorvanController", "sysdba", "Kz7!sysdbaPw14", None),
        ]
        for database, user, password, expected in cases:
            with self.subTest(database=database, user=user, password=password):
                out = self.run_sql("SELECT DB_NAME()", database=database, user=user, password=password)
                if expected is None:
                    self.assertEqual(out[0], ["CONNECTED"])
                    self.assertEqual(rows(out), [[database]])
                else:
                    self.assertNotIn(["CONNECTED"], out)
                    self.assertIn(expected, errors(out))
        logins = self.fx.records("login")
        self.assertIn({"login": "Nobody", "success": False, "reason": "unknown login"},
                      [{k: r.get(k) for k in ("login", "success", "reason")} for r in logins])
        self.assertTrue(any(r["success"] and r["login"] == "UserKorvan" and r["database"] == "Korvan_Controller"
                            for r in logins))


class ResultTest(FixtureTest):
    def test_every_type_and_nulls(self):
        for prepare in (False, True):
            with self.subTest(prepare=prepare):
                out = self.run_sql("SELECT Id, Nome, Codigo, Grande, Valor, Ativo, Criado FROM Tipos ORDER BY Id",
                                   prepare=prepare)
                cols = [line for line in out if line[0] == "COLUMNS"][0][1:]
                # SQL types: INTEGER 4, WVARCHAR -9, VARCHAR 12, BIGINT -5, DOUBLE 8, BIT -7, TYPE_TIMESTAMP 93.
                self.assertEqual(cols, ["Id:4:10", "Nome:-9:60", "Codigo:12:10", "Grande:-5:19", "Valor:8:53",
                                        "Ativo:-7:1", "Criado:93:23"])
                self.assertEqual(rows(out), [
                    ["1", "São Paulo", "SP01", "9000000000", "2.5", "1", "2024-01-02 03:04:05.123"],
                    ["2", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"],
                ])

    def test_expression_columns(self):
        out = self.run_sql("SELECT COUNT(*) AS n, GETDATE() AS agora, NULL AS nada, 2.5 * 2 AS x, "
                           "N'texto' AS t, 3000000000 AS big FROM Tipos")
        cols = [line for line in out if line[0] == "COLUMNS"][0][1:]
        self.assertEqual([c.split(":")[:2] for c in cols],
                         [["n", "4"], ["agora", "93"], ["nada", "4"], ["x", "8"], ["t", "-9"], ["big", "-5"]])
        row = rows(out)[0]
        self.assertEqual(row[0], "2")
        self.assertRegex(row[1], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
        self.assertEqual(row[2:], ["NULL", "5", "texto", "3000000000"])

    def test_long_text_and_binary(self):
        long_text = "ção" * 2000  # past nvarchar(4000): sent as nvarchar(max)
        out = self.run_sql("INSERT INTO Textos VALUES (1, N'%s', 0x00FF10)" % long_text,
                           "INSERT INTO Textos VALUES (2, NULL, NULL)", "SELECT Longo, Dados FROM Textos ORDER BY Id")
        cols = [line for line in out if line[0] == "COLUMNS"][0][1:]
        # SQL_WVARCHAR with size 0 is how the driver shows (max); SQL_VARBINARY -3.
        self.assertEqual([c.split(":")[:2] for c in cols], [["Longo", "-9"], ["Dados", "-3"]])
        self.assertEqual(rows(out), [[long_text, "00ff10"], ["NULL", "NULL"]])

    def test_column_names_as_sql_server_gives_them(self):
        out = self.run_sql("SELECT COUNT(*), MIN(id) AS [Menor Id], nome, t.CODIGO FROM Tipos t GROUP BY nome, t.codigo "
                           "ORDER BY nome", "SELECT * FROM Tipos WHERE 1 = 0")
        cols = [[c.split(":")[0] for c in line[1:]] for line in out if line[0] == "COLUMNS"]
        self.assertEqual(cols, [["", "Menor Id", "nome", "CODIGO"],
                                ["Id", "Nome", "Codigo", "Grande", "Valor", "Ativo", "Criado"]])
        self.assertEqual(rows(out), [["1", "2", "NULL", "NULL"], ["1", "1", "São Paulo", "SP01"]])

    def test_errors_carry_sql_server_numbers_and_texts(self):
        cases = [
            ("SELECT * FROM Nowhere", 208, "Invalid object name 'Nowhere'."),
            ("SELECT Nada FROM Tipos", 207, "Invalid column name 'Nada'."),
            ("SELECT T.Nada FROM Tipos T", 207, "Invalid column name 'Nada'."),
            ("SELECT * FROM Tipos WHERE", 102, "Incorrect syntax near 'WHERE'."),
            ("SELEC * FROM Tipos", 102, "Incorrect syntax near 'SELEC'."),
            ("SELECT 'open", 105, "Unclosed quotation mark after the character string 'open'."),
            ("INSERT INTO Tipos (Id) VALUES (1)", 2627, None),
            ("INSERT INTO Login (CNPJ) VALUES ('1')", 515, None),
            ("EXEC sp_who", 2812, "Could not find stored procedure 'sp_who'."),
        ]
        for sql, number, text in cases:
            with self.subTest(sql=sql):
                out = self.run_sql(sql, "SELECT 7")
                errs = errors(out)
                self.assertEqual(len(errs), 1, out)
                self.assertEqual(errs[0][0], number)
                if text:
                    self.assertEqual(errs[0][1], "[FreeTDS][SQL Server]" + text)
                self.assertEqual(rows(out), [["7"]], "the connection stays usable")


    def test_batch_goes_on_after_a_statement_error_but_not_after_a_name_error(self):
        out = self.run_sql("SELECT 4; INSERT INTO Tipos (Id) VALUES (1); SELECT 5",
                           "SELECT 4; SELECT * FROM Nowhere; SELECT 6")
        self.assertEqual([e[0] for e in errors(out)], [2627, 208])
        self.assertEqual(rows(out), [["4"], ["5"], ["4"]])


class UseTest(FixtureTest):
    def test_use_switches_and_reports_missing_database(self):
        out = self.run_sql("use [CLIENTE1]", "SELECT CPF FROM PESSOAS", "use cliente_x", "SELECT DB_NAME()",
                           "use KORVAN_CONTROLLER", "SELECT DB_NAME()", "SET DATEFORMAT YMD", "use KorvanController")
        self.assertEqual(rows(out), [["12345678901"], ["CLIENTE1"], ["Korvan_Controller"]])
        self.assertEqual(errors(out), [(911, "[FreeTDS][SQL Server]Database 'cliente_x' does not exist. "
                                             "Make sure that the name is entered correctly.")])
        log = [(r["database"], r["sql"], r["outcome"]) for r in self.fx.records("sql")]
        self.assertIn(("Korvan_Controller", "use [CLIENTE1]", "ok"), log)
        self.assertIn(("CLIENTE1", "use cliente_x", "error"), log)
        self.assertIn(("Korvan_Controller", "SET DATEFORMAT YMD", "ignored"), log)

    def test_login_limited_to_its_databases(self):
        out = self.run_sql("use Korvan_Controller", database="KorvanController", user="sysdba",
                           password="Kz7!sysdbaPw14")
        self.assertEqual([e[0] for e in errors(out)], [916])


class WriteTest(FixtureTest):
    def test_insert_update_delete_counts_and_identity(self):
        out = self.run_sql(
            "INSERT INTO Cidades (NOME, UF, CODIGO_MUNICIPAL) VALUES (N'Itaú', 'MG', 1)",
            "SELECT ID FROM Cidades WHERE UF = 'MG'",
            "UPDATE Cidades SET CODIGO_MUNICIPAL = 2 WHERE UF IN ('MG', 'GO')",
            "DELETE FROM Cidades WHERE UF = 'MG'",
            "DELETE FROM Cidades WHERE UF = 'XX'")
        counts = [line[1] for line in out if line[0] == "ROWCOUNT"]
        self.assertEqual(counts, ["1", "2", "1", "0"])
        self.assertEqual(rows(out), [["5002"]], "IDENTITY(5000,1) numbers after the two seeded rows")
        log = [(r["sql"], r.get("rows")) for r in self.fx.records("sql")]
        self.assertIn(("UPDATE Cidades SET CODIGO_MUNICIPAL = 2 WHERE UF IN ('MG', 'GO')", 2), log)


class RewriteTest(FixtureTest):
    """The statements the system sends, as SQL Server would answer them."""

    def test_system_statements(self):
        cases = [
            ("Select Id from Login where PassCode = 'AAAA-1'", [["1"]]),
            ("Select DBNAME from Login WITH (NOLOCK) where PassCode = 'O''BRIEN'", [["CLIENTE1"]]),
            ("Select ID from LOGIN WITH (NOLOCK) Where CNPJ = '222'", [["2"]]),
            ("Select L.*,LC.* from Login L WITH (NOLOCK)  inner join Login_Conexoes LC on (L.id = LC.Login_id) "
             "where L.PassCode = 'aaaa-1'", [["1", "AAAA-1", "111", "CLIENTE1", "", "1", "1", "srv1.example",
                                             "8080"]]),
            (" Select ID from Cidades WITH (NOLOCK)  where NOME = 'SAO PAULO' COLLATE Latin1_General_CI_AI  AND "
             "UF = 'sp'", [["5001"]]),
            (" Select ID from Cidades WITH (NOLOCK)  where NOME = 'SAO PAULO' COLLATE Latin1_General_CI_AI  AND "
             "UF = 'GO'", []),
            ("Select ID from Cidades where NOME = 'SAO PAULO'", []),  # accents count by default
            ("Select ID from Cidades where NOME = 'são paulo  '", [["5001"]]),  # case and trailing blanks do not
            ("Select * from Downloads_Client where Id > 41 and (Id_Login = 0 or Id_Login = 7) order by Id",
             [["42", "7", "C:\\Korvan\\Bin\\Pacote.zip"], ["43", "0", "C:\\Korvan\\b.dll"]]),
            ("SELECT TOP 1 Id FROM [dbo].[Downloads_Client] (NOLOCK) ORDER BY Id DESC", [["43"]]),
            ("SELECT TOP (2) Id FROM Korvan_Controller.dbo.Downloads_Client ORDER BY Id", [["41"], ["42"]]),
            ("SELECT [Nome] FROM Tipos WHERE Nome = N'são paulo'", [["São Paulo"]]),
            ("SELECT ISNULL(Codigo, 'none') FROM Tipos ORDER BY Id", [["SP01"], ["none"]]),
        ]
        for sql, expected in cases:
            with self.subTest(sql=sql):
                out = self.run_sql(sql)
                self.assertEqual(errors(out), [])
                self.assertEqual(rows(out), expected)

    def test_delete_with_top_in_subquery(self):
        out = self.run_sql(
            "INSERT INTO Login (PassCode) VALUES ('DEL''ME'); INSERT INTO Login (PassCode) VALUES ('DEL''ME')",
            "INSERT INTO Login_Conexoes (Login_id) SELECT Id FROM Login WHERE PassCode = 'DEL''ME'",
            "Delete from Login_Conexoes where Login_id in ( Select Top 1 Id from Login WITH (NOLOCK) where "
            "PassCode = 'DEL''ME')",
            "Delete from Login where PassCode = 'DEL''ME'",
            "SELECT COUNT(*) FROM Login_Conexoes")
        self.assertEqual([line[1] for line in out if line[0] == "ROWCOUNT"], ["1", "1", "2", "1", "2"])
        self.assertEqual(rows(out), [["3"]], "one entry of the second login stays")

    def test_batch_of_several_statements(self):
        out = self.run_sql("SET NOCOUNT ON; SELECT 1 AS a SELECT 'b' AS b; use CLIENTE1 SELECT COUNT(*) FROM PESSOAS")
        self.assertEqual(rows(out), [["1"], ["b"], ["1"]])


class CueTest(FixtureTest):
    def setUp(self):
        self.fx.cue()

    def test_refused_logins(self):
        self.fx.cue(refuse_logins=True)
        out = self.run_sql("SELECT 1")
        self.assertIn((18456, "[FreeTDS][SQL Server]Login failed for user 'UserKorvan'."), errors(out))
        self.fx.cue(refuse_logins=True, refuse_mode="close")
        out = self.run_sql("SELECT 1")
        self.assertNotIn(["CONNECTED"], out)
        self.assertTrue(errors(out))
        self.fx.cue()
        self.assertEqual(rows(self.run_sql("SELECT 1")), [["1"]])
        self.fx.cue(refuse_logins=1.5)
        self.assertNotIn(["CONNECTED"], self.run_sql("SELECT 1"))
        time.sleep(1.6)
        self.assertEqual(rows(self.run_sql("SELECT 1")), [["1"]])
        reasons = [r.get("reason") for r in self.fx.records("login") if not r["success"]]
        self.assertIn("refused by control", reasons)

    def test_drop_at_matching_statement(self):
        self.fx.cue(drop_at=r"from\s+Downloads_Client")
        out = self.run_sql("SELECT 1", "Select * from Downloads_Client", "SELECT 2")
        self.assertEqual(rows(out), [["1"]])
        self.assertEqual(len(errors(out)), 2, out)  # the dropped statement and the one after it
        # The cue fires once.
        self.assertEqual(len(rows(self.run_sql("Select * from Downloads_Client"))), 3)
        drops = self.fx.records("drop")
        self.assertTrue(drops and drops[-1]["reason"] == "control: drop_at")
        self.assertIn(("Select * from Downloads_Client", "dropped"),
                      [(r["sql"], r["outcome"]) for r in self.fx.records("sql")])

    def test_drop_after_runs_the_statement_then_drops_without_an_answer(self):
        self.fx.cue(drop_after=r"^INSERT INTO Login")
        out = self.run_sql("INSERT INTO Login (PassCode) VALUES ('DEPOIS')", "SELECT 2")
        self.assertNotIn("ROWCOUNT", [line[0] for line in out])
        self.assertEqual(len(errors(out)), 2, out)  # the statement whose answer was lost and the one after it
        self.assertEqual(rows(self.run_sql("SELECT COUNT(*) FROM Login WHERE PassCode = 'DEPOIS'")), [["1"]])
        self.assertEqual(self.fx.records("drop")[-1]["reason"], "control: drop_after")

    def test_drop_all_open_connections(self):
        proc = subprocess.Popen(probe_command() + [conn_string(self.fx.port), "SELECT 1", "!sleep 1.5", "SELECT 2"],
                                stdout=subprocess.PIPE, text=True)
        time.sleep(0.7)
        self.fx.cue(drop_all=1)
        out = [line.split("\t") for line in proc.communicate(timeout=30)[0].splitlines()]
        self.assertEqual(rows(out), [["1"]])
        self.assertTrue(errors(out), out)
        self.assertEqual(rows(self.run_sql("SELECT 3")), [["3"]], "new connections are served again")


class TlsTest(unittest.TestCase):
    """Encryption as a SQL Server negotiates it with FreeTDS's three settings:
    what ran inside TLS, as logged and as seen in the bytes received."""

    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="tds-certs-")
        subprocess.run([MAKE_CERTS, cls.certs], check=True, stdout=subprocess.DEVNULL)
        cls.capture = os.path.join(cls.certs, "capture.bin")
        cls.fx = Fixture("--tls-cert", os.path.join(cls.certs, "server.pem"), "--tls-key",
                         os.path.join(cls.certs, "server.key"), "--capture", cls.capture)

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()
        shutil.rmtree(cls.certs, ignore_errors=True)

    def test_negotiation(self):
        cases = [
            # (mode, client's Encryption, connects, logged encryption)
            ("offered", "request", True, "login"),
            ("offered", "require", True, "full"),
            ("offered", "off", True, "none"),
            ("required", "request", True, "full"),
            ("required", "off", False, None),
            ("off", "request", True, "none"),
            ("off", "require", False, None),
        ]
        marker = "Select 'tls-check-marker' AS m"
        # What the session says of itself: TRUE only when it runs wholly inside TLS.
        asked = "SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID"
        for mode, client, connects, logged in cases:
            with self.subTest(mode=mode, client=client):
                self.fx.cue(tls=mode)
                before = len(self.fx.records())
                start = os.path.getsize(self.capture) if os.path.exists(self.capture) else 0
                out = probe(conn_string(self.fx.port) + ";Encryption=" + client, marker, asked)
                said = [["TRUE" if logged == "full" else "FALSE"]]
                self.assertEqual(rows(out), [["tls-check-marker"]] + said if connects else [])
                logins = [r for r in self.fx.records()[before:] if r["event"] == "login"]
                self.assertEqual([r["encryption"] for r in logins], [logged] if connects else [])
                with open(self.capture, "rb") as f:
                    f.seek(start)
                    wire = f.read()
                in_clear = logged in ("none", "login")
                self.assertEqual(marker.encode("utf-16-le") in wire, in_clear)
                # The password goes scrambled but not encrypted in a plain LOGIN7: the user name shows it.
                self.assertEqual("UserKorvan".encode("utf-16-le") in wire, logged == "none")

    def test_broken_handshake(self):
        """The "break_tls" cue: TLS offered at pre-login, then the handshake fails as on a bad link,
        once; FreeTDS gives up, and the next connection is served as before."""
        for how in ("close", "garbage"):
            with self.subTest(how=how):
                self.fx.cue(tls="offered", break_tls=how)
                before = len(self.fx.records())
                out = probe(conn_string(self.fx.port) + ";Encryption=require", "SELECT 1")
                self.assertNotIn(["CONNECTED"], out)
                self.assertIn(20002, [native for native, _ in errors(out)])
                self.assertEqual([(r["success"], r["reason"]) for r in self.fx.records("tls")[-1:]],
                                 [(False, "handshake broken on cue: " + how)])
                self.assertEqual([r for r in self.fx.records()[before:] if r["event"] == "login"], [])
                self.assertEqual(rows(probe(conn_string(self.fx.port) + ";Encryption=require", "SELECT 2")),
                                 [["2"]])


class TediousTest(FixtureTest):
    """The same server through tedious, a TDS client that shares no code with FreeTDS."""

    def test_tedious_client(self):
        node = shutil.which("node")
        npm = shutil.which("npm")
        if not node or not npm:
            self.fail("node and npm are needed (scripts/setup installs them)")
        if not os.path.isdir(os.path.join(HERE, "node_modules", "tedious")):
            subprocess.run([npm, "ci", "--no-audit", "--no-fund"], cwd=HERE, check=True, timeout=600,
                           stdout=subprocess.DEVNULL)
        result = subprocess.run([node, os.path.join(HERE, "tedious_check.js"), str(self.fx.port)],
                                capture_output=True, text=True, timeout=120)
        sys.stdout.write(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(" passed, 0 failed", result.stdout)


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
