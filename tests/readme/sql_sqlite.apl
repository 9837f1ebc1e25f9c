# README "SQL from APL": processor 227 with the SQLite default: CONNECT by a connection string,
# EXEC, PREP with markers, CALL with a matrix of rows, COMMIT, OPEN and FETCH, and MSG on a failure.
CLEAR WS
      227 ⎕SVO 'SQL'
1
      1 1 1 1 ⎕SVC 'SQL'
1 1 1 1
      SQL←'CONNECT' 'DRIVER=SQLite3;Database=demo.db' ⋄ R←SQL
      SQL←'EXEC' 'CREATE TABLE T (N INTEGER, S VARCHAR(20))' ⋄ ↑R←SQL
0 0 0 0 0
      SQL←'PREP' 'INS' 'INSERT INTO T VALUES (:1, :2)' ⋄ R←SQL
      SQL←'CALL' 'INS' (2 2⍴1 'one' 2 'two') ⋄ ↑R←SQL
0 0 0 0 0
      SQL←,⊂'COMMIT' ⋄ ↑R←SQL
0 0 0 0 0
      SQL←'PREP' 'SEL' 'SELECT N, S FROM T WHERE N >= :1' ⋄ R←SQL
      SQL←'OPEN' 'SEL' 1 ⋄ R←SQL
      SQL←'FETCH' 'SEL' ⋄ 2⊃R←SQL
 1 one 
 2 two 
      SQL←'PREP' 'BAD' 'SELECT * FROM NOSUCH' ⋄ ↑R←SQL
1 0 0 2 1
      SQL←'MSG' (↑R) ⋄ 2⊃SQL
HY000
