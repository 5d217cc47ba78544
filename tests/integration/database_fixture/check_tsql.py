#!/usr/bin/python3
"""The fixture's T-SQL handling on its own: batch splitting and the rewrites for SQLite."""

import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "database"))

import engine  # noqa: E402
import tsql  # noqa: E402


def split(sql):
    return [tsql.render(s) for s in tsql.split_statements(tsql.tokenize(sql))]


class SplitTest(unittest.TestCase):
    def test_statement_boundaries(self):
        cases = [
            ("SET NOCOUNT ON SELECT 1 SELECT 2", ["SET NOCOUNT ON", "SELECT 1", "SELECT 2"]),
            ("use x;select 1;", ["use x", "select 1"]),
            ("CREATE TABLE a (x int) INSERT INTO a VALUES (1) SELECT * FROM a",
             ["CREATE TABLE a ( x int )", "INSERT INTO a VALUES ( 1 )", "SELECT * FROM a"]),
            ("INSERT INTO a SELECT 1 UNION ALL SELECT 2", ["INSERT INTO a SELECT 1 UNION ALL SELECT 2"]),
            ("UPDATE a SET x = 1 WHERE x IN (SELECT 1) DELETE FROM a",
             ["UPDATE a SET x = 1 WHERE x IN ( SELECT 1 )", "DELETE FROM a"]),
            ("BEGIN TRAN INSERT INTO a VALUES (1) COMMIT TRAN",
             ["BEGIN TRAN", "INSERT INTO a VALUES ( 1 )", "COMMIT TRAN"]),
            ("ALTER TABLE a DROP COLUMN b", ["ALTER TABLE a DROP COLUMN b"]),
            ("SELECT 'GO; SELECT' AS t\nGO\nSELECT 2", ["SELECT 'GO; SELECT' AS t", "SELECT 2"]),
            ("-- note; SELECT 9\nSELECT /* ; */ 1", ["SELECT 1"]),
        ]
        for sql, expected in cases:
            with self.subTest(sql=sql):
                self.assertEqual(split(sql), expected)


class RewriteTest(unittest.TestCase):
    def setUp(self):
        self.db = engine.Database("Teste")
        engine.load_script(self.db, """
            CREATE TABLE [dbo].[Login] ([Id] [int] IDENTITY(10,5) NOT NULL, [Nome] [varchar](20) NULL,
              CONSTRAINT [PK_Login] PRIMARY KEY CLUSTERED ([Id] ASC) WITH (PAD_INDEX = OFF) ON [PRIMARY]
            ) ON [PRIMARY]
            GO
            INSERT INTO dbo.Login (Nome) VALUES (N'Joao'), ('josé'), ('MARIA  ')
        """)

    def query(self, sql):
        toks = tsql.tokenize(sql)
        return engine.execute(self.db, toks, self.db.name).rows

    def test_identity_seed_and_step(self):
        # SQLite numbers rows one by one; the seed is kept, the step is not.
        self.assertEqual(self.query("SELECT Id FROM Login ORDER BY Id"), [[10], [11], [12]])

    def test_rewrites(self):
        cases = [
            ("SELECT TOP 1 Nome FROM Login WITH (NOLOCK) ORDER BY Id DESC", [["MARIA  "]]),
            ("SELECT TOP (2) Id FROM [Login] (NOLOCK) ORDER BY Id", [[10], [11]]),
            ("SELECT COUNT(*) FROM Login WHERE Id IN (SELECT TOP 1 Id FROM Login ORDER BY Id)", [[1]]),
            ("SELECT Id FROM Login WHERE Nome = 'JOAO'", [[10]]),
            ("SELECT Id FROM Login WHERE Nome = 'maria'", [[12]]),
            ("SELECT Id FROM Login WHERE Nome = 'JOSE'", []),
            ("SELECT Id FROM Login WHERE Nome = 'JOSE' COLLATE Latin1_General_CI_AI", [[11]]),
            ("SELECT Id FROM Login WHERE Nome = 'joao' COLLATE Latin1_General_CS_AS", []),
            ("SELECT ISNULL(NULL, N'x'), LEN('abc'), DB_NAME()", [["x", 3, "Teste"]]),
            ("SELECT Id FROM Teste.dbo.Login WHERE Id = 10", [[10]]),
            # A plain literal goes through Windows-1252; an N'' literal keeps every character.
            ("SELECT 'Ŝão Ω €', N'Ŝão Ω €'", [["?ão ? €", "Ŝão Ω €"]]),
        ]
        for sql, expected in cases:
            with self.subTest(sql=sql):
                self.assertEqual(self.query(sql), expected)

    def test_unknown_names_and_syntax_become_sql_server_errors(self):
        cases = [
            ("SELECT * FROM Nada", 208, "Invalid object name 'Nada'."),
            ("SELECT L.Nada FROM Login L", 207, "Invalid column name 'Nada'."),
            ("SELECT Id FROM Login, Login", 209, "Ambiguous column name 'Id'."),
            ("SELECT TOP 1 PERCENT Id FROM Login", 102, "Incorrect syntax near 'PERCENT'."),
        ]
        for sql, number, text in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(engine.SqlError) as caught:
                    self.query(sql)
                self.assertEqual((caught.exception.number, caught.exception.text), (number, text))

    def test_collation_compares_like_sql_server(self):
        conn = sqlite3.connect(":memory:")
        engine.register_collation(conn, "Latin1_General_CI_AI")
        engine.register_collation(conn, "SQL_Latin1_General_CP1_CI_AS")
        cases = [
            ("'São Paulo' = 'SAO PAULO' COLLATE Latin1_General_CI_AI", 1),
            ("'São Paulo' = 'SAO PAULO' COLLATE SQL_Latin1_General_CP1_CI_AS", 0),
            ("'São Paulo' = 'SÃO PAULO ' COLLATE SQL_Latin1_General_CP1_CI_AS", 1),
            ("'a' < 'B' COLLATE SQL_Latin1_General_CP1_CI_AS", 1),
        ]
        for expr, expected in cases:
            with self.subTest(expr=expr):
                self.assertEqual(conn.execute("SELECT " + expr).fetchone()[0], expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
