# Monadic scalar functions: overflow to real, tolerant floor and ceiling, complex, domains.
CLEAR WS
      ⎕CT←1E¯13
      -¯2147483648
2147483648
      |¯2147483648
2147483648
      -1 ¯2 3
¯1 2 ¯3
      -1.5
¯1.5
      +1J2
1J¯2
      ÷4
0.25
      ÷0
DOMAIN ERROR
»      ÷0
»      ^
      ÷0J0
DOMAIN ERROR
»      ÷0
»      ^
      ○1
3.141592654
      ×¯2.5 0 3
¯1 0 1
      ×3J4
0.6J0.8
      ~1 0 1
0 1 0
      ~2
DOMAIN ERROR
»      ~2
»      ^
      ~1.0
0
      |¯3 4.5
3 4.5
      |3J4
5
      *¯800
0
      *0
1
      *1000
DOMAIN ERROR
»      *1000
»      ^
      ⍟1
0
      ⍟0
DOMAIN ERROR
»      ⍟0
»      ^
      ⌊2.5
2
      ⌊¯0.5
¯1
      ⌈¯0.5
0
      ⌊2.9999999999999996
3
      ⌊¯2.0000000000001
¯2
      ⌊¯2.000000000001
¯3
      ⌊3E9
3000000000
      ⌊1.2J2.9
1J3
      ⌊1.5J2.5
2J2
      ⌊1.2J0.3
1
      -'a'
DOMAIN ERROR
»      -'a'
»      ^
      -''

      )OFF
