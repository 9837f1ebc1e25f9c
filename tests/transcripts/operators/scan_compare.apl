# = and ≠ scans of complex numbers and characters: each item is the reduction of its prefix, right
# to left, along either axis (PRE reduces every prefix of a matrix's rows; CHECK compares both
# scans with it exactly, ⎕CT 0), tolerant as the scalar functions are for complex items near 0 and
# 1; other comparisons of characters and ordered comparisons of complex numbers are DOMAIN ERROR.
CLEAR WS
      ⎕FX 'Z←F PRE M;J' 'Z←M ⋄ J←0' 'L:→(J≥¯1↑⍴M)/0 ⋄ J←J+1' 'Z[;J]←⍎F,''/M[;⍳J]''' '→L'
PRE
      ⎕FX 'Z←F CHECK M;R;K;E;C' 'R←⍎F,''\M'' ⋄ K←⍎F,''⍀M''' 'E←(F PRE M)(⍉F PRE⍉M)' 'C←⎕CT ⋄ ⎕CT←0 ⋄ Z←(R K)≡E ⋄ ⎕CT←C'
CHECK
      V←1J1 1J1 0 1 1J0 0J1 2 1 0J1 0J1 ¯1J0.5
      =\V
1J1 1 0 0 0 0 0 0 0 0 0
      ≠\V
1J1 0 1 1 1 1 1 1 1 1 1
      (=\V)≡=/¨(⍳⍴V)↑¨⊂V
1
      (≠\V)≡≠/¨(⍳⍴V)↑¨⊂V
1
      W←1J1E¯15 1.00000000000001J0 1 0J1E¯14 0 1J1 1.00000000000001J1 1E¯14J1 0J1 1J1E¯300 1J1.00000000000001E¯300
      =\W
1J1E¯15 0 0 0 0 0 0 0 0 0 0
      ≠\W
1J1E¯15 1 1 1 1 1 1 1 1 1 1
      '=' '≠'∘.CHECK (1 11⍴W)(11 1⍴W)(3 7⍴W)(7 3⍴W)(4 6⍴V,W)(2 2⍴1J1 0 1 0J1)(1 1⍴0J1)
1 1 1 1 1 1 1
1 1 1 1 1 1 1
      '=' '≠'∘.CHECK (4 5⍴V)(1 2⍴1J1 1J1)
1 1
1 1
      ⍴=\0 3⍴1J1
0 3
      ⍴≠⍀3 0⍴1J1
3 0
      =\,0J1
0J1
      X←300⍴1J1 1J1 0 0J1 1 1 0
      (≠\X)≡≠/¨(⍳⍴X)↑¨⊂X
1
      (=\X)≡=/¨(⍳⍴X)↑¨⊂X
1
      +/=\20000⍴1J1 0J1 1 0
1J1
      =\'aab'
a 1 0
      ≠\'aabba'
a 0 1 1 1
      (≠\'aabba')≡≠/¨(⍳5)↑¨⊂'aabba'
1
      (=\'aabba')≡=/¨(⍳5)↑¨⊂'aabba'
1
      M←3 4⍴'aabbcadd'
      =⍀M
a a b b
0 1 0 0
0 0 0 0
      ≠\M
a 0 1 1
c 1 1 1
a 0 1 1
      '=' '≠'∘.CHECK M (2 2⍴'aaab') (1 2⍴'ab') (5 1⍴'abcde') (2 3⍴'ä⍴ä⍴⍴x')
1 1 1 1 1
1 1 1 1 1
      =\''

      ⍴≠⍀0 4⍴''
0 4
      =\'a'
a
      ⍴=\20000⍴'ab'
20000
      <\'abc'
DOMAIN ERROR
»      <\'abc'
»      ^
      ⌈⍀2 2⍴'ab'
DOMAIN ERROR
»      ⌈⍀2 2⍴'ab'
»      ^
      <\1J1 2
DOMAIN ERROR
»      <\1J1 2
»      ^
      )OFF
