-- The controller database (Korvan_Controller): every customer installation,
-- its connection entries, cities, regional servers, and the folders and files
-- that installations download. Columns beyond those the system's statements
-- name are kept to what an installation needs to be registered.

CREATE TABLE Login (
  Id INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  PassCode VARCHAR(30) NOT NULL,
  CNPJ VARCHAR(18) NULL,
  DBNAME VARCHAR(128) NULL,
  SenhaAux VARCHAR(50) NULL
)
GO

-- Connection entries of a login; a pass code yields pass-code data only when
-- its login has at least one.
CREATE TABLE Login_Conexoes (
  Id INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  Login_id INT NOT NULL,
  Servidor_Url VARCHAR(255) NULL,
  Servidor_Porta INT NULL
)
GO

-- ID is filled by the database: the city copy inserts rows without it.
CREATE TABLE Cidades (
  ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  NOME NVARCHAR(100) NOT NULL,
  UF VARCHAR(2) NOT NULL,
  CODIGO_MUNICIPAL INT NULL
)
GO

CREATE TABLE Servidores (
  Id INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  CIDADE_ID INT NULL,
  UF VARCHAR(2) NULL,
  PAIS INT NULL,
  Servidor_Url VARCHAR(255) NULL,
  Servidor_Porta INT NULL,
  Descricao NVARCHAR(100) NULL
)
GO

-- Folders every installation must have.
CREATE TABLE Diretorios (
  Id INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  Diretorio VARCHAR(255) NOT NULL
)
GO

-- One row per file: Id_Login 0 reaches every installation, another value only
-- the installation of that Login.Id. NomeArquivo is the full local path; its
-- file-name part is the object's key in storage.
CREATE TABLE Downloads_Client (
  Id INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  Id_Login INT NOT NULL,
  NomeArquivo VARCHAR(255) NOT NULL,
  DataCadastro DATETIME NULL
)
GO
