# README "SQL from APL", PostgreSQL (run by sql_postgres.py, which starts the server): CONNECT with
# psqlODBC's connection string, a user and a password, then the same requests as with SQLite.
CLEAR WS
      227 ⎕SVO 'SQL'
1
      1 1 1 1 ⎕SVC 'SQL'
1 1 1 1
      SQL←'CONNECT' 'DRIVER=PostgreSQL Unicode;Server=localhost;Database=postgres' 'kalo' 'secret' ⋄ ↑R←SQL
0 0 0 0 0
      SQL←'EXEC' 'CREATE TABLE T (N INTEGER, S VARCHAR(20))' ⋄ ↑R←SQL
0 0 0 0 0
      SQL←'PREP' 'INS' 'INSERT INTO T VALUES (:1, :2)' ⋄ R←SQL
      SQL←'CALL' 'INS' (2 2⍴1 'one' 2 'two') ⋄ ↑R←SQL
0 0 0 0 0
      SQL←,⊂'COMMIT' ⋄ ↑R←SQL
0 0 0 0 0
      SQL←'PREP' 'SEL' 'SELECT N, S FROM T WHERE N >= :1 ORDER BY N' ⋄ R←SQL
      SQL←'OPEN' 'SEL' 1 ⋄ R←SQL
      SQL←'FETCH' 'SEL' ⋄ 2⊃R←SQL
 1 one 
 2 two 
