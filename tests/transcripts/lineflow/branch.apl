# Branches: →0 and a target past the last line leave the function, →⍳0 goes on, the first item
# of a nested target counts, bad targets are errors; after an error →⍳0 retries the statement and
# →n resumes at line n; ⎕EC ends with code 5 for → and 4 for a branch; a branch inside ⍎ branches
# the function when the ⍎ begins its statement.
CLEAR WS
      ⎕FX 'F N' '''one''' '→N' '''three''' 'L:⍝ label and comment' '''five'''
F
      F 0
one
      F 6
one
      F ⍳0
one
three
five
      F 4
one
five
      F 3 1
one
three
five
      F 2 2⍴5
one
RANK ERROR
F[2] →N
     ^
      F 'A'
one
DOMAIN ERROR
F[2] →N
     ^
      →
      F (3 'A') 
one
three
five
      F 1.5
one
DOMAIN ERROR
F[2] →N
     ^
      →
      ⎕EC '→'
 5  0 0    
      ⎕EC '→10'
 4  0 0  10 
      ⎕FX 'Z←BAD X' 'Z←X+1' 'Z←Z+UNDEF' 'Z←Z+1'
BAD
      BAD 1
VALUE ERROR
BAD[2] Z←Z+UNDEF
»           ^
      UNDEF←100
      →⍳0
103
      BAD 1
103
      →3
three
five
      Z
VALUE ERROR
»      Z
»      ^
      →
      ⎕FX 'E' '''e1''' '⍎''→4''' '''e3''' 'L:⍎''→6''' '''e5''' 'X←⍎''→8''' '''e7''' '''e8'''
E
      E
e1
SYNTAX ERROR
»      →8
»      ^
E[6] X←⍎'→8'
»      ^^
      →
      )OFF
