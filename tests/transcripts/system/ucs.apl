# ⎕UCS and ⎕AF, characters to codes and back: one-byte results whenever every character has a
# one-byte code (⎕AF by value), four-byte ones otherwise; empty results are boolean or one-byte;
# whole non-negative numbers only; nested arguments refused. Monadic ⎕IB gives the type code.
CLEAR WS
      ⎕UCS 'A⎕'
65 9109
      ⎕AF 'A⎕'
65 144
      ⎕IB ⎕AF 200
4
      ⎕AF 200
╚
      ⎕UCS ⎕AF 200
9562
      ⎕IB ⎕AF 256
5
      ⎕AF ⎕AF 256
256
      ⎕UCS 2 3⍴65+⍳6
BCD
EFG
      ⎕UCS 64+⍳3
ABC
      ⍴⎕UCS ''
0
      ⎕IB ⎕UCS ''
0
      ⎕IB ⎕UCS ⍳0
4
      ⍴⎕UCS 0 0⍴0
0 0
      ⍴⎕UCS 2 0⍴'a'
2 0
      ⎕UCS 65.00000000000001
A
      ⎕UCS 3.0001
DOMAIN ERROR
»      ⎕UCS 3.0001
»      ^
      ⎕UCS ¯1
DOMAIN ERROR
»      ⎕UCS ¯1
»      ^
      ⎕UCS 1.5
DOMAIN ERROR
»      ⎕UCS 1.5
»      ^
      ⎕UCS ⊂'ab'
DOMAIN ERROR
»      ⎕UCS⊂'ab'
»      ^
      ⎕UCS 65J1E¯16
A
      ⎕UCS 65J1
DOMAIN ERROR
»      ⎕UCS 65J1
»      ^
      ⎕UCS 4294967296
DOMAIN ERROR
»      ⎕UCS 4294967296
»      ^
      ⎕IB ⎕UCS 4294967295
5
      2 ⎕UCS 3
SYNTAX ERROR
»      2 ⎕UCS 3
»      ^ ^
      2 ⎕AF 3
VALENCE ERROR
»      2 ⎕AF 3
»      ^ ^
      1 ⎕IB 2
SYNTAX ERROR
»      1 ⎕IB 2
»      ^ ^
      16 ⎕IB (48 50) 'abc'
abc
      ⎕IB 1 0 1
0
      ⎕IB 1.5
2
      ⎕IB 'a'
4
      ⎕IB ⎕UCS 19968
5
      ⎕IB ⍳5
6
      ⎕IB 1 2
1
      ⎕IB 1J2
3
      ⎕IB ⊂1 2
7
      X←⎕UCS 19968 20013 128512
      ⎕UCS X
19968 20013 128512
      ⎕AF X
19968 20013 128512
      ⍴X
3
      ⎕IB X
5
      ⎕UCS ⎕UCS 'héllo'
héllo
      (⎕UCS 1 0)=⎕AF 1 0
1 1
      ⎕AF ⎕UCS 1 0
1 0
      ⎕UCS 8743
∧
      ⎕IB ⎕UCS 8743
5
      ⎕UCS 8739
|
      ⎕UCS⍳0

      ⎕UCS 'a' 1
DOMAIN ERROR
»      ⎕UCS 'a' 1
»      ^
      ⎕UCS (1 2)(3 4)
DOMAIN ERROR
»      ⎕UCS(1 2)(3 4)
»      ^
      '''caught''' ⎕EA '⎕UCS 65 66 ¯1'
caught
      ⎕UCS¨65 (66 67)
 A BC 
      ⎕AF¨'ab'
97 98
