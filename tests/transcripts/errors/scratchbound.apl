# Work space a primitive or system function takes outside the workspace counts against it: in a
# 64 MB workspace what could never fit is WS FULL at once (no gigabytes of process memory first),
# what fits gives its value, and the workspace keeps its variables.
# args: -ws 64m
CLEAR WS
      A←'kept'
      1⍕⍳2E8
WS FULL
»      1⍕⍳200000000
»      ^^
      +\⍳2E8
WS FULL
»      +\⍳200000000
»      ^
      ⌹⍳2E8
WS FULL
»      ⌹⍳200000000
»      ^
      ⌹⍳1E9
WS FULL
»      ⌹⍳1000000000
»      ^
      ?⍳2E8
WS FULL
»      ?⍳200000000
»      ^
      1⍕¨⊂⍳2E8
WS FULL
»      1⍕¨⊂⍳200000000
»      ^
      16807⍕⍳1E9
WS FULL
»      16807⍕⍳1000000000
»      ^    ^
      ⍴⊂[1]1E8 2⍴1
WS FULL
»      ⍴⊂[1]100000000 2⍴1
»      ^^
      ×\⍳2E8
WS FULL
»      ×\⍳200000000
»      ^
      =\⍳2E8
WS FULL
»      =\⍳200000000
»      ^
      <\5E6⍴1.5
WS FULL
»      <\5000000⍴1.5
»      ^
      (⍳2E8)∘.+1 2
WS FULL
»      (⍳200000000)∘.+1 2
»      ^           ^
      (⍳2E4)+.×2E4 1E4⍴2
WS FULL
»      (⍳20000)+.×20000 10000⍴2
»                ^           ^
      B←⍳2E8
      ⍴1 ⎕TF 'B'
WS FULL
»      ⍴1 ⎕TF 'B'
»      ^  ^
      ⍴2 ⎕TF 'B'
18
      ⍴∧\2E7⍴1
20000000
      +/≠\2E7⍴1 0 1
13333334
      ⍴⍴¨⊂[1]1E6 2⍴1
2
      +/⍳2E9
2.000000001E18
      +/1↓⍳1E5
5000049999
      X←7000000⍴⊂1 0 0
      ⍴+/¨X
WS FULL
»      ⍴+/¨X
»      ^
      +/¨(1 2 3)(4.5 1)(⍳4)
6 5.5 10
      )ERASE X
      )ERASE B
      )RESET
      A
kept
