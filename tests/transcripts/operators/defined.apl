# Defined functions as operands of each, reduce, scan, n-wise, outer and inner products; each on empty arguments and without values; an error inside an operand suspends the operand (⎕EA catches it)
CLEAR WS
      ⎕FX 'R←A F B' 'R←A+2×B'
F
      ⎕FX 'R←G B' 'R←⌽B'
G
      ⎕FX 'H B' '⍞←B'
H
      ⎕FX 'R←E B' 'R←÷B'
E
      ⎕FX 'R←T B' 'R←E¨B'
T
      1 2 F¨3 4
7 10
      10 F¨1 2 3
12 14 16
      G¨(1 2)(3 4)'abc'
 2 1  4 3  cba 
      F/1 2 3
17
      F\1 2 3
1 5 17
      F⌿2 3⍴⍳6
9 12 15
      F/[1]2 3⍴⍳6
9 12 15
      2 F/1 2 3 4
5 8 11
      ¯2 F/1 2 3 4
4 7 10
      1 2∘.F 3 4 5
7  9 11
8 10 12
      1 2 +.F 3 4
17
      1 2 F.× 3 4
19
      (2 2⍴⍳4)F.×2 2⍴⍳4
13 18
27 38
      G¨0⍴⊂1 2 'ab'
  
      ↑G¨0⍴⊂1 2 'ab'
 0 0    
      ⍴G¨''
0
      H¨1 2 3
123
      X←H¨1 2 3
123
VALUE ERROR
»      X←H¨1 2 3
»       ^^
      X←H¨⍳0
VALUE ERROR
»      X←H¨⍳0
»       ^^
      ⎕FX 'R←K B' 'R←B' '→(B=2)/0' 'R←''x'''
K
      K¨1 2 3
x 2 x
      ⎕FX 'R←M B' '→(B=2)/0' 'R←B'
M
      M¨1 2 3
VALUE ERROR
»      M¨1 2 3
»      ^
      F/⍳0
DOMAIN ERROR
»      F/⍳0
»      ^
      E¨1 0 2
DOMAIN ERROR
E[1] R←÷B
»      ^^
      →
      T 1 0
DOMAIN ERROR
E[1] R←÷B
»      ^^
      T 1 2
1 0.5
      →
      '99' ⎕EA 'E¨1 0 2'
99
      1+'99' ⎕EA 'E¨1 0 2'
100
      ⎕FX 'R←W B' 'R←''7'' ⎕EA ''÷B'''
W
      W¨1 0 2
1 7 0.5
      F/¨(1 2 3)(4 5)
17 14
      ⎕FX 'A N B' '⍞←A+B'
N
      (⍳3)∘.N 1
234
      X←(⍳3)∘.N 1
234
VALUE ERROR
»      X←(⍳3)∘.N 1
»       ^    ^
      ⎕FX 'R←A P B' '→(B=2)/0' 'R←B'
P
      1∘.P 1 2 3
VALUE ERROR
»      1∘.P 1 2 3
»      ^^
      )OFF
