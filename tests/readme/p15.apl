# README "Storage as arrays: processor 15": storage the processor allocates, as an integer
# matrix (layout: type, rank, dimensions).
CLEAR WS
      (('I4 2 2 3' 0) 15) ⎕NA 'M'
1
      M←2 3⍴⍳6
      M[2;3]←60
      M
1 2  3
4 5 60
