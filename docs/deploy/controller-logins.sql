-- Logins of the controller's SQL Server with the least each program needs
-- (see docs/deploy.md). Run as a server administrator. Replace each
-- <...> with the password; keep the filled-in copy out of version control.
--
-- Every program sends its statements as written in its source; the grants
-- below are checked against them by tests/integration/deploy. A login gets no
-- server role, no db_datareader/db_datawriter and no VIEW SERVER STATE.

USE master;
GO

-- The launcher's login: its password is KORVAN_CONTROLLER_PASSWORD, compiled
-- into every launcher, so whoever holds a launcher holds this login.
CREATE LOGIN UserKorvan WITH PASSWORD = N'<KORVAN_CONTROLLER_PASSWORD>',
  DEFAULT_DATABASE = Korvan_Controller, CHECK_EXPIRATION = OFF, CHECK_POLICY = ON;
GO

-- The second compiled-in login (KORVAN_CONTROLLER2_PASSWORD): only the city
-- copy's source reads through it. Despite its name it must not be an
-- administrator.
CREATE LOGIN sysdba WITH PASSWORD = N'<KORVAN_CONTROLLER2_PASSWORD>',
  DEFAULT_DATABASE = KorvanController, CHECK_EXPIRATION = OFF, CHECK_POLICY = ON;
GO

-- Whoever holds a launcher holds both compiled-in logins: they must not
-- even list the server's other databases (one per customer).
DENY VIEW ANY DATABASE TO UserKorvan;
DENY VIEW ANY DATABASE TO sysdba;
GO

-- korvan-publish's login: its password is never compiled in; it lives in the
-- publishing machine's KORVAN_CONTROLLER_ODBC or --controller-file.
CREATE LOGIN publisher WITH PASSWORD = N'<publisher password>',
  DEFAULT_DATABASE = Korvan_Controller, CHECK_POLICY = ON;
GO

USE Korvan_Controller;
GO

CREATE USER UserKorvan FOR LOGIN UserKorvan;
-- The installation's login by its pass code: Id and PassCode only, so the
-- database name, the auxiliary password and the company number stay unread.
GRANT SELECT ON dbo.Login (Id, PassCode) TO UserKorvan;
GRANT SELECT ON dbo.Diretorios TO UserKorvan;
GRANT SELECT ON dbo.Downloads_Client TO UserKorvan;
GO

CREATE USER publisher FOR LOGIN publisher;
GRANT SELECT ON dbo.Login (Id, PassCode) TO publisher;
GRANT SELECT ON dbo.Downloads_Client (Id, Id_Login, NomeArquivo) TO publisher;
-- Rows are only added: no UPDATE or DELETE, so a stolen publisher login
-- cannot rewrite what installations already took.
GRANT INSERT ON dbo.Downloads_Client (Id_Login, NomeArquivo, DataCadastro) TO publisher;
GO

-- What the account and reference functions of TConexaoVex send (pass-code
-- data, login checks, removing an installation's login, cities, regional
-- servers). The launcher does not call them. They connect with the same
-- compiled-in login, so a tool that runs them needs this role given to
-- UserKorvan, and then every holder of a launcher can delete logins and add
-- cities: do it only on a controller where that is accepted.
CREATE ROLE korvan_accounts;
GRANT SELECT ON dbo.Login TO korvan_accounts;
GRANT SELECT, DELETE ON dbo.Login_Conexoes TO korvan_accounts;
GRANT DELETE ON dbo.Login TO korvan_accounts;
GRANT SELECT, INSERT ON dbo.Cidades TO korvan_accounts;
GRANT SELECT ON dbo.Servidores TO korvan_accounts;
-- ALTER ROLE korvan_accounts ADD MEMBER UserKorvan;
GO

USE KorvanController;
GO

CREATE USER sysdba FOR LOGIN sysdba;
GRANT SELECT ON dbo.Cidades TO sysdba;
GO
