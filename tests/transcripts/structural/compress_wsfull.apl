# Compress by a mask in a small workspace: a result that fits is made though a result as long as
# the argument would not fit, one that does not fit is WS FULL and leaves the workspace usable.
# args: -ws 1m
CLEAR WS
      X←⍳400000
      M←400000⍴1 0 0 0 0 0 0 0
      ⍴Z←M/X
50000
      +/Z
9999850000
      ⍴Z←(~M)/X
WS FULL
»      ⍴Z←(~M)/X
»        ^^
      ⍴Z←(400000⍴1)/X
WS FULL
»      ⍴Z←(400000⍴1)/X
»        ^^
      ⍴Z
50000
      ⍝ Freed blocks below the top: the result fits once they are gathered.
      G←100000⍴⍳7
      ⎕EX 'G'
1
      ⍴Z←(20000⍴1 0 0 0)/2 20000⍴0.5+⍳7
2 5000
      Z[2;1 5000]
2.5 6.5
      C←400000⍴'abcdefgh'
      ⍴Z←(400000⍴1 0)/C
200000
      Z[1 200000]
ag
      ⍴(400000⍴1)/C
WS FULL
»      ⍴(400000⍴1)/C
»      ^^
      ⍴Z
200000
      C←Z←0
      B←2000000⍴1 0 1
      ⍴Z←(2000000⍴0 1 1)/B
1333333
      +/Z
666666
      )OFF
