-- Rows the program relies on in a new library database.

INSERT INTO Info (Version) VALUES ('1632');

-- Condition of a book: a new book gets 1, an imported book 0.
INSERT INTO Buchtyp (BuchTypID, "Buchqualität") VALUES
  (0, 'unbekannt'),
  (1, 'gut'),
  (2, 'sehr gut'),
  (3, 'gebraucht'),
  (4, 'beschädigt');

-- Lending status: 0 available, 1 lent. The others are set by hand and
-- keep a book from being lent.
INSERT INTO Ausleihtyp (AusleihID, Ausleihbezeichnung) VALUES
  (0, 'vorhanden'),
  (1, 'ausgeliehen'),
  (2, 'verloren'),
  (3, 'in Reparatur');

-- Genres; 9999 is the genre of books taken in by the MAB import.
INSERT INTO Genre (ID, GenreText) VALUES
  (1, 'Roman'),
  (2, 'Kinderbuch'),
  (3, 'Jugendbuch'),
  (4, 'Krimi'),
  (5, 'Sachbuch'),
  (6, 'Biografie'),
  (7, 'Lyrik'),
  (8, 'Märchen und Sagen'),
  (9, 'Reise'),
  (10, 'Kochen und Haushalt'),
  (11, 'Religion'),
  (12, 'Geschichte'),
  (13, 'Naturwissenschaft'),
  (14, 'Nachschlagewerk'),
  (15, 'Comic'),
  (16, 'Hörbuch'),
  (9999, 'Importiert (MAB)');
