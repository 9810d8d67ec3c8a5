-- Tables of the library database "Lesarie_DB.mdb".
-- Only SQLite's own types, collations and functions appear here, so the
-- sqlite3 shell and database browsers can open and change the file. The
-- program compares text through its own collation, named in its statements.
-- Dates are stored as 'yyyy-mm-dd' text, so comparison and order work.

CREATE TABLE Genre (
  ID        INTEGER PRIMARY KEY,
  GenreText VARCHAR(255)
);

CREATE TABLE Buchtyp (
  BuchTypID     INTEGER PRIMARY KEY,
  "Buchqualität" VARCHAR(255)
);

CREATE TABLE Ausleihtyp (
  AusleihID          INTEGER PRIMARY KEY,
  Ausleihbezeichnung VARCHAR(255)
);

CREATE TABLE Objekte (
  ObjektID         INTEGER PRIMARY KEY AUTOINCREMENT,
  Buchnummer       VARCHAR(49),
  Titel            VARCHAR(255),
  Untertitel       VARCHAR(255),
  Verfasser        VARCHAR(255),
  Verlag           VARCHAR(255),
  Erscheinungsjahr VARCHAR(10),
  Auflage          VARCHAR(10),
  Genre            INTEGER,
  Zustand          INTEGER,
  Inhaltskurzinfo  TEXT,
  Erfassungsdatum  DATE,
  Ausleihstatus    INTEGER DEFAULT 0,
  ISBNnr           VARCHAR(20)
);

CREATE TABLE Personen (
  PersonenID      INTEGER PRIMARY KEY AUTOINCREMENT,
  PersonenNr      DOUBLE,
  Vorname         VARCHAR(255),
  Nachname        VARCHAR(255),
  Strasse         VARCHAR(255),
  HausNr          VARCHAR(50),
  Postleitzahl    VARCHAR(50),
  Ort             VARCHAR(255),
  TelefonVorwahl  VARCHAR(50),
  TelefonNachwahl VARCHAR(50),
  Email           VARCHAR(255),
  Aenderungsdatum DATE,
  Bemerkungen     TEXT
);

CREATE TABLE Transaktionen (
  TransaktID     INTEGER PRIMARY KEY AUTOINCREMENT,
  ObjektID       INTEGER,
  PersonenID     INTEGER,
  TransaktDatum  DATE,
  RueckgabeDatum DATE
);

CREATE TABLE Info (
  Version VARCHAR(20)
);

CREATE INDEX Objekte_Buchnummer ON Objekte (Buchnummer);
CREATE INDEX Objekte_ISBNnr ON Objekte (ISBNnr);
CREATE INDEX Objekte_Titel ON Objekte (Titel);
CREATE INDEX Objekte_Erfassungsdatum ON Objekte (Erfassungsdatum);
CREATE INDEX Personen_PersonenNr ON Personen (PersonenNr);
CREATE INDEX Personen_Nachname ON Personen (Nachname);
CREATE INDEX Transaktionen_ObjektID ON Transaktionen (ObjektID);
CREATE INDEX Transaktionen_PersonenID ON Transaktionen (PersonenID);
CREATE INDEX Transaktionen_TransaktDatum ON Transaktionen (TransaktDatum);
CREATE INDEX Transaktionen_offen ON Transaktionen (ObjektID, PersonenID) WHERE RueckgabeDatum IS NULL;
