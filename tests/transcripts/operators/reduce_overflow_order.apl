# A product of integers that overflows into reals folds in the order a product of the same values
# held as reals does, to the last digit.
CLEAR WS
      ⎕PP←17 ⋄ ⎕IO←0
      X←-4+¯3×⍳65
      R←(X+0.5)-0.5
      R≡X
1
      ×/X
1.681643830344958E117
      ×/R
1.681643830344958E117
      ×/2 65⍴X
1.681643830344958E117 1.681643830344958E117
      )OFF
