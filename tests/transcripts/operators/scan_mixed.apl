# = and ≠ scans of characters beside numbers and of nested items, each item the reduction of its
# prefix right to left: PRE reduces every prefix of a matrix's rows and CHECK compares both scans
# with it exactly (⎕CT 0 for the match only), on vectors as rows and columns and on matrices.
# Numbers compare within ⎕CT (integers exactly, also in every comparison scan of integers under
# the largest ⎕CT), a character never equals a number, nested items pervade; an error is the one
# the reduction of the first failing prefix meets.
CLEAR WS
      ⎕FX 'Z←F PRE M;J' 'Z←M ⋄ J←0' 'L:→(J≥¯1↑⍴M)/0 ⋄ J←J+1' 'Z[;J]←⍎F,''/M[;⍳J]''' '→L'
PRE
      ⎕FX 'Z←F CHECK M;R;K;E;C' 'R←⍎F,''\M'' ⋄ K←⍎F,''⍀M''' 'E←(F PRE M)(⍉F PRE⍉M)' 'C←⎕CT ⋄ ⎕CT←0 ⋄ Z←(R K)≡E ⋄ ⎕CT←C'
CHECK
      V←1 'a' 0 1 'a' 'a' 1 0 1.5 0 1
      =\V
1 0 0 0 0 0 0 0 0 0 0
      ≠\V
1 1 0 0 0 0 0 0 0 0 0
      =\'a',V
a 0 0 0 0 0 0 0 0 0 0 0
      '=' '≠'∘.CHECK (1 11⍴V)(11 1⍴V)(3 4⍴V)(4 3⍴V)(2 6⍴'a',V)(5 2⍴0 'a' 1 '⍴' 1J0 0J1 1 1 'a' 'a')
1 1 1 1 1 1
1 1 1 1 1 1
      W←1 (1+1E¯14) 1 (1-1E¯14) 0 1E¯14 1E15 (1E15+1) 0J1E¯14 0 'a' 1 (1+1E¯12)
      =\W
1 1 1 1 0 0 1 1 1 1 1 1 1
      ≠\W
1 0 1 0 0 1 1 1 1 1 1 1 1
      ⎕CT←0
      =\W
1 0 0 0 0 0 0 0 0 0 0 0 0
      ≠\W
1 1 0 0 0 0 0 0 0 0 0 0 0
      '=' '≠'∘.CHECK (1 13⍴W)(13 1⍴W)(3 5⍴W)(5 3⍴W)
1 1 1 1
1 1 1 1
      ⎕CT←1E¯13
      '=' '≠'∘.CHECK (1 13⍴W)(13 1⍴W)(3 5⍴W)(5 3⍴W)
1 1 1 1
1 1 1 1
      N←(1 0)(0 1) 1 'a' (⊂1 0) (1 (0 1)) 0 (,1) ((1 0)(0 0)) (⊂⊂0 1) 'b' 1
      =\5↑N
 1 0  0 0  0 0  1 1   1 1  1 1  
      ≠\5↑N
 1 0  1 1  0 0  0 0   1 1  1 1  
      '=' '≠'∘.CHECK (1 12⍴N)(12 1⍴N)(3 4⍴N)(4 3⍴N)(2 3⍴(⊂1 0) '' 1 (0⍴⊂1 0) 1 0)
1 1 1 1 1
1 1 1 1 1
      =\(1 2)(1 2 3)
LENGTH ERROR
»      =\(1 2)(1 2 3)
»      ^
      ≠\1 'a' (1 0)(1 0 1)
LENGTH ERROR
»      ≠\1 'a'(1 0)(1 0 1)
»      ^
      =\(1 0⍴0)(⊂1 0) 1 ('' 1)
LENGTH ERROR
»      =\(1 0⍴0)(⊂1 0)1('' 1)
»      ^
      =/(1 0⍴0)(⊂1 0) 1 ('' 1)
LENGTH ERROR
»      =/(1 0⍴0)(⊂1 0)1('' 1)
»      ^
      =\0⍴⊂1 'a'
  
      ⍴≠⍀0 3⍴⊂1 2
0 3
      =\,⊂1 2
 1 2 
      ≠⍀1 2⍴'a' (1 0)
 a  1 0 
      ⎕IO←0
      M←3 4⍴V
      (=\[0]M)≡=⍀M
1
      (≠\[1]M)≡≠\M
1
      ⎕IO←1
      X←300⍴1 'a' 0 (1 0) 1 1 'b' 0 (⊂0 1) 0
      '=' '≠'∘.CHECK (1 300⍴X)(30 10⍴X)
1 1
1 1
      Y←20000⍴0 1 'a' 1 0 1.5 'b' 1
      Z←=\Y
      Z[19990+⍳10]
1 1 1 1 1 1 1 1 1 1
      (Z[19999])≡=/19999↑Y
1
      (≠\Y)[4000 4001]≡(≠/4000↑Y),≠/4001↑Y
1
      ⎕CT←1E¯9
      I←2147483646 2147483647 ¯2147483647 ¯2147483646 2147483647 1 0 2147483646
      =\2147483646 2147483647
2147483646 0
      '=' '≠' '<' '≤' '≥' '>'∘.CHECK (1 8⍴I)(8 1⍴I)(2 4⍴I)
1 1 1
1 1 1
1 1 1
1 1 1
1 1 1
1 1 1
      ⎕CT←1E¯13
      )OFF
