# Inner and outer products and decode: scalar kernels, packed comparisons, overflow to real, mixed types, general operands
CLEAR WS
      1 2 3∘.=1 2
1 0
0 1
0 0
      'AB'∘.=1 2
0 0
0 0
      'AB'∘.≠1 2
1 1
1 1
      'AB'∘.='ABA'
1 0 1
0 1 0
      'AB'∘.<'AB'
DOMAIN ERROR
      1 2∘.+2147483647
2147483648 2147483649
      1 2 3∘.×4 5
 4  5
 8 10
12 15
      1 2∘.÷1 2 4
1 0.5 0.25
2 1   0.5 
      1 2∘.<1.5 2.5
1 1
0 1
      2 10∘.⊥(1 0 1)(1 2)
  5  4
101 12
      A←(0 3)∘.+1 2 3
      B←(0 2 4)∘.+1 2
      A+.×(0 2 4)∘.+1.5 2
25   28
56.5 64
      A+.×B
22 28
49 64
      1 2 3+.×4
24
      1 2 3+.×1 2
LENGTH ERROR
      'ABC'^.='ABC'
1
      'ABC'∨.≠'ABD'
1
      'AB'+.=1 2
0
      'AB'+.≠1 2
2
      'AB'×.=1 2
0
      2147483647 1+.×2 2
4294967296
      1 2 3 4×.+1 2 3 4
384
      1 2 3⌈.-3 2 1
2
      A⌊.+B
2 3
5 6
      1 2 3<.>3 2 1
1
      2 2 2+.⊥1 0 1
5
      2⊥1 0 1
5
      2 2 2⊥1 0 1
5
      10⊥1 2 3
123
      1.5⊥1 2 3
8.25
      (1 0/2)⊥32/1
4294967295
      2⊥32/1
4294967295
      2⊥'ab'
DOMAIN ERROR
      1 2⊥1 2 3
LENGTH ERROR
      A⊥1 2 3
15 45
      X←0/1
      10⊥X
0
      X+.×X
0
      +.×
SYNTAX ERROR
      1 2∘.+
SYNTAX ERROR
      )OFF
