# Complex data through reduce, scan, the products and decode
CLEAR WS
      X←1J2 3J4 5
      +/X
9J6
      ×/X
¯25J50
      -/X
3J¯2
      +\X
1J2 4J6 9J6
      -\X
1J2 ¯2J¯2 3J¯2
      ÷\1J1 2 4
1J1 0.5J0.5 2J2
      =/1J1 1J1 1
0
      X∘.×X
¯3J4  ¯5J10  5J10
¯5J10 ¯7J24 15J20
 5J10 15J20 25   
      X∘.=1J2 5
1 0
0 0
0 1
      X+.×X
15J28
      (2 2⍴X,1)+.×2 2⍴1 0J1 2 3
7J10 7J13
7    3J5 
      X×.+X
¯200J400
      ⌈/X
DOMAIN ERROR
»      ⌈/X
»      ^
      2⊥1J1 2
4J2
      1J1⊥1 2 3
5J4
      0J1⊥1 1 1 1
0
      (2 2⍴1 0J1)⊥2 2⍴⍳4
3J1 4J2
3J1 4J2
      +/1J1 1J¯1
2
      M←3 4⍴X,X,X,0.5J¯1 ¯2
      +/M
10J8 12J10 4.5J1
      +⌿M
9J6 8.5J3 4J2 5J8
      ×\M
1J2   ¯5J10 ¯25J50 ¯125   
3J4   15J20 ¯25J50 ¯275J50
5    2.5J¯5  ¯5J10  ¯25   
      -⍀M
 1J2     3J4 5     1J2 
¯2J¯2   ¯2J4 4J¯2 ¯2J¯2
 3J¯2 ¯1.5J3 2J¯2 ¯1   
      ×/0J1 0J1 0J1 0J1
1
      2×/1J1 2 3J¯1
2J2 6J¯2
      ¯2-/1J1 2 3J¯1
1J¯1 1J¯1
      ×/1E200J1 1E200J1
DOMAIN ERROR
»      ×/1E200J1 1E200J1
»      ^
      +\1 1E308J1 1E308J1
DOMAIN ERROR
»      +\1 1E308J1 1E308J1
»      ^
      N←(999⍴1J1 2 0J¯1)÷7
      (+\N)≡+/¨(⍳999)↑¨⊂N
1
      (×\999⍴0J1)≡×/¨(⍳999)↑¨⊂999⍴0J1
1
      ⍴+\1E5⍴1 0J1
100000
      )OFF
