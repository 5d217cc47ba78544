-- A customer database (the name in Login.DBNAME), as far as login validation
-- reads it: persons and their user credentials.

CREATE TABLE PESSOAS (
  ID INT NOT NULL PRIMARY KEY,
  NOME NVARCHAR(100) NULL,
  CPF VARCHAR(14) NULL
)
GO

-- SENHA_MD5: the MD5 digest of the password as 32 upper-case hexadecimal
-- digits; empty when no password is registered.
CREATE TABLE PESSOAS_USR (
  ID INT NOT NULL PRIMARY KEY,
  SENHA_MD5 VARCHAR(32) NULL
)
GO
