# ⎕NC, ⎕EX and ⎕NL: classes of every kind of name (running labels, system names, rows that
# are not one name), matrices of names, first letters and their order, argument errors.
CLEAR WS
      ⎕FX 'Z←L DY R' 'Z←L+R'
DY
      ⎕FX 'Z←(F OP G) R' 'Z←R'
OP
      V←1 2 3
      NAMES←⊃'V' 'DY' 'OP' 'NEVER' 'A B' '⎕IO' '⎕FX' '⍞' '⎕' '⎕AI' '⎕XYZ' '⎕TZ' '⎕SVE' 'S∆DY' 'V:' '' '  V  ' '⎕nc'
      ⎕NC NAMES
2 3 4 0 ¯1 2 3 2 2 2 ¯1 2 2 ¯1 ¯1 ¯1 2 3
      ⎕NC 'V'
2
      ⍴⎕NC 'V'

      ⍴⎕NC 0 3⍴''
0
      ⎕NC ⎕UCS 2 3⍴68 89 32 86 32 19968
3 ¯1
      ⎕FX 'R←LAB;LOC' 'R←⎕NC ⊃''LAB'' ''L1'' ''L2'' ''LOC''' 'L1:R←R,⎕EX ''L1''' 'L2:R←R,⎕NC ''L2'''
LAB
      LAB
3 1 1 0 0 1
      ⎕NC ⊃'L1' 'L2'
0 0
      ⎕FX 'SELF' 'A←⎕EX ''SELF''' 'B←A+1'
SELF
      SELF
      B,⎕NC 'SELF'
2 0
      ⎕EX ⊃'V' 'V' 'NEVER' 'A:' '⎕IO' '⎕FX' '⎕XYZ' '⍞' 'A B' '⎕AI'
1 1 1 0 1 0 1 0 0 1
      V
VALUE ERROR
»      V
»      ^
      ⎕IO
VALUE ERROR
»      ⎕IO
»      ^
      ⎕IO←1
      ⎕NC ⍳0
DOMAIN ERROR
»      ⎕NC⍳0
»      ^
      ⎕NC 2 2 2⍴'A'
RANK ERROR
»      ⎕NC 2 2 2⍴'A'
»      ^
      ⎕NC 1 2
DOMAIN ERROR
»      ⎕NC 1 2
»      ^
      ⎕EX 1 2⍴5
DOMAIN ERROR
»      ⎕EX 1 2⍴5
»      ^
      ⎕FX 'aa' 'A←1'
aa
      ⎕FX '∆D' 'A←1'
∆D
      ⎕FX 'BB' 'A←1'
BB
      ⎕FX 'Z←(F MOP) R' 'Z←R'
MOP
      V←W←X←1
      ⎕NL 3
BB 
DY 
LAB
aa 
∆D 
      'aB∆' ⎕NL 3
BB
aa
∆D
      'OM' ⎕NL 4
MOP
OP 
      ⎕NL 2 3 4
A    
B    
BB   
DY   
LAB  
MOP  
NAMES
OP   
V    
W    
X    
aa   
∆D   
      ⍴⎕NL ⍳0
0 0
      ⍴'Q' ⎕NL 2
0 0
      ⍴'' ⎕NL 3
0 0
      (⎕UCS 87 19968 88) ⎕NL 2
W
X
      ⎕NL 1
      ⎕FX 'R←NL1' 'R←⎕NL 1' 'LBL:'
NL1
      NL1
LBL
      ⎕NL 5
DOMAIN ERROR
»      ⎕NL 5
»      ^
      ⎕NL 2.5
DOMAIN ERROR
»      ⎕NL 2.5
»      ^
      ⎕NL 'A'
DOMAIN ERROR
»      ⎕NL 'A'
»      ^
      ⎕NL 1 1⍴2
RANK ERROR
»      ⎕NL 1 1⍴2
»      ^
      (1 1⍴'A') ⎕NL 2
RANK ERROR
»      (1 1⍴'A')⎕NL 2
»      ^        ^
      1 ⎕NL 2
DOMAIN ERROR
»      1 ⎕NL 2
»      ^ ^
