# README "Transfer files": )OUT of one object to a transfer file in the default library,
# )ERASE, )IN, and the same object through ⎕TF.
CLEAR WS
      A←2 3⍴⍳6
      )OUT KEEP A
      )ERASE A
      )IN KEEP
      A
1 2 3
4 5 6
      2 ⎕TF 'A'
A←2 3⍴1 2 3 4 5 6
