# ⎕SVO ⎕SVC ⎕SVQ ⎕SVR ⎕SVS and ⎕SVE in one session (processor 1001), no partner signed on:
# the argument errors, names that cannot be shared, offers that wait for their partner and keep
# the variable's value, access control and state, retraction keeping the last value, surrogate
# names, and the event variable with a deadline that has passed. A
# shared name left of a lone function is a SYNTAX ERROR while it waits for its partner.
# args: -id 1001
CLEAR WS
      X←5
      0 ⎕SVO 'X'
0
      X
5
      ¯1 ⎕SVO 'X'
DOMAIN ERROR
»      ¯1 ⎕SVO 'X'
»      ^  ^
      1.5 ⎕SVO 'X'
DOMAIN ERROR
»      1.5 ⎕SVO 'X'
»      ^   ^
      'a' ⎕SVO 'X'
DOMAIN ERROR
»      'a' ⎕SVO 'X'
»      ^   ^
      (⊂1 2) ⎕SVO 'X'
DOMAIN ERROR
»      (⊂1 2)⎕SVO 'X'
»      ^     ^
      (2 2⍴1002) ⎕SVO 'X'
RANK ERROR
»      (2 2⍴1002)⎕SVO 'X'
»      ^         ^
      1002 1003 ⎕SVO 'X'
LENGTH ERROR
»      1002 1003 ⎕SVO 'X'
»      ^         ^
      1002 ⎕SVO 2 2 2⍴'X'
RANK ERROR
»      1002 ⎕SVO 2 2 2⍴'X'
»      ^    ^
      1002 ⎕SVO 5
DOMAIN ERROR
»      1002 ⎕SVO 5
»      ^    ^
      1002 ⎕SVO ⊂'XY'
DOMAIN ERROR
»      1002 ⎕SVO⊂'XY'
»      ^    ^
      1001 ⎕SVO 'X'
0
      X
5
      1002 ⎕SVO 'X'
1
      ⎕SVO 'X'
1
      ⎕SVO 2 1⍴'XY'
1 0
      1002 ⎕SVO 3 1⍴'⎕1 '
0 0 0
      ⎕SVR 'NEVER'
0
      ⎕SVR 'X'
1
      X
5
      ⍴⎕SVQ ''
0
      ⍴⎕SVQ ⍳0
0
      ⎕SVQ 2 2⍴1
RANK ERROR
»      ⎕SVQ 2 2⍴1
»      ^
      ⎕SVQ 'ab'
DOMAIN ERROR
»      ⎕SVQ 'ab'
»      ^
      ⎕SVQ 1 2
LENGTH ERROR
»      ⎕SVQ 1 2
»      ^
      ⎕SVQ ¯1
DOMAIN ERROR
»      ⎕SVQ ¯1
»      ^
      1 ⎕SVQ 2
VALENCE ERROR
»      1 ⎕SVQ 2
»      ^ ^
      ⎕SVS 'X'
0 0 0 0
      ⎕SVS 2 3⍴'X Y  '
0 0 0 0
0 0 0 0
      1 ⎕SVC 'X'
0 0 0 0
      (2 2 2⍴1) ⎕SVC 'X'
RANK ERROR
»      (2 2 2⍴1)⎕SVC 'X'
»      ^        ^
      'a' ⎕SVC 'X'
DOMAIN ERROR
»      'a' ⎕SVC 'X'
»      ^   ^
      1 0 1 ⎕SVC 'X'
LENGTH ERROR
»      1 0 1 ⎕SVC 'X'
»      ^     ^
      (1 4⍴1) ⎕SVC 2 1⍴'XY'
LENGTH ERROR
»      (1 4⍴1)⎕SVC 2 1⍴'XY'
»      ^      ^
      1 0 2 0 ⎕SVC 'X'
DOMAIN ERROR
»      1 0 2 0 ⎕SVC 'X'
»      ^       ^
      Y←⍳3
      1002 ⎕SVO 'Y'
1
      Y
1 2 3
      ⎕SVS 'Y'
0 0 1 1
      1 ⎕SVC 'Y'
1 1 1 1
      0 1 1 0 ⎕SVC 'Y'
0 1 1 0
      3 ⎕SVC 'Y'
1 1 0 1
      (2 4⍴1 0 0 0 0 0 0 1) ⎕SVC 2 1⍴'YX'
1 0 0 0
0 0 0 0
      0 ⎕SVC 'Y'
0 0 0 0
      Y←'new' (2 2⍴⍳4)
      Y[1]←⊂'old'
      Y[9]←1
INDEX ERROR
»      Y[9]←1
»      ^
      ⎕SVO 'Y'
1
      Y
 old   1 2 
»       3 4 
      ⎕SVR 'Y'
1
      Y
 old   1 2 
»       3 4 
      ⎕FX 'FN' '1'
FN
      1002 ⎕SVO 'FN'
0
      A←1002
      1002 ⎕SVO 'A B'
1
      A
1002
      ⎕SVR 'A'
1
      A
1002
      ⎕SVE←0
      ⎕SVE
0
      ⎕SVE←2 3
      ⎕SVE
0
      ⎕SVE←'x'
      ⎕SVE
0
      110 ⎕SVO 'W'
1
      W+
SYNTAX ERROR
»      W+
»      ^^
      ⎕SVR 'W'
1
