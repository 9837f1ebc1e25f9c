# README "Files as arrays: processor 12": a new text file made a vector of lines, appended to
# and rewritten; the file holds UTF-8 lines ending in LF.
# after: notes.txt=café ⍴⍳\nsecond line ⍴⍳\n
CLEAR WS
      (('FCW' 'notes.txt' '') 12) ⎕NA 'V'
1
      V←V,'first line' 'second line ⍴⍳'
      ⍴V
2
      V[1]←⊂'café ⍴⍳'
      2⊃V
second line ⍴⍳
