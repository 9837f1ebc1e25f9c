# A residue in a reduction or scan of reals is the one the function gives on the same two items:
# a tolerant 0, never a result of the wrong sign.
CLEAR WS
      |/1E16 1E15 ¯1
0
      |\1E16 1E15 ¯1
1E16 1E15 0
      1E16|1E15|¯1
0
      |⌿3 1⍴1E16 1E15 ¯1
0
      |/2.5 7.5 8
0.5
      2.5|7.5|8
0.5
      )OFF
