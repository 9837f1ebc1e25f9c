# A large free block the top was lowered to is not taken for a large result once smaller blocks
# have been placed over it: the result would have covered a live array, and the workspace was
# lost to SYSTEM ERROR.
# args: -ws 8m
CLEAR WS
      X0←((65⍴0 1 1) (2 1⍴¯1 4503599627370496))
      A←46341 46341⍴¨X0
      X←⊃A[1]
      N←×/⍴X
      D←↑1↓4 ⎕AT 'V'
      C←' '=↑¨0⍴¨,X
      Z←1↑(((D=⌈3×N÷8),(D=12×N),(D=24×N),(D=48×N),D=8)/'IIRJI'),'?'
      X←⊃A[2]
      C←' '=↑¨0⍴¨,X
      Q←('J'≠Z)∨∨/0≠,11○X
      V←(,X),(,X),,X
      ⍴V
139023
      (V[⍳46341]≡X),(V[46341+⍳46341]≡X),V[92682+⍳46341]≡X
1 1 1
      )CHECK WS
      )OFF
