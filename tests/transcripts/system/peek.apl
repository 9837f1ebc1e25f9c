# ⎕DL waits and answers the seconds waited (a float, never less than asked); ⎕PK reads the
# workspace heap (area 1) and the instance record (area 2) and nothing else: absolute addresses,
# other areas, offsets outside the area and, without the pkwrite option, every write are refused.
CLEAR WS
      ⎕DL 0
0
      X←⎕DL 0.05
      (X≥0.05),⎕IB X
1 2
      ⎕DL ¯1
DOMAIN ERROR
»      ⎕DL ¯1
»      ^
      ⎕DL 1 1
RANK ERROR
»      ⎕DL 1 1
»      ^
      ⎕DL ,1
RANK ERROR
»      ⎕DL,1
»      ^
      ⎕DL 'a'
DOMAIN ERROR
»      ⎕DL 'a'
»      ^
      2 ⎕DL 1
VALENCE ERROR
»      2 ⎕DL 1
»      ^ ^
      ⍴2 0 ⎕PK 4
4
      ⍴2 0 ⎕PK 0
0
      ⍴1 0 ⎕PK 16
16
      ⎕IB 1 0 ⎕PK 16
4
      ⍴2 ¯1 ⎕PK 4
DOMAIN ERROR
»      ⍴2 ¯1 ⎕PK 4
»      ^     ^
      3 0 ⎕PK 4
DOMAIN ERROR
»      3 0 ⎕PK 4
»      ^   ^
      0 0 ⎕PK 4
DOMAIN ERROR
»      0 0 ⎕PK 4
»      ^   ^
      0 4096 ⎕PK 1
DOMAIN ERROR
»      0 4096 ⎕PK 1
»      ^      ^
      1 ¯1 ⎕PK 4
DOMAIN ERROR
»      1 ¯1 ⎕PK 4
»      ^    ^
      1 0.5 ⎕PK 4
DOMAIN ERROR
»      1 0.5 ⎕PK 4
»      ^     ^
      2 1E12 ⎕PK 4
DOMAIN ERROR
»      2 1000000000000 ⎕PK 4
»      ^               ^
      1 0 ⎕PK 'ab'
DOMAIN ERROR
»      1 0 ⎕PK 'ab'
»      ^   ^
      2 0 ⎕PK 'ab'
DOMAIN ERROR
»      2 0 ⎕PK 'ab'
»      ^   ^
      1 0 ⎕PK ''
DOMAIN ERROR
»      1 0 ⎕PK ''
»      ^   ^
      ⎕PK 1
VALENCE ERROR
»      ⎕PK 1
»      ^
      1 ⎕PK 1
RANK ERROR
»      1 ⎕PK 1
»      ^ ^
      (1 1⍴1) ⎕PK 1
RANK ERROR
»      (1 1⍴1)⎕PK 1
»      ^      ^
      'ab' ⎕PK 1
DOMAIN ERROR
»      'ab' ⎕PK 1
»      ^    ^
      (⊂1 2) ⎕PK 1
RANK ERROR
»      (⊂1 2)⎕PK 1
»      ^     ^
      1 0 ⎕PK 1 2
LENGTH ERROR
»      1 0 ⎕PK 1 2
»      ^   ^
      1 0 ⎕PK 1 1⍴2
RANK ERROR
»      1 0 ⎕PK 1 1⍴2
»      ^   ^
      1 0 ⎕PK ¯1
DOMAIN ERROR
»      1 0 ⎕PK ¯1
»      ^   ^
      1 0 ⎕PK 2.5
DOMAIN ERROR
»      1 0 ⎕PK 2.5
»      ^   ^
      1 0 ⎕PK ⊂'a'
DOMAIN ERROR
»      1 0 ⎕PK⊂'a'
»      ^   ^
      L←↑⍴2 0 ⎕PK 1E9
      L≥100
1
      ⍴2 (L-1) ⎕PK 10
1
      2 L ⎕PK 1
DOMAIN ERROR
»      2 L ⎕PK 1
»      ^   ^
