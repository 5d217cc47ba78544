-- A small controller database in the T-SQL form that SQL Server scripts use.
SET ANSI_NULLS ON
GO
CREATE TABLE [dbo].[Tipos](
  [Id] [int] NOT NULL,
  [Nome] [nvarchar](60) NULL,
  [Codigo] [varchar](10) NULL,
  [Grande] [bigint] NULL,
  [Valor] [float] NULL,
  [Ativo] [bit] NULL,
  [Criado] [datetime] NULL,
 CONSTRAINT [PK_Tipos] PRIMARY KEY CLUSTERED ([Id] ASC) WITH (PAD_INDEX = OFF) ON [PRIMARY]
) ON [PRIMARY]
GO
INSERT INTO Tipos VALUES (1, N'São Paulo', 'SP01', 9000000000, 2.5, 1, '2024-01-02 03:04:05.123')
INSERT INTO Tipos (Id) VALUES (2)
GO
CREATE TABLE dbo.Login (
  Id int IDENTITY(1,1) NOT NULL PRIMARY KEY,
  PassCode varchar(30) NOT NULL,
  CNPJ varchar(20) NULL,
  DBNAME varchar(50) NULL,
  SenhaAux varchar(20) NULL
)
CREATE TABLE Login_Conexoes (Id int IDENTITY(1,1) PRIMARY KEY, Login_id int NOT NULL,
  Servidor_Url nvarchar(100), Servidor_Porta int)
CREATE TABLE Cidades (ID int IDENTITY(5000,1) PRIMARY KEY, NOME nvarchar(60), UF char(2), CODIGO_MUNICIPAL int)
CREATE TABLE Downloads_Client (Id int PRIMARY KEY, Id_Login int NOT NULL DEFAULT 0, NomeArquivo nvarchar(260))
GO
INSERT INTO Login (PassCode, CNPJ, DBNAME, SenhaAux) VALUES ('AAAA-1', '111', 'CLIENTE1', '')
INSERT INTO Login (PassCode, CNPJ, DBNAME, SenhaAux) VALUES ('O''BRIEN', '222', 'CLIENTE1', 'x9')
INSERT INTO Login_Conexoes (Login_id, Servidor_Url, Servidor_Porta) VALUES (1, N'srv1.example', 8080)
INSERT INTO Login_Conexoes (Login_id, Servidor_Url, Servidor_Porta) VALUES (2, N'srv2.example', 9090)
INSERT INTO Cidades (NOME, UF, CODIGO_MUNICIPAL) VALUES (N'Goiânia', 'GO', 5208707)
INSERT INTO Cidades (NOME, UF, CODIGO_MUNICIPAL) VALUES (N'São Paulo', 'SP', 3550308)
INSERT INTO Downloads_Client VALUES (41, 0, N'C:\Korvan\Bin\a.dll'), (42, 7, N'C:\Korvan\Bin\Pacote.zip'), (43, 0, N'C:\Korvan\b.dll')
GO
CREATE TABLE Textos (Id int NOT NULL, Longo nvarchar(max) NULL, Dados varbinary(max) NULL)
