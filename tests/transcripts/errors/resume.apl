# Branches from immediate execution walk past the error elements of immediate lines: →n resumes the suspended function, →⍳0 retries the most recent failed statement, → alone clears one level; a branch inside ⍎ inside ⎕EC ends the ⎕EC with code 4.
CLEAR WS
      ⎕FX 'Z←F N' 'Z←N÷D' 'Z←Z+1'
F
      F 6
VALUE ERROR
F[1] Z←N÷D
»         ^
      1 2+1 2 3
LENGTH ERROR
»      1 2+1 2 3
»      ^  ^
      UNDEF
VALUE ERROR
»      UNDEF
»      ^
      →
      ⎕ET
5 3
      D←2
      →1
4
      ⎕ET
0 0
      1÷0
DOMAIN ERROR
»      1÷0
»      ^^
      2×
SYNTAX ERROR
»      2×
»      ^^
      →5
      ⎕ET
0 0
      D←0
      F 4
DOMAIN ERROR
F[1] Z←N÷D
»      ^ ^
      1 2+1 2 3
LENGTH ERROR
»      1 2+1 2 3
»      ^  ^
      →⍳0
LENGTH ERROR
»      1 2+1 2 3
»      ^  ^
      ⎕ET
5 3
      →
      D←4
      →⍳0
2
      1 2+1 2 3
LENGTH ERROR
»      1 2+1 2 3
»      ^  ^
      →
      →
      ⎕EC '⍎''→10'''
 4  0 0  10 
      ⎕EC '2+⍎''→10'''
 0  2 2  SYNTAX ERROR 
»               →10    
»               ^      
      ⎕FX 'Z←H' 'Z←⎕EC ''⍎''''→3''''''' 'Z←1' 'Z←2'
H
      H
2
      )OFF
