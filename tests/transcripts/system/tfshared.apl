# ⎕TF of a shared variable writes the value it has now under its name, in both forms; one
# offered but never given a value has no transfer form.
# args: -id 1001
CLEAR WS
      X←1 2 3
      1002 ⎕SVO 'X'
1
      ⎕NC 'X'
2
      1 ⎕TF 'X'
NX 1 3 1 2 3
      2 ⎕TF 'X'
X←1 2 3
      X←'it''s'
      2 ⎕TF 'X'
X←'it''s'
      1002 ⎕SVO 'Y'
1
      ⍴2 ⎕TF 'Y'
0
      )OFF
