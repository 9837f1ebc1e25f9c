# Structural functions on Boolean data across byte boundaries, on mixed arrays and on
# progressions.
CLEAR WS
      ⍝ Boolean data: bit offsets that are not multiples of 8 in every structural function.
      B←1 0 1 1 0 0 1 1 1
      B,B
1 0 1 1 0 0 1 1 1 1 0 1 1 0 0 1 1 1
      (3 3⍴B),[1]3 3⍴~B
1 0 1
1 0 0
1 1 1
0 1 0
0 1 1
0 0 0
      (3 3⍴B),3 3⍴~B
1 0 1 0 1 0
1 0 0 0 1 1
1 1 1 0 0 0
      ¯12↑B
0 0 0 1 0 1 1 0 0 1 1 1
      12↑B
1 0 1 1 0 0 1 1 1 0 0 0
      3↓B
1 0 0 1 1 1
      ¯3↓B
1 0 1 1 0 0
      2↓[2]3 3⍴B
1
0
1
      1 2 0⌽3 3⍴B
0 1 1
0 1 0
1 1 1
      ⍉2 3 4⍴B
1 1
0 1
1 1

0 0
0 1
1 1

1 0
1 1
0 0

1 1
1 0
1 0
      1⊖3 3⍴B
1 0 0
1 1 1
1 0 1
      ⌽3 11⍴B
0 1 1 1 1 0 0 1 1 0 1
1 1 0 1 1 1 1 0 0 1 1
0 0 1 1 0 1 1 1 1 0 0
      ⍝ A mixed array loses its mixed items by take and drop and becomes simple.
      X←1↓'a' 1 2
      X
1 2
      X≡1 2
1
      (1↓'a' 1 2)≡1 2
1
      Y←2↑1 2 'a'
      Y≡1 2
1
      ⍝ Mixed types, empty and progression arguments.
      (1 2⍴'ab'),[1]1 2
a b
1 2
      ⍴'ab',[0.5]1 2
2 2
      ¯3↑⍳5
3 4 5
      ¯3↓⍳5
1 2
      1↓2 3⍴⍳6
LENGTH ERROR
»      1↓2 3⍴⍳6
»      ^^
      (2 2⍴'abcd'),[1]'x'
ab
cd
xx
      ⍴3 0↑2 3⍴1
3 0
      (0 3⍴0),[1]1 2 3
1 2 3
      M←2 3⍴'abcdef'
      ¯4 ¯2↑M
  
  
bc
ef
      ⍴¯4 ¯2↑M
4 2
      1 1↓M
ef
      3↑2 3⍴⍳6
LENGTH ERROR
»      3↑2 3⍴⍳6
»      ^^
      'abc'[2 2⍴1 2 3 1]
ab
ca
      (3 3⍴⍳9)[1 3;]
1 2 3
7 8 9
      (2 3 4⍴⍳24)[2;;3]
15 19 23
      (2 3 4⍴⍳24)[;1 2;1]
 1  5
13 17
      )OFF
