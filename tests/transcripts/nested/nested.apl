CLEAR WS
      ⍝ Enclose, disclose, partition, pick, enlist and encode.
      ⊂5
5
      ⊂[1]⊃(1 2 3)(4 5 6)
 1 4  2 5  3 6 
      ⊂[⍳0]1 2
1 2
      ⊃(1 2)(3 4 5)
1 2 0
3 4 5
      ⊃'ab' 'cde'
ab 
cde
      ⊃(1 2)(3 4)(5)
1 2
3 4
5 0
      ⊃[1](1 2)(3 4)
1 3
2 4
      1 1 2 2⊂'abcd'
 ab cd 
      1 0 1⊂'abc'
 a c 
      1 2 3⊂'abc'
 a b c 
      1⊂'abc'
 abc 
      1 1 2⊂⊃(1 2 3)(4 5 6)
 1 2  3 
 4 5  6 
      2⊃'ab' 'cd'
cd
      2 1⊃'ab' 'cd'
c
      (⊂1 2)⊃⊃(1 2)(3 4)
2
      ∊(1 2)(3(4 5))
1 2 3 4 5
      ∊'ab' 1
ab 1
      2 2 2⊤5
1 0 1
      0 10⊤25
2 5
      10⊤¯1
9
      2 2 2 2 2 2 2 2⊤¯1
1 1 1 1 1 1 1 1
      0⊤7
7
      ⍝ Reals and complex numbers: the residue and division of the scalar functions.
      1.5 1.5⊤4
0.5 1
      0 1⊤3.25
3 0.25
      3J1 3J1⊤7J2
2 1
      10 10 10⊤123J45
1 2J4 3J5
      0J2⊤5
¯1
      0 0J1⊤5J3
3J¯5 0
      (2 2⍴3J1 2 0 1)⊤4J4 2
0   0
0   0

4J4 2
0   0
      2⊤'a'
DOMAIN ERROR
»      2⊤'a'
»      ^^
      (⊂1 2)⊤5
DOMAIN ERROR
»      (⊂1 2)⊤5
»      ^     ^
      ⎕IO←0
      1 0⊃'ab' 'cd'
c
      ⊂[0]⊃(1 2 3)(4 5 6)
 1 4  2 5  3 6 
      )OFF
