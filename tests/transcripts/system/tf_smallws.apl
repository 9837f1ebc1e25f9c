# ⎕TF in a small workspace: a short form needs only the room it takes; one larger than the room is
# WS FULL and the names keep their values.
# args: -ws 128k
CLEAR WS
      ⍝ the transfer form of a small object needs little room: a workspace far below a megabyte makes it
      V←⍳5
      1 ⎕TF 'V'
NV 1 5 1 2 3 4 5
      2 ⎕TF 'V'
V←1 2 3 4 5
      ⎕FX 'Z←K G L' 'Z←K+L'
G
      2 ⎕TF 'G'
⎕FX('Z←K G L')('Z←K+L')
      ⍝ and a form bigger than the room is WS FULL, the names unchanged
      BIG←70000⍴'abc'
      ⍴2 ⎕TF 'BIG'
WS FULL
»      ⍴2 ⎕TF 'BIG'
»      ^  ^
      ⍴BIG
70000
      )OFF
