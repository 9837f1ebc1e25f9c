# Files and storage as variables: processor 12 over a text file it creates (and deletes when the
# name goes), processor 15 over storage it allocates, with its ADDRESS and MONITOR attributes.
CLEAR WS
      (('FCWD' 'p12transcript.txt' '') 12) ⎕NA 'T'
1
      ⍴T
0
      T←T,⊂'first line'
      T←T,'second' 'third'
      ⍴T
3
      T[2]←⊂'a longer second line'
      T
 first line a longer second line third 
      ↑T
first line
      ¯4↑T
»            first line a longer second line third 
      1 0 1/T
 first line third 
      T←'whole'
DOMAIN ERROR
»      T←'whole'
»      ^^
      (('FR' 'p12transcript.txt' '') 12) ⎕NA 'R'
0
      ⎕EX 'T'
1
      (('I4 2 2 3' 0) 15) ⎕NA 'M'
1
      M
VALUE ERROR
»      M
»      ^
      M←2 3⍴⍳6
      M
1 2 3
4 5 6
      M[2;1]←40
      1 0 1/M
 1 3
40 6
      (⍎'M')≡M
1
      (3⊃⎕EC 'M')≡M
1
      ⍴¨⍎¨'M' 'M'
 2 3  2 3 
      (('ADDRESS' 'M') 15) ⎕NA 'A'
1
      A=⌊A
1
      A←0
SYNTAX ERROR
»      A←0
»      ^^
      (('MONITOR' 'M') 15) ⎕NA 'W'
1
      W←'⍴M'
      M←2 3⍴7
2 3
