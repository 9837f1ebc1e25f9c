# ⎕ET and ⎕EM per state-indicator level: immediate errors, a suspended function, → clearing a level, ⎕EA, ⎕EC and ⎕ES.
CLEAR WS
      1÷0
DOMAIN ERROR
»      1÷0
»      ^^
      ⎕ET
5 4
      ⎕EM
DOMAIN ERROR
»      1÷0   
»      ^^    
      X
VALUE ERROR
»      X
»      ^
      ⎕ET
3 1
      →
      ⎕ET
5 4
      →
      ⎕ET
0 0
      ⍴⎕EM
3 0
      ⎕FX 'Z←F N' 'Z←N÷0' 'Z←N+1'
F
      F 2
DOMAIN ERROR
F[1] Z←N÷0
»      ^ ^
      ⎕ET
5 4
      ⎕EM
DOMAIN ERROR
F[1] Z←N÷0  
»      ^ ^   
      1 2+1 2 3
LENGTH ERROR
»      1 2+1 2 3
»      ^  ^
      ⎕ET
5 3
      →
      ⎕ET
5 4
      N←5
      →2
6
      ⎕ET
0 0
      F 3
DOMAIN ERROR
F[1] Z←N÷0
»      ^ ^
      →⍳0
DOMAIN ERROR
F[1] Z←N÷0
»      ^ ^
      '⎕ET' ⎕EA '1 2+1 2 3'
5 3
      ⎕ET
5 4
      ⎕FX 'Z←G' 'Z←''⎕ET'' ⎕EA ''1 2+1 2 3''' 'Z←Z,⎕ET'
G
      G
5 3 5 3
      ⎕ET
5 4
      R←⎕EC 'F 2'
      R[1 2]
 0  5 4 
      ⍴⊃R[3]
3 12
      ⊃R[3]
DOMAIN ERROR
F[1] Z←N÷0  
»      ^ ^   
      ⎕EC '''0'' ⎕EA ''1÷0'''
 1  0 0  0 
      ⎕EC '⎕ES 0 0'
 3  0 0    
      'A' ⎕ES 7 8
A
»      'A' ⎕ES 7 8
»      ^   ^
      ⎕ET
7 8
      ⎕ES 0 0
      ⎕ET
0 0
      ⍴⎕EM
3 0
      →
      X←5
      1+Y
VALUE ERROR
»      1+Y
»        ^
      Y←2
      →⍳0
3
      )OFF
