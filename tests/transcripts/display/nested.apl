# Nested vectors: characters mixed with numbers, items of several lengths.
CLEAR WS
      'abc' 1 2
 abc 1 2 
      (1 2)(3 4 5)
 1 2  3 4 5 
      1 (2 'ab') 3
 1   2 ab   3 
