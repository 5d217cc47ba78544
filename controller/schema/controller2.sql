-- The second controller database (KorvanController), reached by the second
-- controller login: the source of the city copy. Its ID is the municipal
-- register's own number, not generated here.

CREATE TABLE Cidades (
  ID INT NOT NULL PRIMARY KEY,
  NOME NVARCHAR(100) NOT NULL,
  UF VARCHAR(2) NOT NULL,
  CODIGO_MUNICIPAL INT NULL
)
GO
