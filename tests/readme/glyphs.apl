# README "Typing APL on Linux": characters the code page holds under another name are accepted
# as typed (∧ for ^, Greek ρ and ι for ⍴ and ⍳, and the others of the table).
CLEAR WS
      1 0 1∧1 1 0
1 0 0
      ρ ι 5
5
      3 − 1
2
      2 ⋆ 3
8
      ∼1 0
0 1
      □IO
1
