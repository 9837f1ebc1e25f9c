# ⌶ services: the fix time given to the next function, element-code conversion, line timing of
# a defined function and its switch, and the character-number mode; a code outside the table, a
# non-scalar code or a name that is not a defined function is SYNTAX ERROR. ⌶ 24 with a value
# answers the previous setting, as ⌶ 370 does.
CLEAR WS
      9 ⌶ 1998 5 12 12 3 4
      ⎕FX 'Z←F X' 'Z←X+1' 'Z←Z×2'
F
      (2 ⎕AT 'F')[⍳3]
1998 5 12
      9 ⌶ 2001 6 15 12
      9 ⌶ 1970 1 1
      ⎕FX 'G' '3'
G
      (2 ⎕AT 'G')[⍳3]
2001 6 15
      ⎕FX 'H' '4'
H
      (2 ⎕AT 'H')[1]=1998
0
      9 ⌶ 2002 1 300
      ⎕FX 'P' '5'
P
      (2 ⎕AT 'P')[1]=2002
0
      9 ⌶ 1 2⍴2000
RANK ERROR
»      9⌶1 2⍴2000
»      ^^
      9 ⌶ ⍳0
LENGTH ERROR
»      9⌶⍳0
»      ^^
      9 ⌶ 2000.5
DOMAIN ERROR
»      9⌶2000.5
»      ^^
      24 ⌶ ⍳0
0
      24 ⌶ 1
0
      24 ⌶ ⍳0
1
      24 ⌶ 0
1
      24 ⌶ 0
0
      24 ⌶ 2
SYNTAX ERROR
»      24⌶2
»      ^ ^
      24 ⌶ 1 1
SYNTAX ERROR
»      24⌶1 1
»      ^ ^
      24 ⌶ ,1
SYNTAX ERROR
»      24⌶,1
»      ^ ^
      370 ⌶ 1
0
      370 ⌶ ⍳0
1
      370 ⌶ ,0
1
      370 ⌶ 1 1
RANK ERROR
»      370⌶1 1
»      ^  ^
      370 ⌶ 1 1⍴1
RANK ERROR
»      370⌶1 1⍴1
»      ^  ^
      370 ⌶ 2
DOMAIN ERROR
»      370⌶2
»      ^  ^
      5 ⌶ 'F'
SYNTAX ERROR
»      5⌶'F'
»      ^^
      (1 2) ⌶ 3
SYNTAX ERROR
»      (1 2)⌶3
»      ^    ^
      'a' ⌶ 3
SYNTAX ERROR
»      'a'⌶3
»      ^  ^
      16 ⌶ (66 81) (1 2 3)
1 2 3
      ⎕IB 16 ⌶ (66 81) (1 2 3)
2
      16 ⌶ (48 50) 'abc'
abc
      ⎕IB 16 ⌶ (48 50) 'abc'
5
      16 ⌶ (16 64) (1 0 1)
1 0 1
      ⎕IB 16 ⌶ (66 16) (1 0 1)
0
      ⍴16 ⌶ (66 81)(⍳0)
0
      16 ⌶ (66 48) (1 2 3)
DOMAIN ERROR
»      16⌶(66 48)(1 2 3)
»      ^ ^
      16 ⌶ (81 64) (1.5 2)
DOMAIN ERROR
»      16⌶(81 64)(1.5 2)
»      ^ ^
      16 ⌶ (81 64) (1 2 300)
DOMAIN ERROR
»      16⌶(81 64)(1 2 300)
»      ^ ^
      16 ⌶ (66 99) (1 2)
DOMAIN ERROR
»      16⌶(66 99)(1 2)
»      ^ ^
      16 ⌶ 66 81
DOMAIN ERROR
»      16⌶66 81
»      ^ ^
      16 ⌶ (66 81) (1 2) 3
LENGTH ERROR
»      16⌶(66 81)(1 2)3
»      ^ ^
      16 ⌶ 1 2⍴(66 81) (1 2)
RANK ERROR
»      16⌶1 2⍴(66 81)(1 2)
»      ^ ^
      16 ⌶ (66 81 1) (1 2 3)
LENGTH ERROR
»      16⌶(66 81 1)(1 2 3)
»      ^ ^
      16 ⌶ (66 81) (2 2⍴1)
RANK ERROR
»      16⌶(66 81)(2 2⍴1)
»      ^ ^
      16 ⌶ (66 81) (1 (2 3))
DOMAIN ERROR
»      16⌶(66 81)(1(2 3))
»      ^ ^
      ⎕FX 'Z←T X;I' 'I←0' 'L:I←I+1' '→(I<X)/L' 'Z←I'
T
      17 ⌶ 'T'
0
      24 ⌶ 1
0
      T 1000000
1000000
      R←19 ⌶ 'T'
      ⍴R
4 2
      (+/R[;1])>0
1
      R[;2]
0 0 0 0
      24 ⌶ 0
1
      17 ⌶ 'T'
0
      +/,19 ⌶ 'T'
0
      18 ⌶ 'T'
0
      19 ⌶ 'T'
0 0
0 0
0 0
0 0
      T 3
3
      18 ⌶ 'T'
0
      V←3
      17 ⌶ 'V'
SYNTAX ERROR
»      17⌶'V'
»      ^ ^
      19 ⌶ 'Q'
SYNTAX ERROR
»      19⌶'Q'
»      ^ ^
      17 ⌶ '⎕IO'
SYNTAX ERROR
»      17⌶'⎕IO'
»      ^ ^
      17 ⌶ 1 2 2⍴'TT'
SYNTAX ERROR
»      17⌶1 2 2⍴'TT'
»      ^ ^
      19 ⌶ 2 1⍴'TH'
0 0
0 0
0 0
0 0
