# Dyadic scalar functions at the edges: tolerant residue, integer extremes, overflow,
# comparison tolerance and conformability.
CLEAR WS
      ⍝ Tolerant residue on reals and complex numbers.
      ⎕CT←1E¯13
      3|¯7.5
1.5
      ¯3|7.5
¯1.5
      0.5|¯1.25
0.25
      1|¯0.1
0.9
      1|0.99999999999999
0
      1|¯1E¯20
0
      0.1|0.7
0
      ¯0.1|0.7
0
      2.5|¯7
0.5
      3|¯2147483648
1
      ¯2147483648|5
¯2147483643
      ¯2147483648|¯2147483648
0
      ¯1|7.5
¯0.5
      0|¯2.5
¯2.5
      1J1|2J3
¯1
      0J1|3J4
0
      1J2|0
0
      3.5|0
0
      ⍝ The integer extremes overflow to real; real overflow is a DOMAIN ERROR.
      ¯2147483648×¯1
2147483648
      ¯2147483648÷¯1
2147483648
      ¯2147483648-1
¯2147483649
      2147483647×2
4294967294
      ¯2147483648⌊¯2147483647
¯2147483648
      ⌊¯2147483648.5
¯2147483649
      ⌈2147483647.5
2147483648
      ⌊2147483647.2
2147483647
      ⌈¯2147483648.7
¯2147483648
      ⌊¯2147483648
¯2147483648
      ×¯2147483648
¯1
      -1 ¯2147483648
¯1 2147483648
      1E308×10
DOMAIN ERROR
»      1E308×10
»      ^    ^
      ¯1E308×10
DOMAIN ERROR
»      ¯1E308×10
»      ^     ^
      1E308+1E308
DOMAIN ERROR
»      1E308+1E308
»      ^    ^
      1E¯320÷1E10
0
      ⍝ Comparison tolerance and its validation; conformability.
      0.1+0.2
0.3
      (0.1+0.2)=0.3
1
      ⎕CT←0
      (0.1+0.2)=0.3
0
      ⌊2.9999999999999996
2
      ⎕CT←1E¯13
      5 6 7⌈[1]2 3⍴⍳6
LENGTH ERROR
»      5 6 7⌈[1]2 3⍴⍳6
»      ^    ^
      ⎕CT←1
      1=1
⎕CT ERROR
»      1=1
»      ^^
      ⎕CT←¯1
      1<2
⎕CT ERROR
»      1<2
»      ^^
      ⎕CT←1E¯13
      1 2=1 2 3
LENGTH ERROR
»      1 2=1 2 3
»      ^  ^
      (1 1⍴5)⌈1 2 3
RANK ERROR
»      (1 1⍴5)⌈1 2 3
»      ^      ^
      (1 1⍴5)⌈2 3⍴⍳6
LENGTH ERROR
»      (1 1⍴5)⌈2 3⍴⍳6
»      ^      ^
      (,5)⌈2 3⍴⍳6
5 5 5
5 5 6
      'ab'≠1 2
1 1
      2 3⍴'abcdef'='abcdef'
1 1 1
1 1 1
      )OFF
