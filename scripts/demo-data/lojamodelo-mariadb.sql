-- The demo's target: the same tables, empty, in MariaDB's database
-- lojamodelo. Table names stay in upper case (the program uses them as they
-- stand in its list); columns are in lower case, which the conversion pairs
-- without regard to letter case. Logical values arrive as 'S'/'N', hence
-- CHAR(1). The new system asks a little more than the old one did: a sale
-- price on every product and one customer per CPF/CNPJ.

CREATE DATABASE IF NOT EXISTS lojamodelo CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE lojamodelo;

DROP TABLE IF EXISTS CIDADES, UNIDADES, GRUPOS, BANCOS, CONDPGTO, VENDEDOR, FUNCIONA, FORNECE,
  CLIENTES, PRODUTOS, NOTAFISC, NOTAITEM;

CREATE TABLE CIDADES (
  codigo INT NOT NULL PRIMARY KEY,
  nome VARCHAR(60),
  uf CHAR(2),
  cep VARCHAR(9),
  ibge INT
);

CREATE TABLE UNIDADES (
  codigo VARCHAR(6) NOT NULL PRIMARY KEY,
  descricao VARCHAR(40),
  fracionada CHAR(1)
);

CREATE TABLE GRUPOS (
  codigo INT NOT NULL PRIMARY KEY,
  descricao VARCHAR(40),
  margem DECIMAL(9,2),
  ativo CHAR(1)
);

CREATE TABLE BANCOS (
  codigo VARCHAR(3) NOT NULL PRIMARY KEY,
  nome VARCHAR(60),
  agencia VARCHAR(10),
  conta VARCHAR(15),
  saldo DECIMAL(15,2),
  abertura DATE
);

CREATE TABLE CONDPGTO (
  codigo INT NOT NULL PRIMARY KEY,
  descricao VARCHAR(40),
  parcelas SMALLINT,
  dias_entre SMALLINT,
  acrescimo DECIMAL(5,2),
  ativo CHAR(1)
);

CREATE TABLE VENDEDOR (
  codigo INT NOT NULL PRIMARY KEY,
  nome VARCHAR(60),
  comissao DECIMAL(5,2),
  admissao DATE,
  email VARCHAR(80),
  ativo CHAR(1)
);

CREATE TABLE FUNCIONA (
  codigo INT NOT NULL PRIMARY KEY,
  nome VARCHAR(60),
  cpf VARCHAR(14),
  cargo VARCHAR(30),
  salario DECIMAL(12,2),
  admissao DATE,
  demissao DATE,
  cidade INT,
  obs TEXT
);

CREATE TABLE FORNECE (
  codigo INT NOT NULL PRIMARY KEY,
  razao VARCHAR(80),
  fantasia VARCHAR(40),
  cnpj VARCHAR(18),
  cidade INT,
  telefone VARCHAR(20),
  email VARCHAR(80),
  limite DECIMAL(15,2),
  cadastro DATETIME,
  ativo CHAR(1)
);

CREATE TABLE CLIENTES (
  codigo INT NOT NULL PRIMARY KEY,
  nome VARCHAR(60),
  cpfcnpj VARCHAR(18),
  endereco VARCHAR(80),
  bairro VARCHAR(30),
  cidade INT,
  telefone VARCHAR(20),
  email VARCHAR(80),
  nascimento DATE,
  cadastro DATETIME,
  limite DECIMAL(15,2),
  ativo CHAR(1),
  obs VARCHAR(200),
  -- Not in the source: the database fills it in.
  migrado_em TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY clientes_cpfcnpj (cpfcnpj)
);

CREATE TABLE PRODUTOS (
  codigo INT NOT NULL PRIMARY KEY,
  descricao VARCHAR(80),
  unidade VARCHAR(6),
  grupo INT,
  fornecedor INT,
  preco_custo DECIMAL(15,4),
  preco_venda DECIMAL(15,2) NOT NULL,
  estoque DECIMAL(15,3),
  peso DOUBLE,
  codbarras CHAR(13),
  cadastro DATE,
  ativo CHAR(1)
);

CREATE TABLE NOTAFISC (
  numero INT NOT NULL,
  serie CHAR(3) NOT NULL,
  cliente INT,
  vendedor INT,
  condpgto INT,
  emissao DATE,
  saida DATETIME,
  total DECIMAL(15,2),
  desconto DECIMAL(15,2),
  cancelada CHAR(1),
  obs VARCHAR(200),
  PRIMARY KEY (numero, serie)
);

CREATE TABLE NOTAITEM (
  numero INT NOT NULL,
  serie CHAR(3) NOT NULL,
  item SMALLINT NOT NULL,
  produto INT,
  quantidade DECIMAL(15,3),
  unitario DECIMAL(15,4),
  total DECIMAL(15,2),
  desconto DECIMAL(5,2),
  PRIMARY KEY (numero, serie, item)
);
