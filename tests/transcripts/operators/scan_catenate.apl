# Catenate scan: item k of ,\ is the catenation of the items up to k, the reduction of that
# prefix right to left. Of scalars and vectors it is built from the item before (catenating them
# is associative), of items of higher rank pair by pair; SAME compares the scan with every prefix
# reduced in turn, prototypes included, ⎕ET standing in where a prefix fails, and CHECK and CAT (a
# defined function, applied to each prefix) do the same along both axes of a matrix.
CLEAR WS
      ⎕FX 'Z←F EXPL V;J' 'Z←V ⋄ J←1' 'L:→(J≥⍴V)/0 ⋄ J←J+1' 'Z[J]←⍎F,''/J↑V''' '→L'
EXPL
      ⎕FX 'Z←F SAME V;A;B' 'A←''⎕ET'' ⎕EA F,''\V''' 'B←''⎕ET'' ⎕EA ''F EXPL V''' 'Z←(A≡B)∧(0⍴¨A)≡0⍴¨B'
SAME
      ⎕FX 'Z←F CHECK M;J' 'Z←⍎F,''\M'' ⋄ J←0' 'L:→(J≥¯1↑⍴M)/0 ⋄ J←J+1' 'Z[;J]←⍎F,''/M[;⍳J]''' '→L'
CHECK
      ⎕FX 'Z←A CAT B' 'Z←A,B'
CAT
      ,\1 2 3
 1  1 2  1 2 3 
      ,\(1 2)(3 4)'a'
 1 2  1 2 3 4  1 2 3 4 a 
      ,\'ab' (⍳0) '' 5
 ab ab ab  ab 5 
      ⍴¨,\(0⍴⊂'ab') (⍳0) ''
 0  0  0 
      V←(1 2) 'a' (⍳0) ('' 'x') 2.5 (1J1 2) (,⊂1 2) '' (0⍴⊂2 2⍴1) (⎕UCS 9000 97) 0 1 (1 0 1) (⍳3) 1E10
      ',' SAME¨ (⊂V),(⊂¯1↓V),(⊂⌽¯1↓V),(1↓¨⊂V),(⊂(⍳0) '' (⍳0)),(⊂'' (⍳0) ''),(⊂2↑V),(⊂'a' 1 'b'),⊂⍳10
1 1 1 1 1 1 1 1 1
      (,\¯1↓V)≡CAT\¯1↓V
1
      M←3 5⍴V
      (,\M)≡',' CHECK M
1
      (,⍀M)≡⍉',' CHECK ⍉M
1
      (,\[1]M)≡,⍀M
1
      ,\(1 2)(2 2⍴1)
 1 2   1 1 1 
»       2 1 1 
      ,\(2 2⍴1)(2 3⍴2)
 1 1   1 1 2 2 2 
 1 1   1 1 2 2 2 
      (↑¨⍴¨,\1000⍴⊂1 2)≡2×⍳1000
1
      (,\⍳300)≡CAT\⍳300
1
      ',' SAME¨ ((2 2⍴1)(1 2 3)(2 3⍴1)) ((1 2)(2 2⍴1)(3 4)) ((2 1⍴1) 1 2)
1 1 1
      )OFF
