# Comparisons with ⎕CT, residue, division, Boolean functions, characters.
CLEAR WS
      ⎕CT←1E¯13
      1=1+1E¯14
1
      1<1+1E¯14
0
      1≤1+1E¯14
1
      0=1E¯14
0
      ¯1=¯1.00000000000001
1
      ¯1E¯300=1E¯300
0
      1 2 3<2
1 0 0
      1 2 3≥2
0 1 1
      2.5 1.5>2
1 0
      1 0 1 0≠1 1 0 0
0 1 1 0
      'abc'=1 2 3
0 0 0
      'abc'≠1 2 3
1 1 1
      'ab'='ab'
1 1
      'ab'≠'ac'
0 1
      'a'<'b'
DOMAIN ERROR
      3|¯7
2
      ¯3|7
¯2
      0|5
5
      1|¯2147483648
0
      0.1|0.3
0
      2.5|7
2
      0÷0
1
      1 0÷1 0
1 1
      5÷0
DOMAIN ERROR
      6÷4
1.5
      2^3
DOMAIN ERROR
      1^1.0
1
      1 1 0 0∨1 0 1 0
1 1 1 0
      1 1 0 0⍲1 0 1 0
0 1 1 1
      1 1 0 0⍱1 0 1 0
0 0 0 1
      3⌈1 5
3 5
      3⌊1 5.5
1 3
      1J2=1J2
1
      2J0|5J3
¯1J1
      )OFF
