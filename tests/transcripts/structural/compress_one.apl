# Compress of one element by one Boolean, as in a branch →(C)/L: every simple type, a matrix
# and a vector of one element, with and without an axis, the element kept or none (an empty of
# the element's kind), the general cases beside it (a progression, a nested item, counts other
# than a Boolean) and their errors, and branches that take it in a function.
CLEAR WS
      R←(1=1) 5 2.5 'a' '⌹' 1J2 (1 1⍴7) (,3) (1 1 1⍴'q')
      ⎕FX 'Z←M C V' 'Z←M/V'
C
      1 0∘.C R
 1   5   2.5   a  ⌹   1J2    7    3    q 
»                                         
»                                         
»                                         
      ⍴¨1 0∘.C R
 1  1  1  1  1  1  1 1  1  1 1 1 
 0  0  0  0  0  0  1 0  0  1 1 0 
      ⍴¨(,1) (,0)∘.C R
 1  1  1  1  1  1  1 1  1  1 1 1 
 0  0  0  0  0  0  1 0  0  1 1 0 
      1/⍳1 ⋄ 0/⍳1 ⋄ ⍴0/⍳1
1

0
      1/⊂'ab' ⋄ ⍴0/⊂'ab'
 ab 
0
      (1=1)/[1]5 ⋄ 0/[1]1 1⍴7 ⋄ ⍴0/[1]1 1⍴7 ⋄ ⍴0⌿1 1⍴7
5
0 1
0 1
      1/[2]5
AXIS ERROR
»      1/[2]5
»      ^
      2/5 ⋄ ¯1/5 ⋄ 1.0/5
5 5
0
5
      (1 1⍴1)/5
RANK ERROR
»      (1 1⍴1)/5
»      ^
      ⎕FX 'Z←F N;L' 'L:→(N≤0)/0' 'N←N-1' '→(0=⍴⍴N)/L'
F
      F 3
      ⎕FX 'Z←G N' '→(N>2)/BIG' 'Z←''small''' '→0' 'BIG:Z←''big'''
G
      G 1 ⋄ G 5 ⋄ G 2.5
small
big
big
      )CHECK WS ALL
      )OFF
