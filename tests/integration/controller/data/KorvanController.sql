-- Rows of KorvanController for the controller integration tests, loaded after its schema.
INSERT INTO Cidades VALUES (5208707, N'Goiânia', 'GO', 5208707)
